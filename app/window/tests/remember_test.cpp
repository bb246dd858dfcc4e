// What the window remembers: the file's text both ways, a damaged or
// foreign file, the file's place from the environment, and its writing.
#include "app/window/remember.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace app::window {
namespace {

namespace fs = std::filesystem;

// The negative x matters: a window may stand left of or above the main display's origin, and its
// sign has to survive the text.
TEST(Remember, TextBothWays) {
  WindowMemory m{-40, 25, 1280, 960, 35, true};
  std::string why;
  std::optional<WindowMemory> back = ParseMemory(FormatMemory(m), why);
  ASSERT_TRUE(back) << why;
  EXPECT_EQ(back->x, -40);
  EXPECT_EQ(back->y, 25);
  EXPECT_EQ(back->width, 1280);
  EXPECT_EQ(back->height, 960);
  EXPECT_EQ(back->volume, 35);
  EXPECT_TRUE(back->muted);
}

TEST(Remember, DamagedOrForeignTextIsNone) {
  // The one valid text from which most cases are made by a single change, so that the reason
  // reported can come from that change alone.
  const std::string good = FormatMemory(WindowMemory{10, 10, 800, 600, 50, false});
  // Changes the first match in a fresh copy. `from` must occur in the text: otherwise find gives
  // npos and replace throws.
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    t.replace(t.find(from), from.size(), to);
    return t;
  };
  const struct {
    std::string text, why;
  } cases[] = {
      {"", "has no version line"},
      {"[General]\nfoo=bar\n", "line 1 is not key=value"},
      {replaced("version=1", "version=2"), "line 2 has a version this program does not know"},
      {replaced("volume=50", "volume=101"), "line 7 has a value out of its range"},
      {replaced("width=800", "width=80x"), "line 5 has a value out of its range"},
      {replaced("width=800", "width=100"), "line 5 has a value out of its range"},
      {replaced("muted=0", "muted=yes"), "line 8 has a mute other than 0 or 1"},
      {replaced("height=600\n", ""), "has no height"},
      {replaced("x=10", "colour=3"), "line 3 has a key this program does not know"},
      {good.substr(0, good.find("width") + 3), "line 5 is not key=value"},  // cut short
  };
  // `why` is new for each case, so a reason left by the case before cannot pass for this one's.
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(ParseMemory(c.text, why)) << c.text;
    EXPECT_EQ(why, c.why) << c.text;
  }
}

// Gives each test a new folder of its own, so no test sees files another one wrote.
class RememberFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the folder's name over the X's, so this has to be a writable array and is
    // copied to dir_ only afterwards.
    char pattern[] = "/tmp/remember_test.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(RememberFiles, PathFromTheEnvironment) {
  // The environment belongs to the whole process, so this test has to put it back. The values are
  // copied before the first setenv, which may invalidate what getenv returned; later the pointers
  // are only compared with null.
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  const std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(MemoryPath(), fs::path("/cfg/sideways-intro/window.conf"));
  setenv("XDG_CONFIG_HOME", "relative", 1);  // ignored, as the XDG rules say
  EXPECT_EQ(MemoryPath(), fs::path("/home/someone/.config/sideways-intro/window.conf"));
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(MemoryPath(), fs::path("/home/someone/.config/sideways-intro/window.conf"));
  // With neither variable there is no base folder, and the path is empty; RunWindow takes an empty
  // path as nothing to write.
  unsetenv("HOME");
  EXPECT_EQ(MemoryPath(), fs::path());
  // Both variables are unset by now, so one that was unset at the start needs no step to stay so.
  if (xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  if (home) setenv("HOME", saved_home.c_str(), 1);
}

