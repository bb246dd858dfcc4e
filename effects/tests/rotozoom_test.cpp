#include "effects/rotozoom.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "driver/display.h"
#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"

namespace effects {
namespace {

// A picture in which every pixel tells its place: colour 1 + (x + 3y) mod 200.
std::vector<std::uint8_t> TestPicture() {
  std::vector<std::uint8_t> p(kPictureBytes);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 160; ++x) p[y * 160 + x] = std::uint8_t(1 + (x + 3 * y) % 200);
  }
  return p;
}

class Rotozoom : public ::platform::testing::Mode13hFixture<> {
 protected:
  void SetUp() override {
    RotoTexture = platform::HeapAlloc(kRotoTextureBytes);
    BuildRotoTexture(RotoTexture, picture_.data());
    texture_ = platform::RamPtr(RotoTexture, kRotoTextureBytes);
  }
  void TearDown() override { platform::HeapFree(RotoTexture, kRotoTextureBytes); }
  std::vector<std::uint8_t> Screen() {
    std::vector<std::uint8_t> s(64000);
    platform::ReadBlock(0xA0000, s.data(), s.size());
    return s;
  }

  std::vector<std::uint8_t> picture_ = TestPicture();
  std::uint8_t* texture_ = nullptr;
};

TEST(RotoTables, SineAndZoomHoldTheirStoredValues) {
  EXPECT_EQ(RotoSine[0], 0);
  EXPECT_EQ(RotoSine[32], 23170);  // 32768 / sqrt 2
  EXPECT_EQ(RotoSine[64], 32767);
  EXPECT_EQ(RotoSine[128], 0);
  EXPECT_EQ(RotoSine[160], -23170);
  EXPECT_EQ(RotoSine[192], -32766);
  for (int k = 256; k < 320; ++k) EXPECT_EQ(RotoSine[k], RotoSine[k - 256]);
  EXPECT_EQ(ZoomTable[0], 6934);
  EXPECT_EQ(ZoomTable[64], 336);
  EXPECT_EQ(ZoomTable[9], 6618);
  EXPECT_EQ(ZoomTable[127], 6931);
  for (int k = 1; k < 128; ++k) {
    EXPECT_EQ(ZoomTable[k], ZoomTable[128 - k]) << k;
    EXPECT_NEAR(ZoomTable[k], 3635 + 3299 * std::cos(2 * 3.14159265358979 * k / 128), 1.0) << k;
  }
}

TEST(RotoSteps, FramesZeroAndSixtyFour) {
  struct Case {
    int frame;
    RotoSteps want;
  } cases[] = {
      {0, {0, 32767, 3466, 0, 0, 3466, 35264, 2194}},
      {64, {32767, 0, 0, 104, -167, 0, 26720, 57736}},
  };
  for (const Case& c : cases) {
    RotoSteps s = ComputeRotoSteps(ZoomTable[c.frame % 128], std::uint8_t(c.frame % 256));
    EXPECT_EQ(s.sine, c.want.sine) << c.frame;
    EXPECT_EQ(s.cosine, c.want.cosine) << c.frame;
    EXPECT_EQ(s.du_col, c.want.du_col) << c.frame;
    EXPECT_EQ(s.dv_col, c.want.dv_col) << c.frame;
    EXPECT_EQ(s.du_row, c.want.du_row) << c.frame;
    EXPECT_EQ(s.dv_row, c.want.dv_row) << c.frame;
    EXPECT_EQ(s.u_base, c.want.u_base) << c.frame;
    EXPECT_EQ(s.v_base, c.want.v_base) << c.frame;
  }
  // The negated upper half, not the upper half of the negated product:
  // Z S = 3635 x 23170 = 1285.1 x 65536 gives -1285, not -1286.
  RotoSteps s = ComputeRotoSteps(ZoomTable[32], 32);
  EXPECT_EQ(s.du_row, -1285);
}

TEST_F(Rotozoom, TextureHoldsThePictureUpsideDownAndBlackElsewhere) {
  for (int r = 0; r < 256; ++r) {
    for (int c = 0; c < 256; ++c) {
      int want = (r < 50 && c < 160) ? picture_[(49 - r) * 160 + c] : 0;
      ASSERT_EQ(texture_[r * 256 + c], want) << c << "," << r;
    }
  }
}

