// The fractal terrain: a 320x200 height field in the WorkPage (one byte per
// cell, never above 128), by recursive midpoint displacement from four
// seeded corners and four in-place smoothing passes. The voxel flight reads
// it as its landscape; it is never shown as a picture.
#pragma once

#include <cstdint>

namespace effects {

// The terrain's own linear congruential generator, 0 at program start and
// never reseeded, so the terrain is the same on every run.
extern std::uint32_t TerrainRandom;

// Advances TerrainRandom and returns a number below n (0..n-1; 0 for n = 0):
// (state * n) div 2^32 of the new state.
std::uint16_t TerrainDraw(std::uint16_t n);

// ((sum + range - d) div divisor) mod 96 with d the next draw below range:
// a height 0..95. Exactly one draw per call.
std::uint8_t DisplaceHeight(std::uint32_t sum, std::uint16_t range, std::uint16_t divisor);

// A page index clamped to 0..63481 (row 198, column 121), not to 63999.
std::int32_t ClampIndex(std::int32_t v);

// Midpoint displacement of the rectangle with corners (x1, y1), (x2, y2) of
// driver::WorkPage (x1 <= x2, y1 <= y2), where 0 means "not yet computed":
// edge midpoints are set only while 0, the centre always; then the four
// quarters, depth first.
void SubdivideTerrain(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2);

// One smoothing pass over driver::WorkPage, in place and in increasing index
// order: every cell := (sum of its four neighbours) div 4, with the rules of
// rows 0 and 199 (ClampIndex) for the neighbours off the page.
void SmoothTerrain();

// Fills driver::WorkPage, which must be all zero, with the height field.
void MakeTerrain();

}  // namespace effects
