// One frame of the rotozoomer and of the plasma, drawn on an emulated PC.
#include <benchmark/benchmark.h>

#include <vector>

#include "driver/display.h"
#include "driver/video_mode.h"
#include "effects/plasma.h"
#include "effects/rotozoom.h"
#include "platform/machine.h"

namespace {

// RenderRotozoom at the farthest (frame 0) and the closest (frame 64) zoom:
// 63,680 texels fetched and written to the chain-4 screen.
void BM_RenderRotozoom(benchmark::State& state) {
  platform::Machine m;
  platform::MachineScope scope(m);
  driver::SetMode(0x0013);
  std::vector<std::uint8_t> picture(effects::kPictureBytes);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t(i % 20);
  effects::RotoTexture = platform::HeapAlloc(effects::kRotoTextureBytes);
  effects::BuildRotoTexture(effects::RotoTexture, picture.data());
  auto frame = int(state.range(0));
  for (auto _ : state)
    effects::RenderRotozoom(effects::ZoomTable[frame % 128], std::uint8_t(frame));
  platform::HeapFree(effects::RotoTexture, effects::kRotoTextureBytes);
}
BENCHMARK(BM_RenderRotozoom)->Arg(0)->Arg(64)->Unit(benchmark::kMicrosecond);

// PerturbPlasma and DrawPlasmaFrame: the retrace wait (fast-forwarded on the
// virtual clock) and 4,000 cells to the unchained block mode.
void BM_DrawPlasmaFrame(benchmark::State& state) {
  platform::Machine m;
  platform::MachineScope scope(m);
  driver::SetMode(0x0013);
  effects::SetPlasmaMode();
  effects::SetPlasmaPalette();
  for (auto _ : state) {
    effects::PerturbPlasma();
    effects::DrawPlasmaFrame();
  }
}
BENCHMARK(BM_DrawPlasmaFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
