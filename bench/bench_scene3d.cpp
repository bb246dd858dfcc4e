// One frame of the dot-cloud face and of the closing cube, drawn on an
// emulated PC, and the whole-scene costs on the host.
#include <benchmark/benchmark.h>

#include <vector>

#include "driver/display.h"
#include "driver/video_mode.h"
#include "platform/machine.h"
#include "scene3d/cube.h"
#include "scene3d/face.h"
#include "scene3d/graphics.h"
#include "scene3d/math3d.h"

namespace {

// The 410 dots alone: projection and plotting into a host page.
void BM_DrawFaceDots(benchmark::State& state) {
  scene3d::BuildFaceSineTable();
  std::vector<std::uint8_t> page(64000);
  std::uint8_t k = 0;
  for (auto _ : state) {
    scene3d::DrawFaceDots(scene3d::FacePoints(), {k, k, std::uint8_t(k + 40)}, page.data());
    ++k;
    benchmark::DoNotOptimize(page.data());
  }
}
BENCHMARK(BM_DrawFaceDots)->Unit(benchmark::kMicrosecond);

// A whole face frame: clear, dots, badge, caption, into the FacePage.
void BM_RenderFaceFrame(benchmark::State& state) {
  platform::Machine m;
  platform::MachineScope scope(m);
  scene3d::BuildFaceSineTable();
  const platform::FarPtr page = driver::AllocatePage();
  std::uint8_t k = 0;
  for (auto _ : state) {
    scene3d::RenderFaceFrame({k, k, std::uint8_t(k + 40)}, 1024, 5000, page);
    ++k;
  }
  driver::FreePage(page);
}
BENCHMARK(BM_RenderFaceFrame)->Unit(benchmark::kMicrosecond);

// A cube frame at the largest (scale 254) and the smallest (50, with the
// caption) size: eight turned corners, clear, culling and the triangles.
void BM_CubeFrame(benchmark::State& state) {
  platform::Machine m;
  platform::MachineScope scope(m);
  scene3d::InitRotationTables();
  const platform::FarPtr page = driver::AllocatePage();
  scene3d::TargetPage = page;
  const auto scale = std::uint8_t(state.range(0));
  std::uint8_t angle = 0;
  for (auto _ : state) {
    scene3d::DrawCubeFrame(scene3d::ProjectCube(angle, scale, 160, 100), scale, page);
    ++angle;
  }
  driver::FreePage(page);
}
BENCHMARK(BM_CubeFrame)->Arg(254)->Arg(50)->Unit(benchmark::kMicrosecond);

// The twelve-second face scene (about 841 frames, each copied to the screen
// and scanned out) and the five-second closing scene, offline.
void BM_FaceScene(benchmark::State& state) {
  for (auto _ : state) {
    platform::Machine m;
    platform::MachineScope scope(m);
    driver::SetMode(0x0013);
    scene3d::BuildFaceSineTable();
    driver::FacePage = driver::AllocatePage();
    scene3d::FaceScene();
    driver::FreePage(driver::FacePage);
  }
}
BENCHMARK(BM_FaceScene)->Unit(benchmark::kMillisecond);

void BM_ClosingScene(benchmark::State& state) {
  for (auto _ : state) {
    platform::Machine m;
    platform::MachineScope scope(m);
    scene3d::InitRotationTables();
    scene3d::InitGraphics();
    scene3d::CubeScale = 255;
    scene3d::CubeCentreX = 160;
    scene3d::ClosingScene();
  }
}
BENCHMARK(BM_ClosingScene)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
