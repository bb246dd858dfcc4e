// --record: the whole run rendered offline and deterministically to a video
// (Matroska or MP4) with its sound, encoded in-process through FFmpeg's
// libraries.
#pragma once

#include "app/run/harness.h"
#include "app/run/options.h"

namespace app {

// Records the run; `also` (when given) is a host fed from the same run, its
// outputs written beside the video (headless.cpp's files).
int RunRecorder(const Options& options, Host* also = nullptr);

}  // namespace app
