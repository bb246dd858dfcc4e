// The offline host: the whole intro on a purely virtual clock, writing
// screenshots, frames and audio as it goes.
#pragma once

#include "app/options.h"
#include "platform/machine.h"

namespace app {

platform::MachineConfig MachineConfigFor(const Options& options);

// Runs the intro offline; returns the process exit code.
int RunHeadless(const Options& options);

// Installs SIGINT/SIGTERM handlers that ask `machine` to stop with exit code
// 130 (143 for SIGTERM); a second signal ends the process at once.
void HandleInterruptSignals(platform::Machine* machine);

}  // namespace app
