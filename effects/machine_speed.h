// What the long computations of the image effects cost on the machine's
// clock. The machine at its default speed (see platform::Compute) is taken
// as a 66 MHz 486 with its coprocessor: the class of machine that renders
// the voxel flight at the display's 70 frames a second. Costs are counted
// in that processor's cycles, from its instruction timings.
#pragma once

#include "platform/pc.h"

namespace effects {

inline constexpr double kProcessorHz = 66e6;

// Lets `cycles` of computation pass on the machine's clock (interrupts, and
// so the music, run meanwhile).
inline void SpendCycles(double cycles) {
  platform::Compute(platform::Clocks(cycles * platform::kPitHz / kProcessorHz));
}

}  // namespace effects
