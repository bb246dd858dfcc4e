// The intro in a window with sound (SDL2), in real time.
#pragma once

#include "app/run/options.h"

namespace app {

int RunWindow(const Options& options);

}  // namespace app
