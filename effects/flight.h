// The voxel flight: a camera flies straight along the rows of the terrain
// in the WorkPage, 4 rows a frame, drawing 41 depth slices back to front
// into an off-screen page, with the sliding badge and the typed title over
// it, until the frame clock passes 11,700 interrupts.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace effects {

// Needs the height field in driver::WorkPage and the frame clock running
// (TickCount, ScrollPos, TitleText kept by the flight's timer handler).
// Programs DAC entries 161 down to 32, leaves the last frame on the screen
// and scene3d::TargetPage at its freed off-screen page.
void FlyOverTerrain();

// One landscape into scene3d::TargetPage, whose sky (rows 0..83 always, and
// whatever no slice reaches) it leaves alone: `map` is the 320x200 HeightMap
// (heights 0..64), camera at column x, map row z (0..199), height h.
void RenderLandscape(platform::FarPtr map, std::uint16_t x, std::uint16_t z, std::uint16_t h);

}  // namespace effects
