// The title picture and its fade-in from black, the first thing the intro
// shows after switching to the 320 x 200 mode.
#pragma once

#include <array>
#include <cstdint>

#include "assets/assets.h"
#include "driver/display.h"

namespace driver {

// A working palette of DAC entries 0..31, three 6-bit values each.
using Palette32 = std::array<std::uint8_t, 32 * 3>;

// DAC entries 0..31 := black, through SetPalette (after a retrace).
void BlackOutPalette();

// Draws a 160 x 50 picture stored with mirrored rows (assets::kTitlePicture)
// onto the screen at twice its size: picture pixel (x, r), stored byte
// 159 - x of row r, fills screen columns 2x, 2x + 1 of rows 49 + 2r and
// 50 + 2r. Rows 0..48 and 149..199 are not touched.
void DrawTitlePicture(const std::uint8_t* picture);

// One step s (1..64) of the fade: every component w of `working` below its
// target t in BasePalette moves up by trunc((t - w) / (65 - s)), divided in
// floating point. A component of final value v stays 0 until step 65 - v and
// then rises one level a step, so all arrive together at step 64.
void FadeStep(Palette32& working, int step);

// Fades DAC entries 0..31 from black to BasePalette: 64 steps of FadeStep,
// each sent with SetPalette (one retrace a step, about 0.9 s).
void FadeInPalette();

}  // namespace driver
