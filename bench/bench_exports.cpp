// The exports' inner loops: a frame into the video encoder's planes, and a
// picture into a PNG, on one core.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "app/io/output.h"
#include "app/io/png_pool.h"
#include "app/record/video_frame.h"

namespace {

// Blocky content like the intro's: runs of colours, rows that repeat.
platform::Frame TestFrame(int width) {
  platform::Frame f;
  f.width = width;
  f.height = width * 5 / 8;
  f.pixels.resize(std::size_t(f.width) * f.height);
  for (int y = 0; y < f.height; ++y) {
    for (int x = 0; x < f.width; ++x) {
      f.pixels[std::size_t(y) * f.width + x] = std::uint8_t((x / 7 + y / 5) * 13 + (x * y) % 3);
    }
  }
  for (int i = 0; i < 256; ++i) f.rgb[std::size_t(i)] = std::uint32_t(i) * 0x030507u & 0xFFFFFFu;
  return f;
}

// A 320x200 or a 640x400 frame (arg 0) at 1600x1200: the lossless video's
// planes (arg 1 = 0) or the playable video's 4:2:0 (arg 1 = 1).
void BM_VideoPicture(benchmark::State& state) {
  platform::Frame f = TestFrame(int(state.range(0)));
  std::vector<std::uint8_t> planes[3] = {std::vector<std::uint8_t>(1600 * 1200),
                                         std::vector<std::uint8_t>(1600 * 1200),
                                         std::vector<std::uint8_t>(1600 * 1200)};
  std::uint8_t* data[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  std::vector<int> columns;
  std::vector<std::uint16_t> scratch;
  for (auto _ : state) {
    if (state.range(1) == 0) {
      const int strides[3] = {1600, 1600, 1600};
      app::ScaleToPlanes(f, 1600, 1200, data, strides, columns);
    } else {
      const int strides[3] = {1600, 800, 800};
      app::ScaleToYuv420(f, 1600, 1200, data, strides, scratch);
    }
    benchmark::DoNotOptimize(planes[0].data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1600 * 1200);
}
BENCHMARK(BM_VideoPicture)
    ->ArgNames({"frame_w", "yuv"})
    ->ArgsProduct({{320, 640}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// One PNG of a frame at 1600x1200 (arg 0 = 1) or at its own size.
void BM_EncodePng(benchmark::State& state) {
  platform::Frame f = TestFrame(320);
  bool scaled = state.range(0);
  app::Image image = scaled ? app::ScaleFrame(f, 1600, 1200) : app::NativeFrame(f);
  std::size_t bytes = 0;
  for (auto _ : state) bytes = app::EncodePng(image, scaled).size();
  state.counters["bytes"] = double(bytes);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePng)->ArgName("scaled")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
