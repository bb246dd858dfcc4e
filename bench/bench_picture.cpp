// The window's picture scaler: one frame drawn into a window-sized surface,
// as the software path does for every frame it shows.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <vector>

#include "app/io/picture.h"

namespace {

// Draw of a 320x200 or a 640x400 frame (arg 2) into a w x h surface (args
// 0 and 1), in one mode (arg 3: 0 sharp, 2 nearest, 3 crt). Pixels per second are
// output pixels.
void BM_PictureDraw(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1)), fw = int(state.range(2));
  const auto mode = app::ScaleMode(state.range(3));
  platform::Frame f;
  f.width = fw;
  f.height = fw * 5 / 8;
  f.pixels.resize(std::size_t(f.width) * f.height);
  for (std::size_t i = 0; i < f.pixels.size(); ++i) f.pixels[i] = std::uint8_t(i * 7 + i / 13);
  std::array<std::uint32_t, 256> palette;
  for (int i = 0; i < 256; ++i) palette[i] = 0xFF000000u | std::uint32_t(i) * 0x010203u;
  std::vector<std::uint32_t> surface(std::size_t(w) * h);
  app::PictureScaler scaler;
  for (auto _ : state) {
    scaler.Draw(f, palette.data(), surface.data(), std::size_t(w), w, h, mode);
    benchmark::DoNotOptimize(surface.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK(BM_PictureDraw)
    ->ArgNames({"w", "h", "frame_w", "mode"})
    ->ArgsProduct({{1600}, {1200}, {320, 640}, {0, 2, 3}})
    ->ArgsProduct({{1866}, {1400}, {320, 640}, {0, 2, 3}})
    ->ArgsProduct({{1920}, {1440}, {320, 640}, {0, 2, 3}})
    ->ArgsProduct({{800}, {600}, {320, 640}, {0, 2, 3}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