TEST_F(Rotozoom, FrameZeroTilesThePictureUnrotated) {
  RenderRotozoom(ZoomTable[0], 0);
  auto screen = Screen();
  // v is constant along a row (dv_col = 0) and u advances 3466 per column.
  for (int y : {0, 1, 57, 198}) {
    int row = (((2194 + (y + 1) * 3466) & 0x7F00) >> 8) & 0x7F;
    for (int x : {0, 1, 100, 319}) {
      int column = ((35264 + 3466 * x) & 0xFFFF) >> 8;
      EXPECT_EQ(screen[y * 320 + x], texture_[row * 256 + column]) << x << "," << y;
    }
  }
}

TEST_F(Rotozoom, MatchesTheSteppedWalkOnEveryPixel) {
  for (int frame : {37, 64, 200, 301}) {
    std::uint16_t zoom = ZoomTable[frame % 128];
    auto angle = std::uint8_t(frame % 256);
    RenderRotozoom(zoom, angle);
    auto screen = Screen();
    // The walk written out in 32-bit arithmetic, wrapped by hand.
    std::int32_t z = zoom, sn = RotoSine[angle], cs = RotoSine[angle + 64];
    std::int32_t du_col = (z * cs) >> 16, dv_col = ((z * 200 / 320) * sn) >> 16;
    std::int32_t du_row = -((z * sn) >> 16), dv_row = du_col;
    std::int32_t u_base = -160 * (du_col + du_row), v_base = -75 * (dv_col + dv_row);
    int wrong = 0;
    for (int y = 0; y < 199; ++y) {
      std::int32_t v = (v_base + (y + 1) * dv_row) & 0x7F00, u = u_base + (y + 1) * du_row;
      for (int x = 0; x < 320; ++x) {
        std::int32_t uu = (u + x * du_col) & 0xFFFF, vv = (v + x * dv_col) & 0xFFFF;
        wrong += screen[y * 320 + x] != texture_[((vv >> 8) & 127) * 256 + (uu >> 8)];
      }
    }
    EXPECT_EQ(wrong, 0) << frame;
  }
}

TEST_F(Rotozoom, NeverReadsTheLowerHalfNorTouchesRow199) {
  std::fill(texture_ + 128 * 256, texture_ + 65536, 0xEE);  // a colour the picture lacks
  for (int f = 0; f < 256; ++f) {
    RenderRotozoom(ZoomTable[f % 128], std::uint8_t(f));
    auto screen = Screen();
    ASSERT_EQ(std::count(screen.begin(), screen.end(), 0xEE), 0) << f;
    ASSERT_EQ(std::count(screen.begin() + 199 * 320, screen.end(), 0), 320) << f;
  }
}

TEST_F(Rotozoom, SecondTurnRepeatsTheFirst) {
  for (int f : {0, 64, 129, 255}) {
    RenderRotozoom(ZoomTable[f % 128], std::uint8_t(f % 256));
    auto first = Screen();
    RenderRotozoom(ZoomTable[(f + 256) % 128], std::uint8_t((f + 256) % 256));
    EXPECT_EQ(Screen(), first) << f;
  }
}

TEST(RotozoomScene, RunsFiveHundredTwelveRefreshesAndLeavesTextMode) {
  platform::Machine m;
  platform::MachineScope scope(m);
  auto picture = TestPicture();
  std::vector<platform::Frame> frames;
  m.SetFrameSink([&](const platform::Frame& f, platform::Clocks) { frames.push_back(f); });
  std::uint32_t heap_before = platform::CurrentMachine().heap_in_use();
  platform::Clocks start = m.Now();
  RunRotozoomerOn(picture.data());
  double refreshes =
      double(m.Now() - start) * platform::Vga::kFramePeriodDen / platform::Vga::kFramePeriodNum;
  // 512 frame budgets of one refresh each, after the palette's retrace wait.
  EXPECT_GE(refreshes, 512.0);
  EXPECT_LT(refreshes, 513.1);
  EXPECT_EQ(platform::CurrentMachine().heap_in_use(), heap_before);
  EXPECT_EQ(m.vga().bios_mode(), 3);
  // The frames shown in between are 320x200 pictures in BasePalette.
  ASSERT_GT(frames.size(), 500u);
  const platform::Frame& mid = frames[frames.size() / 2];
  EXPECT_EQ(mid.width, 320);
  EXPECT_EQ(mid.rgb[31], 0xFFFFFFu);
  EXPECT_EQ(mid.rgb[16], (std::uint32_t(platform::Dac6To8(63)) << 16 | platform::Dac6To8(22) << 8 |
                          platform::Dac6To8(35)));
  platform::Frame after;
  m.vga().ScanOut(after);
  EXPECT_EQ(after.width, 640);
}

}  // namespace
}  // namespace effects
