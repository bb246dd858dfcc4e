#include "scene3d/cube.h"

#include <cmath>

#include "driver/caption.h"
#include "driver/display.h"
#include "driver/frame_clock.h"
#include "driver/video_mode.h"
#include "platform/program_data.h"
#include "scene3d/graphics.h"
#include "scene3d/math3d.h"

namespace scene3d {

const std::array<CubeVertex, 8> CubeVertices = {{
    {10, 10, 10},     // 1
    {-10, 10, 10},    // 2
    {-10, -10, 10},   // 3
    {10, -10, 10},    // 4
    {10, 10, -10},    // 5
    {-10, 10, -10},   // 6
    {-10, -10, -10},  // 7
    {10, -10, -10},   // 8
}};

const std::array<std::array<std::uint16_t, 3>, 12> CubeFaces = {{
    {1, 2, 6},
    {1, 6, 5},  // y = 10
    {2, 3, 7},
    {2, 7, 6},  // x = -10
    {3, 4, 8},
    {3, 8, 7},  // y = -10
    {4, 1, 5},
    {4, 5, 8},  // x = 10
    {3, 2, 1},
    {3, 1, 4},  // z = 10
    {5, 6, 7},
    {5, 7, 8},  // z = -10
}};

std::uint8_t CubeScale = 255;
std::uint8_t CubeCentreX = 160;
std::uint8_t CubeCentreY = 100;
const platform::ProgramData kCubeData{CubeScale, CubeCentreX, CubeCentreY};

const std::array<Rgb6, 32> CubeRamp = [] {
  std::array<Rgb6, 32> ramp{};
  for (int i = 1; i <= 31; ++i) {
    ramp[std::size_t(i)] = {std::uint8_t(64 - 2 * i), 0, std::uint8_t(32 - i)};
  }
  return ramp;
}();

namespace {

constexpr std::uint8_t kSmallestScale = 50;
constexpr std::uint8_t kCaptionScale = 52;                // the caption shows from this scale down
constexpr std::uint16_t kCaptionX = 100, kCaptionY = 90;  // columns 100..211, rows 90..104
constexpr std::uint16_t kCaptionColour = 255;
constexpr double kViewerDepth = 60;    // added to the turned z
constexpr double kShadeDivisor = 1.2;  // shade = z / 1.2 + 15
constexpr std::int16_t kShadeMiddle = 15;
constexpr double kRowAspect = 0.8333;  // rows are taller than columns are wide
constexpr double kSceneSeconds = 5.0;

// Round to nearest, ties to even (the default rounding mode).
std::int16_t Round(double v) { return std::int16_t(std::nearbyint(v)); }

}  // namespace

void StepCubeZoom() {
  if (CubeScale > kSmallestScale) --CubeScale;
  if (CubeScale % 2 == 1) --CubeCentreX;
}

CubeProjection ProjectCube(std::uint8_t angle, std::uint8_t scale, std::uint8_t centre_x,
                           std::uint8_t centre_y) {
  CubeProjection p{};
  for (std::size_t v = 0; v < CubeVertices.size(); ++v) {
    double x = CubeVertices[v].x, y = CubeVertices[v].y, z = CubeVertices[v].z;
    RotatePoint(x, y, z, angle, angle, angle);
    p.shade[v] = std::int16_t(Round(z / kShadeDivisor) + kShadeMiddle);
    const double zd = z + kViewerDepth;
    p.sx[v] = std::int16_t(Round(x * scale / zd) + centre_x);
    p.sy[v] = std::int16_t(Round(y * scale * kRowAspect / zd) + centre_y);
  }
  return p;
}

std::vector<int> VisibleCubeTriangles(const CubeProjection& p) {
  std::vector<int> visible;
  for (std::size_t t = 0; t < CubeFaces.size(); ++t) {
    const std::size_t a = CubeFaces[t][0] - 1u, b = CubeFaces[t][1] - 1u, c = CubeFaces[t][2] - 1u;
    if (!IsBackFace(p.sx[a], p.sy[a], p.sx[b], p.sy[b], p.sx[c], p.sy[c])) {
      visible.push_back(int(t) + 1);
    }
  }
  return visible;
}

void DrawCubeFrame(const CubeProjection& p, std::uint8_t scale, platform::FarPtr page) {
  driver::ClearPage(page);
  // Under the triangles: the cube covers the caption where they meet.
  if (scale <= kCaptionScale) {
    driver::DrawCaption(driver::kCaption<"THE@END">, kCaptionX, kCaptionY, kCaptionColour, page);
  }
  // No depth sort: culling alone hides the far faces of the convex cube.
  for (int t : VisibleCubeTriangles(p)) {
    const auto& corners = CubeFaces[std::size_t(t - 1)];
    const std::size_t a = corners[0] - 1u, b = corners[1] - 1u, c = corners[2] - 1u;
    auto u = [](std::int16_t v) { return std::uint16_t(v); };
    FillTriangle(u(p.sx[a]), u(p.sy[a]), u(p.shade[a]), u(p.sx[b]), u(p.sy[b]), u(p.shade[b]),
                 u(p.sx[c]), u(p.sy[c]), u(p.shade[c]));
  }
}

bool CubeSceneOver(double elapsed_seconds) { return elapsed_seconds > kSceneSeconds; }

void CubeScene() {
  // The caption's colour: red 64 shows as 0 in the 6-bit DAC, a dark blue.
  driver::SetColor(255, 64, 0, 32);
  std::uint8_t angle = 0;  // a1 = a2 = a3
  const platform::FarPtr page = driver::AllocatePage();
  TargetPage = page;
  driver::MarkTime();
  for (;;) {
    StepCubeZoom();
    DrawCubeFrame(ProjectCube(angle, CubeScale, CubeCentreX, CubeCentreY), CubeScale, page);
    driver::CopyPage(page, driver::kScreen);
    angle = std::uint8_t(angle + 1);
    platform::EndFrame();
    if (CubeSceneOver(driver::ElapsedSeconds())) break;
  }
  driver::FreePage(page);  // TargetPage still points at it; nothing draws after this scene
}

void ClosingScene() {
  driver::SetMode(0x0013);
  // Loaded at once, not faded.
  for (std::uint16_t i = 1; i <= 31; ++i) {
    driver::SetColor(i, CubeRamp[i].red, CubeRamp[i].green, CubeRamp[i].blue);
  }
  CubeScene();
  driver::SetMode(driver::StartupMode);
}

}  // namespace scene3d
