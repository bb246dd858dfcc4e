// The emulated GF1: 300 s of four voices with a player's register traffic
// (50 ticks a second, every voice retuned and re-ramped on every tick, a
// note restart every sixth tick), the output pulled at every display
// refresh as the headless host does.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/gf1.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/resampler.h"

namespace {

constexpr std::uint16_t B = 0x220;

void W8(std::uint8_t reg, std::uint8_t value) {
  platform::Out8(B + 0x103, reg);
  platform::Out8(B + 0x105, value);
}
void W16(std::uint8_t reg, std::uint16_t value) {
  platform::Out8(B + 0x103, reg);
  platform::Out16(B + 0x104, value);
}
void WriteAddress(std::uint8_t high, std::uint8_t low, std::uint32_t a) {
  W16(high, std::uint16_t(a >> 7));
  W16(low, std::uint16_t((a & 0x7F) << 9));
}

void BM_Gf1FourVoices300s(benchmark::State& state) {
  for (auto _ : state) {
    platform::Machine m;
    platform::MachineScope scope(m);
    platform::CardSound sound(*m.gf1(), 48000);
    std::vector<std::int16_t> out;
    std::size_t frames = 0;
    sound.RenderUntil(m.Now(), out);
    platform::Out8(B, 3);
    W8(0x4C, 0);
    W8(0x4C, 1);
    W8(0x0E, 0xD3);
    W8(0x4C, 3);
    platform::Out8(B, 0);
    for (std::uint32_t a = 0; a < 4096; ++a) {
      W16(0x43, std::uint16_t(a));
      W8(0x44, 0);
      platform::Out8(B + 0x107, std::uint8_t((a * 97) ^ (a >> 3)));
    }
    const platform::Clocks tick = platform::FromSeconds(0.02);
    const platform::Clocks refresh = platform::FromSeconds(1 / 70.086);
    platform::Clocks next_pull = m.Now() + refresh;
    for (int t = 0; t < 300 * 50; ++t) {
      for (int v = 0; v < 4; ++v) {
        platform::Out8(B + 0x102, std::uint8_t(v));
        if (t % 6 == v) {
          W8(0x00, 3);
          WriteAddress(0x0A, 0x0B, std::uint32_t(v * 1000));
          WriteAddress(0x02, 0x03, std::uint32_t(v * 1000 + 200));
          WriteAddress(0x04, 0x05, std::uint32_t(v * 1000 + 900));
          W8(0x00, 8);
        }
        W8(0x0D, 3);
        W8(0x07, 0x4E);
        W8(0x08, std::uint8_t(0xC0 + (t + v) % 32));
        W8(0x0D, (t & 1) ? 0x40 : 0x00);
        W16(0x01, std::uint16_t(200 + (t * 7 + v * 100) % 800));
      }
      platform::Clocks until = m.Now() + tick;
      while (next_pull <= until) {
        platform::Spin(next_pull - m.Now());
        out.clear();
        sound.RenderUntil(m.Now(), out);
        frames += out.size() / 2;
        next_pull += refresh;
      }
      platform::Spin(until - m.Now());
    }
    benchmark::DoNotOptimize(frames);
    state.counters["frames"] = double(frames);
  }
  state.SetLabel("300 s of audio");
}
BENCHMARK(BM_Gf1FourVoices300s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
