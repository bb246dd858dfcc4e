#include "scene3d/cube.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "driver/display.h"
#include "driver/video_mode.h"
#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"
#include "scene3d/graphics.h"
#include "scene3d/math3d.h"

namespace scene3d {
namespace {

class Cube : public ::platform::testing::MachineFixture<> {
 protected:
  void SetUp() override {
    InitRotationTables();
    InitGraphics();
    CubeScale = 255;  // the values at program start
    CubeCentreX = 160;
    page_ = driver::AllocatePage();
    TargetPage = page_;
  }
  void TearDown() override { driver::FreePage(page_); }

  std::uint8_t Pixel(int x, int y) {
    return platform::Peek8(page_.Linear() + std::uint32_t(y * 320 + x));
  }
  int Count(std::uint8_t colour) {
    int n = 0;
    for (int i = 0; i < 64000; ++i)
      n += platform::Peek8(page_.Linear() + std::uint32_t(i)) == colour;
    return n;
  }

  platform::FarPtr page_;
};

TEST_F(Cube, FirstFrameShowsTheNearFaceOnly) {
  StepCubeZoom();
  EXPECT_EQ(CubeScale, 254);
  EXPECT_EQ(CubeCentreX, 160);
  const CubeProjection p = ProjectCube(0, CubeScale, CubeCentreX, CubeCentreY);
  EXPECT_EQ(p.sx[4], 211);  // vertex 5 (10, 10, -10)
  EXPECT_EQ(p.sy[4], 142);
  EXPECT_EQ(p.shade[4], 7);
  EXPECT_EQ(p.sx[6], 109);  // vertex 7 (-10, -10, -10)
  EXPECT_EQ(p.sy[6], 58);
  EXPECT_EQ(p.shade[6], 7);
  EXPECT_EQ(p.sx[0], 196);  // vertex 1 (10, 10, 10), farther: smaller and darker
  EXPECT_EQ(p.sy[0], 130);
  EXPECT_EQ(p.shade[0], 23);
  EXPECT_EQ(VisibleCubeTriangles(p), (std::vector<int>{11, 12}));

  DrawCubeFrame(p, CubeScale, page_);
  EXPECT_EQ(Pixel(160, 100), 7);  // the flat near face, all shade 7
  EXPECT_EQ(Pixel(108, 100), 0);  // just left of it
  EXPECT_EQ(Count(255), 0);       // no caption at scale 254
}

TEST_F(Cube, ShrinksAndDriftsLeftOver205Frames) {
  std::optional<int> caption_frame;
  for (int frame = 1; frame <= 300; ++frame) {
    const int before = CubeCentreX;
    StepCubeZoom();
    const int expect_scale = std::max(255 - frame, 50);
    ASSERT_EQ(CubeScale, expect_scale) << frame;
    // The centre moves on every frame whose new scale is odd (none at 50).
    ASSERT_EQ(CubeCentreX, before - (expect_scale % 2)) << frame;
    if (CubeScale <= 52 && !caption_frame) caption_frame = frame;
    if (frame == 205) {
      EXPECT_EQ(CubeScale, 50);
      EXPECT_EQ(CubeCentreX, 58);
    }
  }
  EXPECT_EQ(caption_frame, 203);
  EXPECT_EQ(CubeCentreX, 58);
}

TEST_F(Cube, CaptionFromScale52UnderTheCube) {
  // Scale 53: no caption.
  DrawCubeFrame(ProjectCube(0, 53, 60, 100), 53, page_);
  EXPECT_EQ(Count(255), 0);
  // Scale 52: the caption, except where the cube covers it. Centred at
  // column 160, the near face spans columns 150..170 over the caption.
  DrawCubeFrame(ProjectCube(0, 52, 160, 100), 52, page_);
  EXPECT_GT(Count(255), 100);
  bool covered = false;
  for (int y = 90; y < 105; ++y) {
    for (int x = 100; x < 212; ++x) {
      if (x >= 152 && x <= 168 && y >= 93 && y <= 104) {
        EXPECT_NE(Pixel(x, y), 255) << x << ',' << y;
        covered = true;
      }
    }
  }
  EXPECT_TRUE(covered);
  // Nothing of the caption outside its 112 x 15 box.
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) {
      if (x < 100 || x > 211 || y < 90 || y > 104) {
        ASSERT_NE(Pixel(x, y), 255) << x << ',' << y;
      }
    }
  }
}

