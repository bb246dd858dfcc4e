// The graphics toolkit of the 320x200, 256-colour mode: clearing and copying
// of memory blocks, the current drawing page, and a Gouraud triangle filler
// with integer error terms. The video modes are the driver's
// (driver/video_mode.h); InitGraphics records the start-up mode there.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace scene3d {

// The page FillTriangle (and the voxel renderer) draws into. Only its
// segment is used: pixel (x, y) lies at offset y * 320 + x of that segment,
// offsets wrapping at 64 KB. InitGraphics points it at the screen (A000:0000);
// a scene that draws off-screen sets it and nobody sets it back.
extern platform::FarPtr TargetPage;

// TargetPage := screen, driver::StartupMode := driver::GetMode(). Runs once,
// before any scene.
void InitGraphics();

// `count` bytes at `address` := 0, as 16-bit stores.
void ClearBytes(platform::FarPtr address, std::uint16_t count);
// `count` (even) bytes from `source` to `destination`, 16-bit words in
// ascending order.
void CopyBytes(platform::FarPtr source, platform::FarPtr destination, std::uint16_t count);

// A Gouraud-shaded triangle in TargetPage: vertices (x column, y row, c
// colour index), any order. No clipping: keep every vertex in columns 1..318
// and the bottom vertex at row 198 or above, since an edge may end one column
// past its vertex and the fill covers one row below the bottom vertex.
void FillTriangle(std::uint16_t x1, std::uint16_t y1, std::uint16_t c1, std::uint16_t x2,
                  std::uint16_t y2, std::uint16_t c2, std::uint16_t x3, std::uint16_t y3,
                  std::uint16_t c3);

}  // namespace scene3d
