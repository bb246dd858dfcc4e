#include "effects/plasma.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"

namespace effects {
namespace {

// The state at program start.
void ResetPlasma() {
  PlasmaSpeeds = {2, 0, 1, 3};
  PlasmaPhases = {0, 0, 0, 0, 0};
  PlasmaWork = {};
}

TEST(PlasmaTables, WaveAndPalette) {
  EXPECT_EQ(PlasmaWave[0], 64);
  EXPECT_EQ(PlasmaWave[64], 32);
  EXPECT_EQ(PlasmaWave[128], 0);
  EXPECT_EQ(PlasmaWave[32], 55);  // 32 + 22.63
  EXPECT_LE(*std::max_element(PlasmaWave.begin(), PlasmaWave.end()), 64);
  for (int k = 1; k < 256; ++k) EXPECT_EQ(PlasmaWave[k], PlasmaWave[256 - k]) << k;
  struct Entry {
    int index, level;
  } entries[] = {{0, 0},   {1, 1},   {63, 63},  {64, 63}, {65, 62},
                 {127, 0}, {128, 0}, {191, 63}, {255, 0}};
  for (const Entry& e : entries) {
    EXPECT_EQ(PlasmaPalette[3 * e.index], e.level) << e.index;
    EXPECT_EQ(PlasmaPalette[3 * e.index + 1], 0) << e.index;
    EXPECT_EQ(PlasmaPalette[3 * e.index + 2], e.level) << e.index;
  }
}

TEST(PlasmaStep, SpeedsMoveByOneWithinMinusFourToFour) {
  struct Case {
    std::array<std::int8_t, 4> speeds;
    std::uint8_t r;
    std::array<std::int8_t, 4> after;
  } cases[] = {
      {{2, 0, 1, 3}, 0x00, {3, 0, 1, 3}},    // k 0, bit 3 clear: up
      {{2, 0, 1, 3}, 0x0B, {2, 0, 1, 2}},    // k 3, bit 3 set: down
      {{2, 0, 1, 3}, 0xF5, {2, 1, 1, 3}},    // only bits 0, 1 and 3 count
      {{4, 0, 0, 0}, 0x04, {4, 0, 0, 0}},    // 4 stays 4: the step is lost
      {{0, -4, 0, 0}, 0x09, {0, -4, 0, 0}},  // -4 stays -4
      {{0, 0, -4, 0}, 0x02, {0, 0, -3, 0}},
  };
  for (const Case& c : cases) {
    PlasmaSpeeds = c.speeds;
    PlasmaPhases = {10, 10, 10, 10, 0};
    StepPlasma(c.r);
    EXPECT_EQ(PlasmaSpeeds, c.after) << int(c.r);
    EXPECT_EQ(PlasmaPhases.a, std::uint8_t(10 + c.after[0]));
    EXPECT_EQ(PlasmaPhases.b, std::uint8_t(10 - c.after[1]));
    EXPECT_EQ(PlasmaPhases.c, std::uint8_t(10 + c.after[2]));
    EXPECT_EQ(PlasmaPhases.d, std::uint8_t(10 - c.after[3]));
    EXPECT_EQ(PlasmaPhases.e, 255);
  }
}

TEST(PlasmaStep, FirstPerturbFollowsTheStartingSpeeds) {
  ResetPlasma();
  PerturbPlasma();
  const auto& s = PlasmaSpeeds;
  EXPECT_EQ(PlasmaPhases.e, 255);
  EXPECT_EQ(PlasmaPhases.a, std::uint8_t(s[0]));
  EXPECT_EQ(PlasmaPhases.b, std::uint8_t(-s[1]));
  EXPECT_EQ(PlasmaPhases.c, std::uint8_t(s[2]));
  EXPECT_EQ(PlasmaPhases.d, std::uint8_t(-s[3]));
  int moved = 0;
  const std::int8_t start[4] = {2, 0, 1, 3};
  for (int k = 0; k < 4; ++k) moved += std::abs(s[k] - start[k]);
  EXPECT_EQ(moved, 1);
}

TEST(PlasmaStep, RandomBytesLookRandomFrameToFrame) {
  platform::Machine m;
  platform::MachineScope scope(m);
  ResetPlasma();
  platform::testing::SetBiosMode(0x13);
  SetPlasmaMode();
  int per_speed[4] = {}, lowering = 0, repeats = 0;
  std::uint8_t last = 0;
  for (int f = 0; f < 2000; ++f) {
    std::uint8_t r = PlasmaRandomByte();
    ++per_speed[r & 3];
    lowering += (r & 8) != 0;
    repeats += r == last;
    last = r;
    StepPlasma(r);
    DrawPlasmaFrame();
    for (std::int8_t s : PlasmaSpeeds) ASSERT_TRUE(s >= -4 && s <= 4);
  }
  for (int n : per_speed) EXPECT_NEAR(n, 500, 80);
  EXPECT_NEAR(lowering, 1000, 100);
  EXPECT_LT(repeats, 30);
}

TEST(PlasmaScene, ScreenShowsEightyByFiftyBlocksOfTheCellFormula) {
  platform::Machine m;
  platform::MachineScope scope(m);
  ResetPlasma();
  platform::testing::SetBiosMode(0x13);
  RunPlasma(3);
  platform::Frame f;
  m.vga().ScanOut(f);
  ASSERT_EQ(f.width, 320);
  ASSERT_EQ(f.height, 200);
  int wrong = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) wrong += f.pixels[y * 320 + x] != PlasmaCell(x / 4, y / 4);
  }
  EXPECT_EQ(wrong, 0);
  // Through the plasma palette: cell value v shows as (L, 0, L).
  std::uint8_t v = PlasmaCell(0, 0);
  int level = (v % 128) < 64 ? v % 128 : 127 - v % 128;
  auto c = std::uint32_t(platform::Dac6To8(std::uint8_t(level)));
  EXPECT_EQ(f.Rgb(0, 0), c << 16 | c);

  platform::testing::SetBiosMode(0x13);  // the standard registers: linear again
  platform::Poke8(0xA0000 + 5 * 320 + 7, 9);
  m.vga().ScanOut(f);
  EXPECT_EQ(f.pixels[5 * 320 + 7], 9);
  EXPECT_EQ(std::count(f.pixels.begin(), f.pixels.end(), 0), 63999);
}

TEST(PlasmaScene, ThreeHundredFramesTakeThreeHundredRefreshes) {
  platform::Machine m;
  platform::MachineScope scope(m);
  ResetPlasma();
  platform::testing::SetBiosMode(0x13);
  platform::Clocks start = m.Now();
  RunPlasma(300);
  double seconds = platform::ToSeconds(m.Now() - start);
  EXPECT_GT(seconds, 299 / 70.086);
  EXPECT_LT(seconds, 300 / 70.086 + 0.001);
  EXPECT_NEAR(seconds, 4.3, 0.05);
  // Each frame was drawn right after a retrace ended.
  platform::Clocks since =
      m.Now() - platform::Vga::RetraceEnd(platform::Vga::FrameIndexAt(m.Now()));
  EXPECT_GE(since, 0);
  EXPECT_LT(since, 4);
}

}  // namespace
}  // namespace effects
