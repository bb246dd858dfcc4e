#include "app/window/remember.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "app/io/output.h"

namespace app::window {
namespace {

constexpr std::string_view kHeader =
    "# sideways-intro: the window as it was left (--no-remember neither reads nor writes it)";
constexpr std::string_view kVersion = "1";
// A file larger than this is none of ours.
constexpr std::size_t kLargest = 4096;

struct Field {
  std::string_view key;
  int WindowMemory::*value;
  int min, max;
};
// The window's corner may lie left of or above the first display; the
// check against the displays comes when the window is placed.
constexpr std::array<Field, 5> kFields{{
    {"x", &WindowMemory::x, -100000, 100000},
    {"y", &WindowMemory::y, -100000, 100000},
    {"width", &WindowMemory::width, 320, 16384},
    {"height", &WindowMemory::height, 240, 16384},
    {"volume", &WindowMemory::volume, 0, 100},
}};

}  // namespace

std::filesystem::path MemoryPath() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // The XDG base directory rules: a relative XDG_CONFIG_HOME is ignored.
  if (xdg && xdg[0] == '/') {
    base = xdg;
  } else if (home && home[0] == '/') {
    base = std::filesystem::path(home) / ".config";
  } else {
    return {};
  }
  return base / "sideways-intro" / "window.conf";
}

std::string FormatMemory(const WindowMemory& m) {
  std::string text = std::string(kHeader) + "\nversion=" + std::string(kVersion) + "\n";
  for (const Field& f : kFields) {
    text += std::string(f.key) + "=" + std::to_string(m.*f.value) + "\n";
  }
  text += std::string("muted=") + (m.muted ? "1" : "0") + "\n";
  return text;
}

std::optional<WindowMemory> ParseMemory(std::string_view text, std::string& why) {
  WindowMemory m;
  bool version = false, muted = false;
  std::array<bool, kFields.size()> seen{};
  int number = 0;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++number;
    if (line.empty() || line[0] == '#') continue;
    auto bad = [&](const char* what) {
      why = "line " + std::to_string(number) + " " + what;
      return std::nullopt;
    };
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) return bad("is not key=value");
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "version") {
      if (value != kVersion) return bad("has a version this program does not know");
      version = true;
      continue;
    }
    if (key == "muted") {
      if (value != "0" && value != "1") return bad("has a mute other than 0 or 1");
      m.muted = value == "1";
      muted = true;
      continue;
    }
    std::size_t i = 0;
    while (i < kFields.size() && kFields[i].key != key) ++i;
    if (i == kFields.size()) return bad("has a key this program does not know");
    int v = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
    if (ec != std::errc() || ptr != value.data() + value.size() || v < kFields[i].min ||
        v > kFields[i].max) {
      return bad("has a value out of its range");
    }
    m.*kFields[i].value = v;
    seen[i] = true;
  }
  if (!version) {
    why = "has no version line";
    return std::nullopt;
  }
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (!seen[i]) {
      why = "has no " + std::string(kFields[i].key);
      return std::nullopt;
    }
  }
  if (!muted) {
    why = "has no muted";
    return std::nullopt;
  }
  return m;
}

std::optional<WindowMemory> ReadMemory(const std::filesystem::path& path, std::string& warning) {
  warning.clear();
  if (path.empty()) return std::nullopt;
  auto ignored = [&](const std::string& why) {
    warning = "sideways-intro: " + ShowName(path) + " " + why + "; the window starts as new";
    return std::nullopt;
  };
  auto unreadable = [&](int err) {
    return ignored(std::string("cannot be read (") + std::strerror(err) + ")");
  };
  // Opened without waiting (a FIFO has no writer to wait for) and read only
  // when it is a regular file: a FIFO, a device or a folder is none of ours.
  int fd = -1;
  while ((fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) < 0 &&
         errno == EINTR) {
  }
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;  // none kept yet
    return unreadable(errno);
  }
  struct Close {
    int fd;
    ~Close() { close(fd); }
  } closing{fd};
  struct stat st;
  if (fstat(fd, &st) != 0) return unreadable(errno);
  if (!S_ISREG(st.st_mode)) return ignored("is not a file");
  // One byte past the largest file of ours tells a larger one, however large.
  std::string text(kLargest + 1, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unreadable(errno);
    if (n == 0) break;
    got += std::size_t(n);
  }
  if (got > kLargest) return ignored("is no window file of this program (too large)");
  text.resize(got);
  std::string why;
  std::optional<WindowMemory> m = ParseMemory(text, why);
  if (!m) return ignored("is damaged or no window file of this program (" + why + ")");
  return m;
}

bool WriteMemory(const std::filesystem::path& path, const WindowMemory& m, std::string& warning) {
  warning.clear();
  if (path.empty()) return true;
  // The configuration's base folder made as the XDG base directory rules
  // have it (0700), the program's own as a folder is made (0777 less the
  // umask).
  const std::filesystem::path folder = path.parent_path(), base = folder.parent_path();
  auto failed = [&](const std::string& why) {
    warning = "sideways-intro: the window's size and volume are not kept (" + why + ")";
    return false;
  };
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    return failed("cannot make " + ShowName(base) + ": " + std::strerror(errno));
  }
  if (mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST) {
    return failed("cannot make " + ShowName(folder) + ": " + std::strerror(errno));
  }
  // The memory replaces a regular file, or makes a new one; a FIFO or a
  // device there would be written in place (or wait for a reader).
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    return failed(ShowName(path) + " is not a file");
  }
  try {
    OutputFile out(path);
    out.Write(FormatMemory(m));
    out.Commit();
  } catch (const std::exception& e) {
    return failed(e.what());
  }
  return true;
}

}  // namespace app::window
