#include "driver/title.h"

namespace driver {
namespace {

constexpr int kPictureWidth = 160;
constexpr int kPictureRows = 50;
constexpr int kTopRow = 49;  // screen row of the picture's first doubled row
constexpr int kFadeSteps = 64;

}  // namespace

void BlackOutPalette() {
  static constexpr Palette32 kBlack{};
  SetPalette(kBlack.data());
}

void DrawTitlePicture(const std::uint8_t* picture) {
  std::array<std::uint8_t, kPageWidth> line;
  for (int r = 0; r < kPictureRows; ++r) {
    const std::uint8_t* stored = picture + r * kPictureWidth;
    for (int x = 0; x < kPictureWidth; ++x) {
      line[2 * x] = line[2 * x + 1] = stored[kPictureWidth - 1 - x];
    }
    for (int dy = 0; dy < 2; ++dy) {
      std::uint32_t row = kScreen.Linear() + std::uint32_t(kTopRow + 2 * r + dy) * kPageWidth;
      platform::WriteBlock(row, line.data(), line.size());
    }
  }
}

void FadeStep(Palette32& working, int step) {
  const double divisor = double(kFadeSteps + 1 - step);
  for (std::size_t i = 0; i < working.size(); ++i) {
    int t = BasePalette[i], w = working[i];
    if (w < t)
      working[i] = std::uint8_t(w + int(double(t - w) / divisor));  // truncates toward zero
  }
}

void FadeInPalette() {
  Palette32 working{};
  for (int step = 1; step <= kFadeSteps; ++step) {
    FadeStep(working, step);
    SetPalette(working.data());
  }
}

}  // namespace driver
