// --record: the whole run rendered offline and deterministically to a video
// (Matroska or MP4) with its sound, through the ffmpeg program.
#pragma once

#include "app/options.h"

namespace app {

int RunRecorder(const Options& options);

}  // namespace app
