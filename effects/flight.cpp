#include "effects/flight.h"

#include "assets/assets.h"
#include "driver/caption.h"
#include "driver/display.h"
#include "driver/frame_clock.h"
#include "platform/program_data.h"
#include "scene3d/graphics.h"

namespace effects {

FlightState Flight;
const platform::ProgramData kFlightData{Flight};

namespace {

constexpr int kWidth = driver::kPageWidth;  // 320
constexpr int kRows = driver::kPageHeight;  // 200
constexpr int kFarthestSlice = 40;          // slices 40 (far) .. 0 (near)
constexpr std::uint8_t kClipStart = 241;    // below any row a slice ends on
constexpr std::uint16_t kCameraColumn = 130;
constexpr std::uint16_t kRowsPerFrame = 4;
constexpr std::int32_t kTitleFrom = 3600, kTitleUntil = 18000;  // TickCount window of the title
constexpr std::int32_t kFlightTicks = 11700;

// Where the 16-bit offsets of TargetPage's segment land: conventional
// memory through one host pointer, anything else (the screen) by the bus.
class Target {
 public:
  Target()
      : base_(std::uint32_t(scene3d::TargetPage.segment) << 4),
        ram_(driver::SegmentInRam(scene3d::TargetPage)) {}
  // Rows first..last (inclusive) of `column` := colour.
  void FillColumn(int column, int first, int last, std::uint8_t colour) const {
    if (ram_) {
      for (std::uint8_t* p = ram_ + first * kWidth + column; first <= last; ++first, p += kWidth) {
        *p = colour;
      }
    } else {
      for (; first <= last; ++first) {
        platform::Poke8((base_ + std::uint32_t(first * kWidth + column)) & 0xFFFFFu, colour);
      }
    }
  }

 private:
  std::uint32_t base_;
  std::uint8_t* ram_ = nullptr;
};

// DAC entries 161 down to 32, bright at the low numbers: entry 162 - n gets
// (n div 2 + 4, n div 6, n div 4 + 2). Red reaches 64..69 in entries 32..42:
// sent as computed, the DAC keeps the low six bits (0..5).
void LoadFlightRamp() {
  for (int n = 1; n <= 130; ++n) {
    driver::SetColor(std::uint16_t(162 - n), std::uint16_t(n / 2 + 4), std::uint16_t(n / 6),
                     std::uint16_t(n / 4 + 2));
  }
}

}  // namespace

void RenderLandscape(platform::FarPtr map, std::uint16_t x, std::uint16_t z, std::uint16_t h) {
  // ColumnClip: per screen column the row where the farther slice ended.
  // It starts below every row a slice can end on, so the farthest slice only
  // sets the clip for the next one.
  platform::FarPtr clip_block = platform::HeapAlloc(kWidth);
  std::uint8_t* clip = platform::RamPtr(clip_block, kWidth);
  for (int i = 0; i < kWidth; ++i) clip[i] = kClipStart;

  const std::uint8_t* heights = platform::RamPtr(map, driver::kPageBytes);
  Target target;
  for (int n = kFarthestSlice; n >= 0; --n) {
    int base = 199 - n + (25600 / (n + 1)) / 512 + (2 * h) / (n + 1);
    std::uint16_t u = std::uint16_t(x * 256 - n * 128 - 5120);    // 8.8 map column
    std::uint16_t step = std::uint16_t((n * 256 + 10240) / 320);  // 32 near .. 64 far
    int scale = 384 - 2 * n;
    const std::uint8_t* row = heights + ((n + z) % kRows) * kWidth;
    for (int i = 0; i < kWidth; ++i) {
      int height = row[u >> 8];
      int end = base - (height * scale) / 256;
      if (end > kRows - 1) end = kRows - 1;
      if (clip[i] < end) target.FillColumn(i, clip[i], end, std::uint8_t(32 + 2 * n + height));
      u = std::uint16_t(u + step);
      clip[i] = std::uint8_t(end);
    }
  }
  platform::HeapFree(clip_block, kWidth);
}

void FlyOverTerrain(bool resume) {
  FlightState& f = Flight;
  if (!resume) {
    LoadFlightRamp();

    // HeightMap: the terrain with every height halved (0..64).
    f.height_map = driver::AllocatePage();
    platform::CopyBlock(driver::WorkPage.Linear(), f.height_map.Linear(), driver::kPageBytes);
    std::uint8_t* heights = platform::RamPtr(f.height_map, driver::kPageBytes);
    for (std::uint32_t k = 0; k < driver::kPageBytes; ++k)
      heights[k] = std::uint8_t(heights[k] / 2);

    f.frame = driver::AllocatePage();
    scene3d::TargetPage = f.frame;

    f.z = 199;
  }
  const std::uint8_t* heights = platform::RamPtr(f.height_map, driver::kPageBytes);
  for (;;) {
    scene3d::ClearBytes(f.frame, std::uint16_t(driver::kPageBytes));
    RenderLandscape(f.height_map, kCameraColumn, f.z, heights[f.z * kWidth + kCameraColumn]);
    // The badge slides in at the top left, its rightmost columns first.
    driver::BlitStrip(assets::kBadgePicture, f.frame, std::uint16_t(driver::ScrollPos / 16), 0);
    std::int32_t ticks = driver::TickCount;
    if (ticks > kTitleFrom && ticks < kTitleUntil) {
      // The timer handler types the title and fades its colour, entry 30.
      driver::DrawCaption(driver::TitleText.data(), 65, 20, driver::CaptionColour, f.frame);
    }
    scene3d::CopyBytes(f.frame, driver::kScreen, std::uint16_t(driver::kPageBytes));
    f.z = std::uint16_t((f.z + kRowsPerFrame) % kRows);
    platform::EndFrame();  // rendered as fast as the processor allows
    if (driver::TickCount > kFlightTicks) break;
    // The next frame can be a resumed run's first.
    platform::AnnounceResumePoint();
  }

  driver::FreePage(f.height_map);
  driver::FreePage(f.frame);
}

}  // namespace effects
