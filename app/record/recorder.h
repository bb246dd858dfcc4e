// --record: the whole run rendered offline and deterministically to a video
// (Matroska or MP4) with its sound, encoded in-process through FFmpeg's
// libraries. The recorder (recorder.cpp) is a module of its own, linked with
// them; CheckRecording and RunRecorder (record_module.cpp) load it when a
// recording is asked for, so that no other run loads the hundred libraries
// the encoders bring.
#pragma once

#include <string>

#include "app/run/harness.h"
#include "app/run/options.h"

namespace app {

// Whether --record can be written as asked, before anything is made: the
// recorder and FFmpeg's libraries (loaded here), the file's name, its size,
// a seekable file for an .mp4. One line of reason, or ""; with a reason,
// `status` is the exit status it calls for: 2 for the command line's (the
// name, the size, a build without --record), 1 when the recorder cannot be
// loaded (missing, or too little memory).
std::string CheckRecording(const Options& options, int& status);

// Records the run (after CheckRecording); `also` (when given) is a host fed from the same run, its
// outputs written beside the video (headless.cpp's files).
int RunRecorder(const Options& options, Host* also = nullptr);

// What the module does for CheckRecording (once it is loaded) and
// RunRecorder; its one entry, under the name kRecordEntry, returns them.
struct RecordEntries {
  std::string (*check)(const Options& options);
  int (*run)(const Options& options, Host* also);
};
using RecordEntry = const RecordEntries*();
inline constexpr char kRecordEntry[] = "sideways_intro_record";

}  // namespace app
