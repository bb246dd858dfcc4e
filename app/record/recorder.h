// --record: the whole run rendered offline and deterministically to a video
// (Matroska or MP4) with its sound, encoded in-process through FFmpeg's
// libraries.
#pragma once

#include <string>

#include "app/run/harness.h"
#include "app/run/options.h"

namespace app {

// Whether --record can be written as asked, before anything is made: its
// name, its size, a seekable file for an .mp4, FFmpeg's libraries. One line
// of reason, or "".
std::string CheckRecording(const Options& options);

// Records the run (after CheckRecording); `also` (when given) is a host fed from the same run, its
// outputs written beside the video (headless.cpp's files).
int RunRecorder(const Options& options, Host* also = nullptr);

}  // namespace app
