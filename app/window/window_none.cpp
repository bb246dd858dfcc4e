// RunWindow of a build without the window (no SDL2, or -DINTRO_WINDOW=OFF).
#include <cstdio>

#include "app/window/window.h"

namespace app {

int RunWindow(const Options&) {
  std::fputs(
      "sideways-intro: this build has no window (it was built without SDL2); play the intro "
      "offline\n"
      "with --headless (--screenshot, --frames, --wav, --flac) or record it with --record\n",
      stderr);
  return 2;
}

}  // namespace app