TEST_F(Cube, CullingLeavesOneToThreeFaces) {
  for (int angle = 0; angle < 256; ++angle) {
    for (std::uint8_t scale : {254, 50}) {
      const CubeProjection p = ProjectCube(std::uint8_t(angle), scale, 160, 100);
      const std::vector<int> v = VisibleCubeTriangles(p);
      EXPECT_GE(v.size(), 2u) << angle;
      EXPECT_LE(v.size(), 6u) << angle;
      for (std::size_t i = 0; i < 8; ++i) {
        // Inside the filler's margin, and shades within the ramp.
        EXPECT_GE(p.sx[i], 1);
        EXPECT_LE(p.sx[i], 318);
        EXPECT_LE(p.sy[i], 198);
        EXPECT_GE(p.shade[i], 1);
        EXPECT_LE(p.shade[i], 29);
      }
    }
  }
}

TEST(CubeSceneOver, AFrameAtExactlyFiveSecondsIsNotTheLast) {
  EXPECT_FALSE(CubeSceneOver(0.0));
  EXPECT_FALSE(CubeSceneOver(4.999));
  EXPECT_FALSE(CubeSceneOver(5.0));
  EXPECT_TRUE(CubeSceneOver(5.000001));
}

TEST(CubeRamp, BrightestFirst) {
  EXPECT_EQ(CubeRamp[1].red, 62);
  EXPECT_EQ(CubeRamp[1].blue, 31);
  EXPECT_EQ(CubeRamp[31].red, 2);
  EXPECT_EQ(CubeRamp[31].blue, 1);
  for (int i = 1; i <= 31; ++i) {
    EXPECT_EQ(CubeRamp[i].red, 64 - 2 * i);
    EXPECT_EQ(CubeRamp[i].green, 0);
    EXPECT_EQ(CubeRamp[i].blue, 32 - i);
  }
}

// The whole scene on a machine, from the text screen of the sequence.
TEST(ClosingScene, RunsFiveSecondsAndRestoresTheStartupMode) {
  platform::Machine machine;
  platform::MachineScope scope(machine);
  InitRotationTables();
  InitGraphics();
  ASSERT_EQ(driver::StartupMode, 0x0003);
  CubeScale = 255;
  CubeCentreX = 160;
  std::vector<platform::Frame> frames;  // 320 x 200 frames scanned out
  machine.SetFrameSink([&](const platform::Frame& f, platform::Clocks) {
    if (f.width == 320 && f.height == 200) frames.push_back(f);
  });
  const std::uint32_t heap = platform::CurrentMachine().heap_in_use();
  const platform::Clocks start = machine.Now();

  ClosingScene();

  const double seconds = platform::ToSeconds(machine.Now() - start);
  EXPECT_GT(seconds, 5.0);
  EXPECT_LT(seconds, 5.0 + 2.0 / 70);
  EXPECT_EQ(driver::GetMode(), 0x0003);
  EXPECT_EQ(platform::CurrentMachine().heap_in_use(), heap);
  // About 70 frames a second for five seconds: past the 205 of the shrink.
  EXPECT_EQ(CubeScale, 50);
  EXPECT_EQ(CubeCentreX, 58);

  // The first frame with anything on it is the scene's first frame, in the
  // scene's colours.
  auto first = std::find_if(frames.begin(), frames.end(), [](const platform::Frame& f) {
    return std::any_of(f.pixels.begin(), f.pixels.end(), [](std::uint8_t v) { return v != 0; });
  });
  ASSERT_NE(first, frames.end());
  auto rgb = [](int r, int g, int b) {
    return std::uint32_t(platform::Dac6To8(std::uint8_t(r))) << 16 |
           std::uint32_t(platform::Dac6To8(std::uint8_t(g))) << 8 |
           platform::Dac6To8(std::uint8_t(b));
  };
  for (int i = 1; i <= 31; ++i) {
    EXPECT_EQ(first->rgb[std::size_t(i)], rgb(64 - 2 * i, 0, 32 - i)) << i;
  }
  EXPECT_EQ(first->rgb[255], rgb(0, 0, 32));  // red 64 keeps its low six bits
  const platform::FarPtr page = driver::AllocatePage();
  TargetPage = page;
  DrawCubeFrame(ProjectCube(0, 254, 160, 100), 254, page);
  std::vector<std::uint8_t> expect(64000);
  platform::ReadBlock(page.Linear(), expect.data(), expect.size());
  EXPECT_TRUE(first->pixels == expect);
  driver::FreePage(page);
}

}  // namespace
}  // namespace scene3d