// Goes through the file's states in order, each step building on the one before: absent, written,
// damaged, then replaced by a folder.
TEST_F(RememberFiles, WrittenWithItsFoldersAndReadBack) {
  const fs::path path = dir_ / "config" / "sideways-intro" / "window.conf";
  std::string warning;
  EXPECT_FALSE(ReadMemory(path, warning));  // none yet: no warning
  EXPECT_EQ(warning, "");
  ASSERT_TRUE(WriteMemory(path, WindowMemory{5, 6, 640, 480, 80, false}, warning)) << warning;
  struct stat st;
  ASSERT_EQ(stat((dir_ / "config").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also holds, leaving the permissions: access for
  // the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // the configuration's base folder
  std::optional<WindowMemory> m = ReadMemory(path, warning);
  ASSERT_TRUE(m) << warning;
  EXPECT_EQ(m->width, 640);
  EXPECT_EQ(m->volume, 80);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);

  // A damaged file: one warning line, no memory.
  std::ofstream(path) << "version=1\nwidth=\xff\n";
  // The temporary stream was closed at the end of its statement, so the damaged text is already in
  // the file when it is read.
  EXPECT_FALSE(ReadMemory(path, warning));
  EXPECT_NE(warning.find("is damaged or no window file of this program"), std::string::npos)
      << warning;
  // RunWindow adds the line end itself when it prints a warning.
  EXPECT_EQ(warning.find('\n'), std::string::npos);
  // A folder where the file would be.
  fs::remove(path);
  // The damaged file had to be removed first, as a folder cannot be created over it.
  fs::create_directory(path);
  EXPECT_FALSE(ReadMemory(path, warning));
  EXPECT_NE(warning.find("is not a file"), std::string::npos) << warning;
  EXPECT_FALSE(WriteMemory(path, WindowMemory{}, warning));
  EXPECT_NE(warning.find("not kept"), std::string::npos) << warning;
}

// Only a regular file is read, and only a regular file (or none) is
// replaced: a FIFO would wait for a writer at the start and for a reader at
// the end, a device might never end.
TEST_F(RememberFiles, NoFifoOrDeviceIsReadOrWritten) {
  const fs::path path = dir_ / "window.conf";
  const struct {
    const char* what;
    void (*make)(const fs::path&);
    bool (*still)(const struct stat&);
  } cases[] = {
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       [](const struct stat& st) { return S_ISFIFO(st.st_mode); }},
      {"a link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       [](const struct stat& st) { return S_ISCHR(st.st_mode); }},
      {"a link to /dev/null", [](const fs::path& p) { fs::create_symlink("/dev/null", p); },
       [](const struct stat& st) { return S_ISCHR(st.st_mode); }},
  };
  for (const auto& c : cases) {
    fs::remove(path);
    c.make(path);
    std::string warning;
    EXPECT_FALSE(ReadMemory(path, warning)) << c.what;
    EXPECT_NE(warning.find("is not a file; the window starts as new"), std::string::npos)
        << c.what << ": " << warning;
    // A reader on the FIFO, so that a write into it shows rather than waits.
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0) << c.what;
    int reader = S_ISFIFO(st.st_mode) ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
    EXPECT_FALSE(WriteMemory(path, WindowMemory{5, 6, 640, 480, 80, false}, warning)) << c.what;
    EXPECT_NE(warning.find("not kept"), std::string::npos) << c.what << ": " << warning;
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0) << c.what << " was written";
      close(reader);
    }
    ASSERT_EQ(stat(path.c_str(), &st), 0) << c.what;
    EXPECT_TRUE(c.still(st)) << c.what << " was replaced";
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1) << c.what;
  }
}

// A file larger than any this program writes is refused after reading one
// byte past the limit: a large sparse file costs neither time nor memory.
TEST_F(RememberFiles, ALargeFileIsReadOnlyUpToTheLimit) {
  const fs::path path = dir_ / "window.conf";
  std::string text = FormatMemory(WindowMemory{5, 6, 640, 480, 80, false});
  text.resize(4095, '#');  // a comment to 4096 bytes in all
  text += '\n';
  std::ofstream(path, std::ios::binary) << text;
  std::string warning;
  EXPECT_TRUE(ReadMemory(path, warning)) << warning;
  std::ofstream(path, std::ios::binary | std::ios::app) << "#";
  EXPECT_FALSE(ReadMemory(path, warning));
  EXPECT_NE(warning.find("(too large)"), std::string::npos) << warning;

  // 256 MiB of a hole: read whole it would take as much memory.
  ASSERT_EQ(truncate(path.c_str(), off_t(256) << 20), 0);
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  EXPECT_FALSE(ReadMemory(path, warning));
  getrusage(RUSAGE_SELF, &after);
  EXPECT_NE(warning.find("(too large)"), std::string::npos) << warning;
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "KiB of memory at the peak";
}

TEST_F(RememberFiles, AnUnwritableFolderGivesAWarning) {
  // A path through a regular file fails for every user, whereas a folder without write permission
  // would not stop a test run as root.
  const fs::path path = dir_ / "file" / "sideways-intro" / "window.conf";
  std::ofstream(dir_ / "file") << "a file, not a folder";
  std::string warning;
  EXPECT_FALSE(WriteMemory(path, WindowMemory{}, warning));
  EXPECT_NE(warning.find("cannot make"), std::string::npos) << warning;
}

}  // namespace
}  // namespace app::window
