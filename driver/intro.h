// The intro's entry point: the whole presentation, start to end.
#pragma once

#include <optional>

#include "driver/scenes.h"

namespace driver {

// A moment from which a run can go on, on a machine restored to the state
// it had there (platform::Machine::Save): right after a scene's
// announcement, or, in a scene whose frame loop says so
// (platform::AnnounceResumePoint: the face, the flight, the rotozoomer), at
// the top of one of the loop's frames.
struct ResumeAt {
  Scene scene = Scene::kTitle;
  bool in_frame_loop = false;
};

// Runs the intro on the current machine and returns its exit code (0 after
// a complete run, 255 without a coprocessor). On an early end (the host's
// StopRequest, a FatalError) it restores vector 8, the timer rate and the
// text mode before the exception leaves it. With `resume_at`, the machine
// holds the state a run of the intro had at that moment, and the run goes
// on from there: the start-up and what came before were that run's.
int IntroMain(std::optional<ResumeAt> resume_at = {});

}  // namespace driver
