// The resampler from the card's rate (20 voices: 31,027.2 Hz) to the rates a
// host asks for: 60 s of a two-tone source, pushed and rendered in pieces
// of a display refresh as the hosts do.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "platform/gf1.h"
#include "platform/resampler.h"

namespace {

void BM_Resample60s(benchmark::State& state) {
  const int rate = int(state.range(0));
  const int voices = int(state.range(1));
  const std::int64_t slots = platform::Gf1::kVoiceServiceHz;
  const std::size_t frames = std::size_t(60 * slots / voices);
  std::vector<std::int16_t> left(frames), right(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    double t = double(i) * voices / double(slots);
    left[i] =
        std::int16_t(12000 * std::sin(2 * M_PI * 440 * t) + 8000 * std::sin(2 * M_PI * 5000 * t));
    right[i] = std::int16_t(-left[i]);
  }
  const std::size_t piece = std::size_t(slots / voices / 70);
  std::vector<std::int16_t> out;
  for (auto _ : state) {
    platform::Resampler resampler(rate, slots);
    std::size_t total = 0;
    for (std::size_t at = 0; at < frames; at += piece) {
      std::size_t n = std::min(piece, frames - at);
      resampler.Push(&left[at], &right[at], n, std::int64_t(at) * voices, voices);
      out.clear();
      resampler.Render(std::int64_t(at + n) * voices * rate / slots, out);
      total += out.size() / 2;
    }
    benchmark::DoNotOptimize(total);
    state.counters["frames"] = double(total);
  }
  state.SetLabel("60 s of sound");
}
BENCHMARK(BM_Resample60s)
    ->ArgNames({"rate", "voices"})
    ->Args({48000, 20})
    ->Args({44100, 20})
    ->Args({96000, 20})
    ->Args({22050, 20})
    ->Args({8000, 20})
    ->Args({48000, 14})
    ->Args({44100, 14})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
