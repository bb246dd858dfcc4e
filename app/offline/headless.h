// The offline host: the whole intro on a purely virtual clock, writing
// screenshots, frames and audio as it goes.
#pragma once

#include "app/run/options.h"

namespace app {

// Runs the intro offline, with a recording when --record asks for one;
// checks every output first; returns the process exit code.
int RunHeadless(const Options& options);

}  // namespace app
