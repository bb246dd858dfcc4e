// The dot-cloud face: a stored cloud of 410 points turning about three axes
// with its own 8-bit angles and integer sine table, projected in perspective
// and drawn as single dots shaded by depth, under the sliding badge and the
// caption "FACELESS@FACE".
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "platform/pc.h"

namespace scene3d {

// FaceSineTable[i] = 128 * sin(i * pi / 128), rounded to nearest: 0, 128,
// 0, -128 at 0, 64, 128, 192; 256 units a turn.
extern std::array<std::int16_t, 256> FaceSineTable;
void BuildFaceSineTable();

// FaceRamp straight to the DAC: entry 255 - c := (c / 4, c / 8, c / 5) for
// c = 0..254, so entry 255 is black and lower entries are brighter. Entry 0
// is not written.
void LoadFaceRamp();

// Sine of an 8-bit angle, and the entry three quarters of a turn on (about
// -128 * cos). FaceCos wraps modulo 255, not 256: angles 0..62 read entries
// 192..254, angles 63..255 read entries 0..192, and entry 255 is never read.
std::int16_t FaceSin(std::uint8_t angle);
std::int16_t FaceCos(std::uint8_t angle);

// One stored point; every coordinate within -127..127 (the first turn is
// formed in 16 bits).
struct FacePoint {
  std::int16_t x, y, z;
  friend bool operator==(const FacePoint&, const FacePoint&) = default;
};
inline constexpr int kFacePointCount = 410;

// The stored cloud (assets kFacePoints: 410 records of x, y, z as signed
// 16-bit little-endian values), decoded.
const std::array<FacePoint, kFacePointCount>& FacePoints();

// The scene's turn of the cloud: 8-bit angles, 256 units a turn.
struct FaceAngles {
  std::uint8_t a = 0;   // y-z plane, also swings the cloud in depth and sideways
  std::uint8_t b = 0;   // x-z plane
  std::uint8_t c = 40;  // x-y plane
};

// Where one point lands: screen column and row and its colour index. For
// coordinates within -127..127 the depth stays below 263, so the
// perspective divisor 400 - depth is never 0.
struct FaceDot {
  std::int32_t sx, sy;
  std::uint8_t colour;
};
FaceDot ProjectFacePoint(const FacePoint& p, const FaceAngles& angles);

// Draws the dots of `points` at `angles` into a 320 x 200 page (not cleared
// first), in table order, with no depth test; dots that land in column 0 or
// 319 or row 0 or 199 or beyond are skipped.
void DrawFaceDots(std::span<const FacePoint> points, const FaceAngles& angles, std::uint8_t* page);

// The per-frame angle step at `seconds` into the scene: seconds / 3 + 1,
// rounded to nearest (ties to even), as an 8-bit value; 1 at the start,
// 5 near the end.
std::uint8_t FaceStep(double seconds);

// One whole frame into `page` (FacePage in the scene): cleared, the dots at
// `angles`, then the badge ScrollPos / 16 columns wide at row 135 and, while
// 3600 < tick_count < 18000, the caption "FACELESS@FACE" at (72, 165) in
// colour 60, both over the dots.
void RenderFaceFrame(const FaceAngles& angles, std::uint16_t scroll_pos, std::int32_t tick_count,
                     platform::FarPtr page);

// The cloud's turn from frame to frame, while the scene runs.
extern FaceAngles FaceTurn;

// Twelve seconds of the turning face on the screen, by the elapsed-time
// clock. Expects FacePage allocated, FaceSineTable built, the palette loaded
// (BasePalette over FaceRamp) and FaceTimerHandler installed. Between two
// frames the scene's state is all the program's data (FaceTurn, the frame
// clock's mark): each frame ends with a resume point
// (platform::AnnounceResumePoint), and `resume` goes on at the next frame of
// a scene whose machine was saved there.
void FaceScene(bool resume = false);

}  // namespace scene3d
