#include "effects/terrain.h"

#include "driver/display.h"
#include "effects/machine_speed.h"
#include "platform/program_data.h"

namespace effects {

std::uint32_t TerrainRandom = 0;

namespace {

constexpr int kWidth = driver::kPageWidth;       // 320
constexpr std::int32_t kLastRow = 199 * kWidth;  // 63680, row 199 column 0
constexpr std::int32_t kClampLimit = 63481;      // row 198, column 121
constexpr std::uint8_t kCornerHeight = 128;

// Processor cycles: a draw with its two 32-bit multiplies and the height's
// divisions; a subdivision call (corner reads, midpoints, range, the
// recursion); a smoothed cell.
constexpr double kCyclesPerDraw = 150;
constexpr double kCyclesPerCall = 200;
constexpr double kCyclesPerCell = 12;
std::uint32_t Draws = 0, Calls = 0;  // counted for the cost of MakeTerrain
const platform::ProgramData kTerrainData{TerrainRandom, Draws, Calls};

std::uint8_t* Page() { return platform::RamPtr(driver::WorkPage, driver::kPageBytes); }

void Subdivide(std::uint8_t* p, std::uint16_t x1, std::uint16_t y1, std::uint16_t x2,
               std::uint16_t y2) {
  ++Calls;
  if (x2 - x1 < 2 && y2 - y1 < 2) return;
  auto at = [&](std::uint16_t x, std::uint16_t y) -> std::uint8_t& { return p[y * kWidth + x]; };
  // Corners first: in a rectangle one cell wide or high a midpoint can be a
  // corner, and the values read here are used all the same.
  std::uint32_t a = at(x1, y1), b = at(x1, y2), c = at(x2, y1), d = at(x2, y2);
  std::uint16_t mx = std::uint16_t((x1 + x2) / 2);
  std::uint16_t my = std::uint16_t((y1 + y2) / 2);
  std::uint16_t range = std::uint16_t(((x2 - x1) + (y2 - y1)) * 5 / 3);
  // An edge midpoint shared with a neighbour is computed by whichever comes
  // first, unless it came out 0, which still reads as "not computed".
  if (at(mx, y1) == 0) at(mx, y1) = DisplaceHeight(a + c, range, 2);  // top
  if (at(x1, my) == 0) at(x1, my) = DisplaceHeight(a + b, range, 2);  // left
  if (at(x2, my) == 0) at(x2, my) = DisplaceHeight(c + d, range, 2);  // right
  if (at(mx, y2) == 0) at(mx, y2) = DisplaceHeight(b + d, range, 2);  // bottom
  at(mx, my) = DisplaceHeight(a + b + c + d, range, 4);               // centre, always
  Subdivide(p, x1, y1, mx, my);
  Subdivide(p, mx, y1, x2, my);
  Subdivide(p, x1, my, mx, y2);
  Subdivide(p, mx, my, x2, y2);
}

}  // namespace

std::uint16_t TerrainDraw(std::uint16_t n) {
  ++Draws;
  TerrainRandom = TerrainRandom * 134775813u + 1u;
  return std::uint16_t((std::uint64_t(TerrainRandom) * n) >> 32);
}

std::uint8_t DisplaceHeight(std::uint32_t sum, std::uint16_t range, std::uint16_t divisor) {
  std::uint32_t d = TerrainDraw(range);
  return std::uint8_t((sum + range - d) / divisor % 96);
}

std::int32_t ClampIndex(std::int32_t v) {
  if (v < 0) return 0;
  if (v > kClampLimit) return kClampLimit;
  return v;
}

void SubdivideTerrain(std::uint16_t x1, std::uint16_t y1, std::uint16_t x2, std::uint16_t y2) {
  Subdivide(Page(), x1, y1, x2, y2);
}

void SmoothTerrain() {
  std::uint8_t* p = Page();
  // Row 0: the cell above is taken from the clamped index i + 63680, and the
  // left neighbour's index i - 1 is 16-bit, so at i = 0 it is 65535: both
  // clamp to 63481.
  for (std::int32_t i = 0; i < kWidth; ++i) {
    std::int32_t left = std::uint16_t(i - 1);
    p[i] = std::uint8_t(
        (p[ClampIndex(i + kLastRow)] + p[ClampIndex(left)] + p[i + kWidth] + p[i + 1]) / 4);
  }
  // Rows 1..198: at the left and right edges the neighbours k - 1 and k + 1
  // are the adjacent bytes of the page, in the next or previous row.
  for (std::int32_t k = kWidth; k < kLastRow; ++k) {
    p[k] = std::uint8_t((p[k + kWidth] + p[k - kWidth] + p[k - 1] + p[k + 1]) / 4);
  }
  // Row 199: the first term clamps to 63481; the cell "below" is the same
  // column of row 0, already smoothed in this pass.
  for (std::int32_t i = 0; i < kWidth; ++i) {
    p[kLastRow + i] = std::uint8_t(
        (p[ClampIndex(kLastRow + 1 + i)] + p[i] + p[kLastRow - 1 + i] + p[kLastRow - kWidth + i]) /
        4);
  }
}

void MakeTerrain() {
  std::uint8_t* p = Page();
  Draws = Calls = 0;
  p[0] = p[319] = p[kLastRow] = p[63999] = kCornerHeight;
  SubdivideTerrain(0, 0, 319, 199);  // first range 863
  constexpr int kPasses = 4;
  for (int pass = 0; pass < kPasses; ++pass) SmoothTerrain();
  // About 0.4 s, under the backdrop.
  SpendCycles(Draws * kCyclesPerDraw + Calls * kCyclesPerCall +
              kPasses * double(driver::kPageBytes) * kCyclesPerCell);
}

}  // namespace effects
