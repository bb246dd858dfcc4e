// The window's keys, as commands of the viewer, and the help that lists
// them: both from one table.
#pragma once

#include <SDL.h>

#include <optional>
#include <string>
#include <vector>

namespace app::window {

enum class Command {
  kPause,          // Space, P
  kStepForward,    // .: one frame on (pauses first)
  kStepBack,       // ,: one frame back (pauses first)
  kBack,           // Left: 5 s back
  kForward,        // Right: 5 s on
  kSecondBack,     // Shift+Left: 1 s back
  kSecondForward,  // Shift+Right: 1 s on
  kPreviousScene,  // Page Up
  kNextScene,      // Page Down
  kReverse,        // R: the picture backwards
  kHome,           // Home: from the start
  kEnd,            // End: the closing screen
  kVolumeUp,       // +
  kVolumeDown,     // -
  kMute,           // M
  kOverlay,        // Tab
  kInspector,      // I: the look inside the machine
  kScale,          // S: the next scaling mode
  kScreenshot,     // F12
  kFullscreen,     // Alt+Enter, F11
  kHelp,           // ?, F1: the keys
  kQuit,           // Esc, Q
};

// The command of a key pressed, if it has one.
std::optional<Command> CommandForKey(const SDL_Keysym& key);

// The help's lines: each command's keys and what it does, in the order of
// the commands above.
std::vector<std::string> KeyHelpLines();

}  // namespace app::window
