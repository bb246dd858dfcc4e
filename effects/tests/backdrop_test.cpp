#include "effects/backdrop.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "driver/display.h"
#include "platform/machine.h"
#include "platform/testing/dac_log.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"

namespace effects {
namespace {

class Backdrop : public ::platform::testing::MachineFixture<> {
 protected:
  void SetUp() override {
    driver::WorkPage = driver::AllocatePage();
    driver::SetColor(0, 1, 2, 3);
    platform::Clocks start = machine_.Now();
    DrawFractalBackdrop();
    seconds_ = platform::ToSeconds(machine_.Now() - start);
    page_ = platform::RamPtr(driver::WorkPage, driver::kPageBytes);
  }
  int Pixel(int x, int y) const { return page_[y * 320 + x]; }

  platform::testing::DacLog spy_{machine_};
  const std::uint8_t* page_ = nullptr;
  double seconds_ = 0;
};

TEST_F(Backdrop, CornersEscapeAtOnce) {
  // (-1.5, +1.5) and the other corners lie far outside: colour 1 at the least.
  EXPECT_EQ(Pixel(0, 0), 1);
  EXPECT_EQ(Pixel(319, 0), 1);
  EXPECT_EQ(Pixel(0, 199), 1);
  EXPECT_EQ(Pixel(319, 199), 1);
}

TEST_F(Backdrop, TheAttractingCycleNeverEscapes) {
  // The orbit of 0 under z^2 + 0.3 - 0.5i settles on an attracting cycle of
  // period 4; the pixels nearest its points (and 0) stay inside: colour 0.
  struct Point {
    int x, y;
  } inside[] = {{160, 100}, {146, 99}, {193, 133}, {175, 154}, {123, 149}};
  for (const Point& p : inside) EXPECT_EQ(Pixel(p.x, p.y), 0) << p.x << "," << p.y;
}

TEST_F(Backdrop, MatchesAReferenceHistogram) {
  // Counts from an independent double-precision evaluation of the same set.
  // The picture is point-symmetric about the centre, as the set is.
  EXPECT_EQ(std::count(page_, page_ + 64000, 0), 8342);
  EXPECT_EQ(std::count(page_, page_ + 64000, 1), 20726);
  EXPECT_EQ(std::count(page_, page_ + 64000, 63), 8);
  EXPECT_EQ(*std::max_element(page_, page_ + 64000), 63);
  for (int k = 0; k < 64000; ++k) ASSERT_EQ(page_[k], page_[63999 - k]) << k;
}

TEST_F(Backdrop, TakesItsTimeOnTheMachineClock) {
  // 773,934 iterations in the coprocessor: about two seconds of the default
  // machine, while the title stays on the screen.
  EXPECT_GT(seconds_, 1.5);
  EXPECT_LT(seconds_, 3.0);
}

TEST_F(Backdrop, ProgramsTheBlueGreyRamp) {
  struct Entry {
    int n, red, green, blue;
  } ramp[] = {{1, 10, 15, 16},  {2, 10, 15, 17},  {3, 11, 16, 17},  {16, 15, 20, 27},
              {32, 20, 25, 39}, {48, 26, 31, 52}, {63, 31, 36, 63}, {64, 31, 36, 64}};
  const auto sent = spy_.Sent();
  for (const Entry& e : ramp) {
    ASSERT_TRUE(sent.count(e.n)) << e.n;
    EXPECT_EQ(sent.at(e.n), (std::array<int, 3>{e.red, e.green, e.blue})) << e.n;
  }
  // 64 entries, 1..64; entry 0 keeps what it held.
  EXPECT_EQ(sent.size(), 65u);  // the fixture's own write of entry 0 included
  EXPECT_EQ(sent.at(0), (std::array<int, 3>{1, 2, 3}));
  EXPECT_EQ(machine_.vga().DacEntry(0), (std::array<std::uint8_t, 3>{1, 2, 3}));
  // The DAC keeps six bits: entry 64 shows blue 0.
  EXPECT_EQ(machine_.vga().DacEntry(64), (std::array<std::uint8_t, 3>{31, 36, 0}));
}

}  // namespace
}  // namespace effects
