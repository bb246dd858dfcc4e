#include "scene3d/face.h"

#include <cmath>
#include <numbers>

#include "assets/assets.h"
#include "driver/caption.h"
#include "driver/display.h"
#include "driver/frame_clock.h"
#include "platform/program_data.h"

namespace scene3d {

std::array<std::int16_t, 256> FaceSineTable;
FaceAngles FaceTurn;
const platform::ProgramData kFaceData{FaceSineTable, FaceTurn};

namespace {

constexpr std::int32_t kCentreX = 160, kCentreY = 100;  // projection centre, columns and rows
constexpr std::int32_t kViewerDistance = 400;
constexpr double kSceneSeconds = 12.0;
constexpr std::uint16_t kBadgeRow = 135;                  // the badge covers rows 135..198
constexpr std::uint16_t kCaptionX = 72, kCaptionY = 165;  // columns 72..279, rows 165..179
constexpr std::uint16_t kCaptionColour = 60;
constexpr std::int32_t kCaptionFrom = 3600, kCaptionUntil = 18000;  // TickCount, both excluded

}  // namespace

void BuildFaceSineTable() {
  for (int i = 0; i < 256; ++i) {
    FaceSineTable[i] = std::int16_t(std::nearbyint(128 * std::sin(i * std::numbers::pi / 128)));
  }
}

void LoadFaceRamp() {
  for (int c = 0; c <= 254; ++c) {
    driver::SetColor(std::uint16_t(255 - c), std::uint16_t(c / 4), std::uint16_t(c / 8),
                     std::uint16_t(c / 5));
  }
}

std::int16_t FaceSin(std::uint8_t angle) { return FaceSineTable[angle]; }

// Three quarters of a turn on, wrapped at 255: one entry past a - 64 for
// angles from 63 up.
std::int16_t FaceCos(std::uint8_t angle) { return FaceSineTable[(angle + 192) % 255]; }

const std::array<FacePoint, kFacePointCount>& FacePoints() {
  static const std::array<FacePoint, kFacePointCount> points = [] {
    static_assert(assets::kFacePointsBytes == 6 * kFacePointCount);
    std::array<FacePoint, kFacePointCount> p{};
    auto word = [](std::size_t at) {
      return std::int16_t(assets::kFacePoints[at] | assets::kFacePoints[at + 1] << 8);
    };
    for (std::size_t i = 0; i < p.size(); ++i) {
      p[i] = {word(6 * i), word(6 * i + 2), word(6 * i + 4)};
    }
    return p;
  }();
  return points;
}

FaceDot ProjectFacePoint(const FacePoint& p, const FaceAngles& angles) {
  const std::int32_t ca = FaceCos(angles.a), sa = FaceSin(angles.a);
  const std::int32_t cb = FaceCos(angles.b), sb = FaceSin(angles.b);
  const std::int32_t cc = FaceCos(angles.c), sc = FaceSin(angles.c);
  // The first turn is formed in 16 bits (no wrap for coordinates in
  // -127..127); everything after it in 32 bits. Division truncates.
  const std::int32_t x1 = std::int16_t(cb * p.x - sb * p.z) / 128;
  const std::int32_t z1 = std::int16_t(sb * p.x + cb * p.z) / 128;
  const std::int32_t y1 = (cc * p.y - sc * x1) / 128;
  const std::int32_t x2 = (cc * x1 + sc * p.y) / 128;
  const std::int32_t y2 = (ca * y1 + sa * z1) / 128;
  const std::int32_t z2 = ca / 3 + (ca * z1 - sa * y1) / 128;  // the cloud swings in depth with A
  const std::int32_t sx = kCentreX + sa / 2 + kViewerDistance * x2 / (kViewerDistance - z2);
  const std::int32_t sy = kCentreY + kViewerDistance * y2 / (kViewerDistance - z2);
  return {sx, sy, std::uint8_t(128 - z2 / 2)};  // nearer (larger z2) is brighter
}

void DrawFaceDots(std::span<const FacePoint> points, const FaceAngles& angles, std::uint8_t* page) {
  for (const FacePoint& p : points) {
    const FaceDot d = ProjectFacePoint(p, angles);
    if (d.sx > 0 && d.sx < driver::kPageWidth - 1 && d.sy > 0 && d.sy < driver::kPageHeight - 1) {
      page[d.sy * driver::kPageWidth + d.sx] = d.colour;
    }
  }
}

std::uint8_t FaceStep(double seconds) {
  return std::uint8_t(std::int32_t(std::nearbyint(seconds / 3 + 1)));
}

void RenderFaceFrame(const FaceAngles& angles, std::uint16_t scroll_pos, std::int32_t tick_count,
                     platform::FarPtr page) {
  driver::ClearPage(page);
  DrawFaceDots(FacePoints(), angles, platform::RamPtr(page, driver::kPageBytes));
  driver::BlitStrip(assets::kBadgePicture, page, std::uint16_t(scroll_pos / 16), kBadgeRow);
  if (tick_count > kCaptionFrom && tick_count < kCaptionUntil) {
    driver::DrawCaption(driver::kCaption<"FACELESS@FACE">, kCaptionX, kCaptionY, kCaptionColour,
                        page);
  }
}

void FaceScene(bool resume) {
  FaceAngles& angles = FaceTurn;
  if (!resume) {
    angles = FaceAngles{};  // A = 0, B = 0, C = 40
    driver::MarkTime();
  }
  for (;;) {
    // Each step from its own reading of the clock, in the order A, B, C:
    // the spin speeds up with time, measured per frame.
    const std::uint8_t step_a = FaceStep(driver::ElapsedSeconds());
    const std::uint8_t step_b = FaceStep(driver::ElapsedSeconds());
    const std::uint8_t step_c = FaceStep(driver::ElapsedSeconds());
    // The timer handler moves both at any time; one reading each a frame.
    const std::uint16_t scroll_pos = driver::ScrollPos;
    const std::int32_t tick_count = driver::TickCount;
    RenderFaceFrame(angles, scroll_pos, tick_count, driver::FacePage);
    angles.a = std::uint8_t(angles.a + step_a);
    angles.b = std::uint8_t(angles.b + step_b);
    angles.c = std::uint8_t(angles.c + step_c);
    driver::CopyPage(driver::FacePage, driver::kScreen);
    platform::EndFrame();
    // The frame that crosses twelve seconds is still shown, and is the last.
    if (driver::ElapsedSeconds() >= kSceneSeconds) return;
    // The next frame can be a resumed run's first.
    platform::AnnounceResumePoint();
  }
}

}  // namespace scene3d
