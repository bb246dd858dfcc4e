#include "driver/display.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/frame_clock.h"
#include "driver/tests/timer_fixtures.h"
#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"

namespace driver {
namespace {

using testing::DacLog;
using testing::TimerRate;

class Pulse : public ::platform::testing::Mode13hFixture<::testing::TestWithParam<TimerRate>> {
 protected:
  void SetUp() override { testing::StartTimer(GetParam()); }
};

TEST_P(Pulse, LastsSixPointFourSecondsPlusItsColourWrites) {
  platform::Clocks start = machine_.Now();
  PalettePulse();
  double took = platform::ToSeconds(machine_.Now() - start);
  double expected = 6.4 + platform::ToSeconds(32768 * 4 * platform::kIoCost);
  EXPECT_NEAR(took, expected, 0.01 * expected);
  for (int j = 0; j < 256; ++j) {
    EXPECT_EQ(machine_.vga().DacEntry(j), (std::array<std::uint8_t, 3>{0, 0, 0})) << j;
  }
}

TEST_P(Pulse, SendsEveryEntryUpThroughMagentaAndBack) {
  DacLog dac(machine_);
  PalettePulse();
  ASSERT_EQ(dac.writes.size(), 128u * 256u);
  for (int step = 0; step < 128; ++step) {
    int level = step < 64 ? step : 127 - step;  // 0..63, then 63 again down to 0
    for (int j = 0; j < 256; ++j) {
      ASSERT_EQ(dac.writes[std::size_t(step * 256 + j)], (DacLog::Write{j, level, 0, level}))
          << "step " << step << " entry " << j;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, Pulse, ::testing::Values(TimerRate::kBios, TimerRate::kPlayer),
                         driver::testing::RateName);

TEST(SetPalette, SendsEntriesZeroToThirtyOneAtARetrace) {
  platform::Machine machine;
  platform::MachineScope scope(machine);
  platform::testing::SetBiosMode(0x13);
  for (int j = 32; j < 256; ++j) SetColor(std::uint16_t(j), std::uint16_t(j % 64), 1, 2);
  Palette table;
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = std::uint8_t((k * 7 + 3) % 64);
  SetPalette(table.data());
  // The index write and the 96 data bytes began in a vertical retrace.
  EXPECT_TRUE(platform::Vga::InRetrace(machine.Now() - 97 * platform::kIoCost));
  for (int j = 0; j < 32; ++j) {
    EXPECT_EQ(machine.vga().DacEntry(j),
              (std::array<std::uint8_t, 3>{table[3 * j], table[3 * j + 1], table[3 * j + 2]}))
        << j;
  }
  for (int j = 32; j < 256; ++j) {
    EXPECT_EQ(machine.vga().DacEntry(j), (std::array<std::uint8_t, 3>{std::uint8_t(j % 64), 1, 2}))
        << j;
  }
}

TEST(PauseAndClear, HoldsTheScreenHalfASecondThenClears) {
  platform::Machine machine;
  platform::MachineScope scope(machine);
  platform::testing::SetBiosMode(0x13);
  platform::FillBlock(kScreen.Linear(), 15, kPageBytes);
  platform::Clocks start = machine.Now();
  int held = 0, cleared = 0;
  machine.SetFrameSink([&](const platform::Frame& frame, platform::Clocks t) {
    double at = platform::ToSeconds(t - start);
    auto count = [&](std::uint8_t colour) {
      return std::count(frame.pixels.begin(), frame.pixels.end(), colour);
    };
    if (at <= 0.49) {
      EXPECT_EQ(count(15), 64000) << at;
      ++held;
    } else if (at >= 0.51) {
      EXPECT_EQ(count(0), 64000) << at;
      ++cleared;
    }
  });
  PauseAndClear();
  platform::Spin(platform::FromSeconds(0.1));
  machine.SetFrameSink(nullptr);
  EXPECT_GE(held, 34);  // every refresh of the first 0.49 s
  EXPECT_GE(cleared, 1);
}

}  // namespace
}  // namespace driver
