// The emulated PC's hot paths: a clock-polling loop at the music's timer rate
// and the VGA scan-out that runs once per retrace; and the ways of a machine
// back to its start between two fuzz inputs.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "platform/gf1.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/vga.h"

namespace {

platform::FarPtr g_bios_vector;
int g_interrupts = 0;

// At the player's 1 kHz: every interrupt acknowledged, every 55th passed on
// to the BIOS clock handler (which acknowledges it itself).
void CountingHandler() {
  if (++g_interrupts % 55 == 0) {
    platform::CallAsInterrupt(g_bios_vector);
  } else {
    platform::Out8(0x20, 0x20);
  }
}

// 90 virtual seconds of a WaitSeconds-style loop: read the position within
// the BIOS tick and the tick count, until the time is up.
void BM_PollClock90s(benchmark::State& state) {
  for (auto _ : state) {
    platform::Machine m;
    platform::MachineScope scope(m);
    g_bios_vector = platform::DosGetVector(8);
    platform::DosSetVector(8, platform::CodeAddress(&CountingHandler));
    platform::Out8(0x43, 0x36);
    platform::Out8(0x40, 1193 & 0xFF);
    platform::Out8(0x40, 1193 >> 8);
    std::uint32_t start_ticks = platform::BiosData32(platform::kBiosTickCount);
    std::int64_t start_into = platform::ReadTickTiming().clocks_into_tick;
    const std::int64_t goal = platform::FromSeconds(90.0);
    std::int64_t loops = 0;
    for (;;) {
      platform::TickTiming t = platform::ReadTickTiming();
      std::uint32_t ticks = platform::BiosData32(platform::kBiosTickCount);
      std::int64_t clocks = std::int64_t(ticks - start_ticks) * t.clocks_per_tick +
                            std::int64_t(t.clocks_into_tick) - start_into;
      ++loops;
      if (clocks > goal) break;
    }
    state.counters["loops"] = double(loops);
    benchmark::DoNotOptimize(loops);
  }
}
BENCHMARK(BM_PollClock90s)->Unit(benchmark::kMillisecond);

// One mode-13h scan-out (6,300 of them in a run).
void BM_ScanOutMode13h(benchmark::State& state) {
  platform::Machine m;
  platform::MachineScope scope(m);
  platform::Regs r;
  r.ax = 0x0013;
  platform::Int10(r);
  std::vector<std::uint8_t> picture(64000);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t(i * 7);
  platform::WriteBlock(0xA0000, picture.data(), picture.size());
  platform::Frame f;
  for (auto _ : state) {
    m.vga().ScanOut(f);
    benchmark::DoNotOptimize(f.pixels.data());
  }
}
BENCHMARK(BM_ScanOutMode13h)->Unit(benchmark::kMicrosecond);

// 6,300 scan-outs, as a run's worth.
void BM_ScanOutMode13hRun(benchmark::State& state) {
  platform::Machine m;
  platform::MachineScope scope(m);
  platform::Regs r;
  r.ax = 0x0013;
  platform::Int10(r);
  platform::Frame f;
  for (auto _ : state) {
    for (int i = 0; i < 6300; ++i) m.vga().ScanOut(f);
    benchmark::DoNotOptimize(f.pixels.data());
  }
}
BENCHMARK(BM_ScanOutMode13hRun)->Unit(benchmark::kMillisecond);

// A 64,000-byte block write to the chain-4 screen (about 3,000 in a run).
void BM_WriteBlockMode13h(benchmark::State& state) {
  platform::Machine m;
  platform::MachineScope scope(m);
  platform::Regs r;
  r.ax = 0x0013;
  platform::Int10(r);
  std::vector<std::uint8_t> picture(64000, 3);
  for (auto _ : state) platform::WriteBlock(0xA0000, picture.data(), picture.size());
}
BENCHMARK(BM_WriteBlockMode13h)->Unit(benchmark::kMicrosecond);

// A text-mode scan-out (80x25).
void BM_ScanOutText(benchmark::State& state) {
  platform::Machine m;
  platform::MachineScope scope(m);
  platform::DosWrite("Please keep in mind that this is only a test.\r\n");
  platform::Frame f;
  for (auto _ : state) {
    m.vga().ScanOut(f);
    benchmark::DoNotOptimize(f.pixels.data());
  }
}
BENCHMARK(BM_ScanOutText)->Unit(benchmark::kMicrosecond);

// What a module's load changes, about: 14 KB of image and 9 KB of patterns
// in memory, 4 KB of samples in the card's.
void LoadSomething(platform::Machine& m) {
  static const std::vector<std::uint8_t> bytes(14000, 0x5A);
  platform::WriteBlock(0x500, bytes.data(), bytes.size());
  platform::WriteBlock(0x51000, bytes.data(), 9216);
  m.gf1()->WriteMemory(0, bytes.data(), 4096);
}

// A fuzz input's start on a new machine: power-on (with the BIOS's mode set).
void BM_StartPoweredOn(benchmark::State& state) {
  for (auto _ : state) {
    platform::Machine m;
    platform::MachineScope scope(m);
    LoadSomething(m);
  }
}
BENCHMARK(BM_StartPoweredOn)->Unit(benchmark::kMicrosecond);

// On a machine made from the power-on state.
void BM_StartFromState(benchmark::State& state) {
  std::shared_ptr<const platform::MachineState> on = platform::Machine().Save();
  for (auto _ : state) {
    platform::Machine m(on, platform::MachineConfig{});
    platform::MachineScope scope(m);
    LoadSomething(m);
  }
}
BENCHMARK(BM_StartFromState)->Unit(benchmark::kMicrosecond);

// On one machine taken back to the power-on state in place.
void BM_StartRestored(benchmark::State& state) {
  platform::Machine m;
  std::shared_ptr<const platform::MachineState> on = m.Save();
  for (auto _ : state) {
    m.Restore(on);
    platform::MachineScope scope(m);
    LoadSomething(m);
  }
}
BENCHMARK(BM_StartRestored)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
