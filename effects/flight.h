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
// and scene3d::TargetPage at its freed off-screen page. Between two frames
// the flight's state is all the program's data (Flight): each frame ends
// with a resume point (platform::AnnounceResumePoint), and `resume` goes on
// at the next frame of a flight whose machine was saved there.
void FlyOverTerrain(bool resume = false);

// The flight's state from frame to frame: its two pages (the HeightMap and
// the frame drawn off the screen) and the camera's map row.
struct FlightState {
  platform::FarPtr height_map, frame;
  std::uint16_t z = 0;
};
extern FlightState Flight;

// One landscape into scene3d::TargetPage, whose sky (rows 0..83 always, and
// whatever no slice reaches) it leaves alone: `map` is the 320x200 HeightMap
// (heights 0..64), camera at column x, map row z (0..199), height h.
void RenderLandscape(platform::FarPtr map, std::uint16_t x, std::uint16_t z, std::uint16_t h);

}  // namespace effects
