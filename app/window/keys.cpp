#include "app/window/keys.h"

#include <algorithm>
#include <cstddef>
#include <string_view>

namespace app::window {
namespace {

struct Binding {
  SDL_Keycode key;
  Uint16 mods;  // modifiers one of which must be held (0: any or none)
  Command command;
  std::string_view name;  // in the help; empty for a second key of the same name
};
// A key with modifiers comes before the same key without.
constexpr Binding kBindings[] = {
    {SDLK_SPACE, 0, Command::kPause, "Space"},
    {SDLK_p, 0, Command::kPause, "P"},
    {SDLK_PERIOD, 0, Command::kStepForward, "."},
    {SDLK_COMMA, 0, Command::kStepBack, ","},
    {SDLK_LEFT, KMOD_SHIFT, Command::kSecondBack, "Shift+Left"},
    {SDLK_RIGHT, KMOD_SHIFT, Command::kSecondForward, "Shift+Right"},
    {SDLK_LEFT, 0, Command::kBack, "Left"},
    {SDLK_RIGHT, 0, Command::kForward, "Right"},
    {SDLK_PAGEUP, 0, Command::kPreviousScene, "Page Up"},
    {SDLK_PAGEDOWN, 0, Command::kNextScene, "Page Down"},
    {SDLK_r, 0, Command::kReverse, "R"},
    {SDLK_HOME, 0, Command::kHome, "Home"},
    {SDLK_END, 0, Command::kEnd, "End"},
    {SDLK_PLUS, 0, Command::kVolumeUp, "+"},
    {SDLK_EQUALS, 0, Command::kVolumeUp, ""},
    {SDLK_KP_PLUS, 0, Command::kVolumeUp, ""},
    {SDLK_MINUS, 0, Command::kVolumeDown, "-"},
    {SDLK_KP_MINUS, 0, Command::kVolumeDown, ""},
    {SDLK_m, 0, Command::kMute, "M"},
    {SDLK_TAB, 0, Command::kOverlay, "Tab"},
    {SDLK_i, 0, Command::kInspector, "I"},
    {SDLK_s, 0, Command::kScale, "S"},
    {SDLK_F12, 0, Command::kScreenshot, "F12"},
    {SDLK_RETURN, KMOD_ALT, Command::kFullscreen, "Alt+Enter"},
    {SDLK_F11, 0, Command::kFullscreen, "F11"},
    {SDLK_SLASH, KMOD_SHIFT, Command::kHelp, "?"},
    {SDLK_QUESTION, 0, Command::kHelp, ""},
    {SDLK_F1, 0, Command::kHelp, "F1"},
    {SDLK_ESCAPE, 0, Command::kQuit, "Esc"},
    {SDLK_q, 0, Command::kQuit, "Q"},
};

struct Meaning {
  Command command;
  std::string_view what;
};
constexpr Meaning kMeanings[] = {
    {Command::kPause, "pause and play"},
    {Command::kStepForward, "one frame on (pauses)"},
    {Command::kStepBack, "one frame back (pauses)"},
    {Command::kBack, "5 s back"},
    {Command::kForward, "5 s on"},
    {Command::kSecondBack, "1 s back"},
    {Command::kSecondForward, "1 s on"},
    {Command::kPreviousScene, "this scene's start, the one before"},
    {Command::kNextScene, "the next scene"},
    {Command::kReverse, "backwards, silent (again: paused)"},
    {Command::kHome, "from the start"},
    {Command::kEnd, "the closing screen"},
    {Command::kVolumeUp, "volume up"},
    {Command::kVolumeDown, "volume down"},
    {Command::kMute, "mute"},
    {Command::kOverlay, "time, frames and sound figures"},
    {Command::kInspector, "the inspector: music, palette, machine"},
    {Command::kScale, "the next scaling"},
    {Command::kScreenshot, "a screenshot"},
    {Command::kFullscreen, "fullscreen (a double-click too)"},
    {Command::kHelp, "these keys"},
    {Command::kQuit, "quit"},
};

}  // namespace

std::optional<Command> CommandForKey(const SDL_Keysym& key) {
  for (const Binding& b : kBindings) {
    if (b.key == key.sym && (b.mods == 0 || (key.mod & b.mods))) return b.command;
  }
  return std::nullopt;
}

std::vector<std::string> KeyHelpLines() {
  std::vector<std::pair<std::string, std::string_view>> rows;
  std::size_t width = 0;
  for (const Meaning& m : kMeanings) {
    std::string keys;
    for (const Binding& b : kBindings) {
      if (b.command != m.command || b.name.empty()) continue;
      keys += (keys.empty() ? "" : ", ") + std::string(b.name);
    }
    width = std::max(width, keys.size());
    rows.emplace_back(std::move(keys), m.what);
  }
  std::vector<std::string> lines;
  for (auto& [keys, what] : rows) {
    keys.resize(width + 2, ' ');
    lines.push_back(keys + std::string(what));
  }
  return lines;
}

}  // namespace app::window
