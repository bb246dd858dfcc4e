#include "driver/title.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"

namespace driver {
namespace {

class TitleTest : public ::platform::testing::Mode13hFixture<> {
 protected:
  std::vector<std::uint8_t> Screen() const {
    std::vector<std::uint8_t> bytes(kPageBytes);
    platform::ReadBlock(kScreen.Linear(), bytes.data(), bytes.size());
    return bytes;
  }

  Palette32 Dac() {
    Palette32 p;
    for (int i = 0; i < 32; ++i) {
      auto e = machine_.vga().DacEntry(i);
      for (int c = 0; c < 3; ++c) p[3 * i + c] = e[c];
    }
    return p;
  }
};

// W after step s of the fade: a component of final value v is
// max(0, v - 64 + s), rising one level a step from step 65 - v.
Palette32 FadeAfter(int step) {
  Palette32 p;
  for (int i = 0; i < 96; ++i) p[i] = std::uint8_t(std::max(0, BasePalette[i] - 64 + step));
  return p;
}

TEST_F(TitleTest, DoublesTheMirroredRowsIntoTheMiddleBand) {
  // A picture whose every stored byte differs from its row neighbours.
  std::vector<std::uint8_t> picture(160 * 50);
  for (int r = 0; r < 50; ++r) {
    for (int k = 0; k < 160; ++k) picture[r * 160 + k] = std::uint8_t(1 + (k * 3 + r * 11) % 250);
  }
  DrawTitlePicture(picture.data());
  std::vector<std::uint8_t> screen = Screen();
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      int want = 0;
      if (y >= 49 && y <= 148) want = picture[((y - 49) / 2) * 160 + 159 - x / 2];
      ASSERT_EQ(screen[y * 320 + x], want) << x << "," << y;
    }
  }
}

TEST_F(TitleTest, StoredTitleFillsTheBandAndLeavesTheRestBlack) {
  DrawTitlePicture(assets::kTitlePicture);
  std::vector<std::uint8_t> screen = Screen();
  int lit_in_band = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (y < 49 || y > 148) {
        ASSERT_EQ(screen[y * 320 + x], 0) << x << "," << y;
      } else {
        lit_in_band += screen[y * 320 + x] != 0;
      }
    }
  }
  EXPECT_GT(lit_in_band, 320 * 100 / 4);
}

TEST_F(TitleTest, BlackOutPaletteClearsEntriesZeroToThirtyOne) {
  platform::Out8(0x3C8, 32);  // DAC entry 32 := (1, 2, 3)
  for (std::uint8_t v : {1, 2, 3}) platform::Out8(0x3C9, v);
  BlackOutPalette();
  EXPECT_EQ(Dac(), Palette32{});
  EXPECT_EQ(machine_.vga().DacEntry(32), (std::array<std::uint8_t, 3>{1, 2, 3}));
}

TEST(FadeStep, MovesEachComponentOneLevelAStepOnceItStarts) {
  std::vector<Palette32> after(65);  // after[s]: W after step s; after[0] is black
  for (int s = 1; s <= 64; ++s) {
    after[s] = after[s - 1];
    FadeStep(after[s], s);
    ASSERT_EQ(after[s], FadeAfter(s)) << "step " << s;
  }
  // On BasePalette's own components: entry 31's red is 63, entry 1's green is 1.
  EXPECT_EQ(after[1][3 * 31], 0);
  EXPECT_EQ(after[2][3 * 31], 1);
  EXPECT_EQ(after[63][3 * 1 + 1], 0);
  EXPECT_EQ(after[64][3 * 1 + 1], 1);
  EXPECT_TRUE(std::equal(after[64].begin(), after[64].end(), BasePalette.begin()));
}

// Through the DAC: each of the 64 steps goes out with SetPalette after its
// own retrace, so the frame scanned out at each retrace shows the step before.
TEST_F(TitleTest, FadeInPaletteSendsEveryStepAfterARetrace) {
  BlackOutPalette();
  std::vector<Palette32> seen;
  machine_.SetFrameSink([&](const platform::Frame&, platform::Clocks) { seen.push_back(Dac()); });
  FadeInPalette();
  machine_.SetFrameSink(nullptr);
  ASSERT_EQ(seen.size(), 64u);
  for (int s = 0; s < 64; ++s) EXPECT_EQ(seen[s], FadeAfter(s)) << "frame " << s;
  Palette32 base;
  std::copy_n(BasePalette.begin(), 96, base.begin());
  EXPECT_EQ(Dac(), base);
}

}  // namespace
}  // namespace driver
