#include "effects/backdrop.h"

#include <cmath>
#include <cstdint>

#include "driver/display.h"
#include "effects/machine_speed.h"

namespace effects {

namespace {

// The view: a square from -1.5 to +1.5 on both axes stretched over the page;
// the real part grows to the right, the imaginary part upwards.
constexpr double kCReal = 0.3;
constexpr double kCImag = -0.5;
constexpr double kHalfWidth = 3.0;  // divides the last column (319) and row (199)
constexpr double kLeft = -1.5;
constexpr double kTop = 1.5;
constexpr double kEscapeRadiusSquared = 4.0;
constexpr int kIterationLimit = 64;  // reaching it means "did not escape"
constexpr double kRampDivisor = 1.306122449;

// Coprocessor cycles: one escape-time iteration (five multiplies, four
// additions, the compare and the stores), and the per-pixel rest (the row's
// division, the store, the loops).
constexpr double kCyclesPerIteration = 180;
constexpr double kCyclesPerPixel = 110;

// 1..63: the iteration after which (x, y) left the radius; 0: it did not
// within 63. The start point itself is never tested. `iterations` counts
// the iterations computed.
std::uint8_t EscapeTime(double x, double y, std::uint32_t& iterations) {
  int n = 0;
  for (;;) {
    double xn = x * x - y * y + kCReal;
    double yn = 2.0 * x * y + kCImag;
    x = xn;
    y = yn;
    ++n;
    ++iterations;
    if (n == kIterationLimit) return 0;
    if (xn * xn + yn * yn > kEscapeRadiusSquared) return std::uint8_t(n);
  }
}

}  // namespace

void DrawFractalBackdrop() {
  std::uint8_t* page = platform::RamPtr(driver::WorkPage, driver::kPageBytes);
  std::uint32_t iterations = 0;
  for (int i = 0; i < driver::kPageWidth; ++i) {
    double x = i / ((driver::kPageWidth - 1) / kHalfWidth) + kLeft;
    for (int j = 0; j < driver::kPageHeight; ++j) {
      double y = kTop - j / ((driver::kPageHeight - 1) / kHalfWidth);
      page[j * driver::kPageWidth + i] = EscapeTime(x, y, iterations);
    }
  }
  // The picture takes its time (about 2.2 s; the title stays up meanwhile).
  SpendCycles(iterations * kCyclesPerIteration + driver::kPageBytes * kCyclesPerPixel);

  // Blue-grey ramp. Entry 64 has blue 64, one above the DAC's 6 bits: it is
  // sent as computed (the DAC shows 0); no pixel of the picture uses it.
  for (int n = 1; n <= 64; ++n) {
    int blue = int(std::nearbyint(n / kRampDivisor)) + 15;
    driver::SetColor(std::uint16_t(n), std::uint16_t(n / 3 + 10), std::uint16_t(n / 3 + 15),
                     std::uint16_t(blue));
  }
}

}  // namespace effects
