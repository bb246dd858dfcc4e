// Host cost of the image effects' heavy steps: one frame of the voxel flight
// (clear, landscape, badge, title, copy to the screen), the landscape alone,
// the terrain generation and the Julia-set backdrop.
#include <benchmark/benchmark.h>

#include "assets/assets.h"
#include "driver/caption.h"
#include "driver/display.h"
#include "driver/frame_clock.h"
#include "driver/video_mode.h"
#include "effects/backdrop.h"
#include "effects/flight.h"
#include "effects/terrain.h"
#include "platform/machine.h"
#include "scene3d/graphics.h"

namespace {

// A machine in mode 13h with the intro's terrain in the WorkPage.
struct Setup {
  // Members are built in this order and destroyed in reverse, so the scope ends before the machine
  // it refers to.
  platform::Machine machine;
  platform::MachineScope scope{machine};
  platform::FarPtr map, frame;
  Setup() {
    driver::SetMode(0x0013);
    driver::WorkPage = driver::AllocatePage();
    driver::ClearPage(driver::WorkPage);
    // A fixed start value gives each run the same terrain, and so comparable times.
    effects::TerrainRandom = 0;
    effects::MakeTerrain();
    map = driver::AllocatePage();
    frame = driver::AllocatePage();
    std::uint8_t* m = platform::RamPtr(map, driver::kPageBytes);
    const std::uint8_t* w = platform::RamPtr(driver::WorkPage, driver::kPageBytes);
    // Halving keeps every height in the map at 127 or below, while WorkPage keeps the full values.
    for (std::uint32_t k = 0; k < driver::kPageBytes; ++k) m[k] = std::uint8_t(w[k] / 2);
    scene3d::TargetPage = frame;
  }
  std::uint16_t Height(std::uint16_t z) const {
    // Column 130 is the x the benchmarks pass to RenderLandscape. `z` must stay below 200: row 199
    // gives 199 * 320 + 130 = 63810.
    return platform::RamPtr(map, driver::kPageBytes)[z * 320 + 130];
  }
};

void BM_FlightFrame(benchmark::State& state) {
  // Built before the timed loop, so setting up the terrain is not measured.
  Setup s;
  std::uint16_t z = 199;
  for (auto _ : state) {
    scene3d::ClearBytes(s.frame, 64000);
    effects::RenderLandscape(s.map, 130, z, s.Height(z));
    driver::BlitStrip(assets::kBadgePicture, s.frame, 64, 0);
    driver::DrawCaption(driver::TitleCorrect.data(), 65, 20, 30, s.frame);
    scene3d::CopyBytes(s.frame, driver::kScreen, 64000);
    // Steps through the rows 199, 3, 7 and so on, back to 199 after 50 frames, so the time
    // averages over different views.
    z = std::uint16_t((z + 4) % 200);
  }
}
BENCHMARK(BM_FlightFrame)->Unit(benchmark::kMicrosecond);

void BM_RenderLandscape(benchmark::State& state) {
  Setup s;
  std::uint16_t z = 199;
  for (auto _ : state) {
    effects::RenderLandscape(s.map, 130, z, s.Height(z));
    z = std::uint16_t((z + 4) % 200);
  }
}
BENCHMARK(BM_RenderLandscape)->Unit(benchmark::kMicrosecond);

void BM_MakeTerrain(benchmark::State& state) {
  Setup s;
  for (auto _ : state) {
    // Clearing and resetting are part of the measured time; they make each round start from the
    // same state and do equal work.
    driver::ClearPage(driver::WorkPage);
    effects::TerrainRandom = 0;
    effects::MakeTerrain();
  }
}
BENCHMARK(BM_MakeTerrain)->Unit(benchmark::kMillisecond);

void BM_DrawFractalBackdrop(benchmark::State& state) {
  // Not used by name in the loop, but its constructor sets the mode and the work page, and it must
  // live as long as the loop.
  Setup s;
  for (auto _ : state) effects::DrawFractalBackdrop();
}
BENCHMARK(BM_DrawFractalBackdrop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
