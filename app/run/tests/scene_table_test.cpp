// The scene table against everything that lists the scenes: --start-at, the
// help text, the man page and the README.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/run/options.h"
#include "driver/scenes.h"

namespace app {
namespace {

// Whitespace runs as one space, the man page's escaped hyphens as hyphens.
std::string Normalised(const std::string& text) {
  // Lets a list that a document wraps and indents match one written on a single line: "a,\n   b"
  // becomes "a, b". Blanks at the very start are dropped, and a run at the end leaves one space.
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Only the backslash is skipped. The hyphen after it is copied on the next pass, and a
    // backslash before anything else stays.
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '-') continue;
    bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  return out;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  // ASSERT cannot be used in a function that returns a value. After a failed open the text is
  // empty, so the search for the list fails as well.
  EXPECT_TRUE(in) << path;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string SceneList(const char* separator) {
  std::string list;
  for (std::string_view name : kSceneNames) {
    if (!list.empty()) list += separator;
    list += name;
  }
  return list;
}

// The scenes are looked for as one unbroken string, so a name missing from the middle, misspelt or
// out of order fails the document.
TEST(SceneTable, EveryDocumentListsTheScenesInOrder) {
  struct Document {
    const char* what;
    std::string text;
  } documents[] = {
      {"--help", Usage()},
      {"docs/sideways-intro.6", ReadFile(INTRO_SOURCE_DIR "/docs/sideways-intro.6")},
      {"README.md", ReadFile(INTRO_SOURCE_DIR "/README.md")},
  };
  const std::string list = SceneList(", ");
  for (const Document& d : documents) {
    EXPECT_NE(Normalised(d.text).find(list), std::string::npos)
        << d.what << " does not list the scenes as: " << list;
  }
}

TEST(SceneTable, StartAtTakesTheTablesNamesOnly) {
  auto parse = [](const char* scene, std::string& error) {
    // ParseOptions takes `char**`, as main does, hence the casts.
    std::vector<char*> argv = {const_cast<char*>("intro"), const_cast<char*>("--start-at"),
                               const_cast<char*>(scene)};
    return ParseOptions(int(argv.size()), argv.data(), error);
  };
  for (std::string_view name : kSceneNames) {
    // A string_view need not end in a null character, so the name is copied into a string before
    // it goes into argv.
    std::string error, scene(name);
    auto o = parse(scene.c_str(), error);
    ASSERT_TRUE(o) << name << ": " << error;
    EXPECT_EQ(o->start_at, name);
  }
  for (const char* wrong : {"Title", "roto", "end2"}) {
    std::string error;
    EXPECT_FALSE(parse(wrong, error)) << wrong;
    // The message lists the same names with single spaces between them, where the documents use
    // commas.
    EXPECT_EQ(error, "--start-at wants one of: " + SceneList(" ")) << wrong;
  }
  std::string error;
  // An empty name is refused too, but its message is left open here.
  EXPECT_FALSE(parse("", error));
}

}  // namespace
}  // namespace app
