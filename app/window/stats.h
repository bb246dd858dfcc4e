// The figures of --stats: how the window presented the frames and played
// the sound, printed at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "app/window/sound_out.h"

namespace app::window {

struct Figures {
  std::uint64_t presents = 0, distinct = 0, missed = 0;
  std::vector<double> present_errors;  // seconds after the frame was due
  double offset_sum = 0, offset_max = 0;
  std::uint64_t offsets = 0;
  double first_frame = -1;  // seconds from the start of the run
};

// Prints the figures on standard error: `changes` the picture changes the
// run made, `sound` the device's figures (none without sound), `wall` the
// seconds since the process started.
void PrintStats(const Figures& figures, std::uint64_t changes, bool vsync,
                const std::optional<SoundOut::Figures>& sound, double wall);

}  // namespace app::window
