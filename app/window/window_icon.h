// The window's icon: the program's own (the desktop entry's), for window
// managers and docks that show the window's rather than the entry's.
#pragma once

struct SDL_Window;

namespace app {

// Sets the icon of `window`; without one (a picture that does not decode)
// the window keeps the system's default.
void SetWindowIcon(SDL_Window* window);

}  // namespace app
