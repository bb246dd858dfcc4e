// The graphics toolkit of the 320x200, 256-colour mode: video mode switching
// through the BIOS (with the start-up mode kept for the very end), clearing
// and copying of memory blocks, the current drawing page, and a Gouraud
// triangle filler with integer error terms.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace scene3d {

// The page FillTriangle (and the voxel renderer) draws into. Only its
// segment is used: pixel (x, y) lies at offset y * 320 + x of that segment,
// offsets wrapping at 64 KB. InitGraphics points it at the screen (A000:0000);
// a scene that draws off-screen sets it and nobody sets it back.
extern platform::FarPtr TargetPage;

// The mode word in force at start-up (GetMode's form), for the closing scene.
extern std::uint16_t StartupMode;

// TargetPage := screen, StartupMode := GetMode(). Runs once, before any scene.
void InitGraphics();

// Mode word: low byte the BIOS mode number; high byte the text rows minus
// one when that is 43 or more, else 0. A non-zero high byte selects 80x25
// colour text with the 8x8 font (50 rows on a VGA).
void SetMode(std::uint16_t mode);
std::uint16_t GetMode();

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
