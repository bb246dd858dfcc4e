// The window's keys, as commands of the viewer.
#pragma once

#include <SDL.h>

#include <optional>

namespace app::window {

enum class Command {
  kFullscreen,     // Alt+Enter, F11
  kQuit,           // Esc, Q
  kPause,          // Space, P
  kBack,           // Left: 5 s back
  kForward,        // Right: 5 s on
  kHome,           // Home: from the start
  kPreviousScene,  // Page Up
  kNextScene,      // Page Down
  kVolumeUp,       // +
  kVolumeDown,     // -
  kMute,           // M
  kOverlay,        // Tab
  kScreenshot,     // F12
  kScale,          // S: the next scaling mode
};

// The command of a key pressed, if it has one.
std::optional<Command> CommandForKey(const SDL_Keysym& key);

}  // namespace app::window
