// The window's key table: the keys' commands, with and without modifiers,
// and the help made from the same table.
#include "app/window/keys.h"

#include <gtest/gtest.h>

#include <string>

namespace app::window {
namespace {

std::optional<Command> Key(SDL_Keycode sym, Uint16 mod = KMOD_NONE) {
  SDL_Keysym k{};
  k.sym = sym;
  k.mod = mod;
  return CommandForKey(k);
}

TEST(Keys, CommandsOfKeysWithAndWithoutModifiers) {
  const struct {
    SDL_Keycode sym;
    Uint16 mod;
    std::optional<Command> command;
  } cases[] = {
      {SDLK_PERIOD, KMOD_NONE, Command::kStepForward},
      {SDLK_COMMA, KMOD_NONE, Command::kStepBack},
      {SDLK_LEFT, KMOD_NONE, Command::kBack},
      {SDLK_LEFT, KMOD_LSHIFT, Command::kSecondBack},
      {SDLK_RIGHT, KMOD_RSHIFT, Command::kSecondForward},
      {SDLK_RETURN, KMOD_NONE, std::nullopt},
      {SDLK_RETURN, KMOD_RALT, Command::kFullscreen},
      {SDLK_SLASH, KMOD_NONE, std::nullopt},
      {SDLK_SLASH, KMOD_LSHIFT, Command::kHelp},
      {SDLK_F1, KMOD_NONE, Command::kHelp},
      {SDLK_EQUALS, KMOD_LSHIFT, Command::kVolumeUp},
      {SDLK_ESCAPE, KMOD_NONE, Command::kQuit},
      {SDLK_x, KMOD_NONE, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(Key(c.sym, c.mod), c.command) << SDL_GetKeyName(c.sym);
}

TEST(Keys, HelpListsEveryCommandWithItsKeysAligned) {
  std::vector<std::string> lines = KeyHelpLines();
  ASSERT_EQ(lines.size(), std::size_t(Command::kQuit) + 1);  // a line per command
  EXPECT_EQ(lines.front().rfind("Space, P ", 0), 0u) << lines.front();
  EXPECT_EQ(lines.back().rfind("Esc, Q ", 0), 0u) << lines.back();
  // Every line's meaning starts in the same column, after two spaces at least.
  auto column = [](const std::string& l) { return l.find_first_not_of(' ', l.find("  ")); };
  for (const std::string& line : lines) EXPECT_EQ(column(line), column(lines[0])) << line;
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.rfind("Shift+Left ", 0) == 0; }),
            lines.end());
}

}  // namespace
}  // namespace app::window
