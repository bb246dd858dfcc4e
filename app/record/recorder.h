// --record: the whole run rendered offline and deterministically to a video
// (Matroska or MP4) with its sound, encoded in-process through FFmpeg's
// libraries. The recorder (recorder.cpp) is a module of its own, linked with
// them; RunRecorder (record_module.cpp) loads it when a recording starts, so
// that no other run loads the hundred libraries the encoders bring.
#pragma once

#include "app/run/harness.h"
#include "app/run/options.h"

namespace app {

// Records the run; `also` (when given) is a host fed from the same run, its
// outputs written beside the video (headless.cpp's files).
int RunRecorder(const Options& options, Host* also = nullptr);

// The module's entry, under this name: RunRecorder's work.
using RecordEntry = int(const Options* options, Host* also);
inline constexpr char kRecordEntry[] = "sideways_intro_record";

}  // namespace app
