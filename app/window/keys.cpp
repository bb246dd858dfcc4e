#include "app/window/keys.h"

namespace app::window {

std::optional<Command> CommandForKey(const SDL_Keysym& key) {
  struct Binding {
    SDL_Keycode key;
    Command command;
  };
  static constexpr Binding kBindings[] = {
      {SDLK_F11, Command::kFullscreen},
      {SDLK_ESCAPE, Command::kQuit},
      {SDLK_q, Command::kQuit},
      {SDLK_SPACE, Command::kPause},
      {SDLK_p, Command::kPause},
      {SDLK_LEFT, Command::kBack},
      {SDLK_RIGHT, Command::kForward},
      {SDLK_HOME, Command::kHome},
      {SDLK_PAGEUP, Command::kPreviousScene},
      {SDLK_PAGEDOWN, Command::kNextScene},
      {SDLK_PLUS, Command::kVolumeUp},
      {SDLK_EQUALS, Command::kVolumeUp},
      {SDLK_KP_PLUS, Command::kVolumeUp},
      {SDLK_MINUS, Command::kVolumeDown},
      {SDLK_KP_MINUS, Command::kVolumeDown},
      {SDLK_m, Command::kMute},
      {SDLK_TAB, Command::kOverlay},
      {SDLK_F12, Command::kScreenshot},
      {SDLK_s, Command::kScale},
  };
  if (key.sym == SDLK_RETURN && (key.mod & KMOD_ALT)) return Command::kFullscreen;
  for (const Binding& b : kBindings) {
    if (b.key == key.sym) return b.command;
  }
  return std::nullopt;
}

}  // namespace app::window
