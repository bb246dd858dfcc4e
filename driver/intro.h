// The intro's entry point: the whole presentation, start to end.
#pragma once

namespace driver {

// Runs the intro on the current machine and returns its exit code (0 after
// a complete run, 255 without a coprocessor). On an early end (the host's
// StopRequest, a FatalError) it restores vector 8, the timer rate and the
// text mode before the exception leaves it.
int IntroMain();

}  // namespace driver
