/*
 * Checks the turning face of dots from its parts up to the whole scene: sine table, palette ramp,
 * projection, dot drawing, turn speed and stored cloud, then composed frames and FaceScene itself.
 * Projection depends on the global FaceSineTable, so the fixtures build it before each test that
 * projects. The lower tests draw into a plain 64000-byte vector, while FaceFrame renders into a
 * driver page on an emulated machine and copies the bytes back. The scene test uses frames
 * rendered that way as its reference for what reached the screen.
 */
#include "scene3d/face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "assets/assets.h"
#include "driver/display.h"
#include "driver/frame_clock.h"
#include "driver/video_mode.h"
#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"
#include "scene3d/graphics.h"

namespace scene3d {
namespace {

class Face : public ::testing::Test {
 protected:
  void SetUp() override { BuildFaceSineTable(); }
};

TEST_F(Face, SineTableHas256UnitsATurn) {
  EXPECT_EQ(FaceSineTable[0], 0);
  EXPECT_EQ(FaceSineTable[64], 128);
  EXPECT_EQ(FaceSineTable[128], 0);
  EXPECT_EQ(FaceSineTable[192], -128);
  // Rounding to integers flattens the peak: 128 * sin(2 * pi * 61 / 256) is about 127.65 and is
  // stored as 128, so these seven entries share the maximum.
  for (int i = 61; i <= 67; ++i) EXPECT_EQ(FaceSineTable[i], 128) << i;
  EXPECT_EQ(FaceSineTable[1], 3);
  EXPECT_EQ(FaceSineTable[254], -6);
}

TEST_F(Face, CosineWrapsModulo255) {
  struct Case {
    std::uint8_t angle;
    int entry;
  } cases[] = {{0, 192}, {1, 193}, {62, 254}, {63, 0}, {64, 1}, {128, 65}, {255, 192}};
  // The entries follow (angle + 192) mod 255: 62 gives 254, 63 gives 255 and wraps to 0, 128 gives
  // 320 - 255 = 65. Angles 0 and 255 therefore both read entry 192.
  for (const Case& c : cases) {
    EXPECT_EQ(FaceCos(c.angle), FaceSineTable[c.entry]) << int(c.angle);
  }
  EXPECT_EQ(FaceCos(62), -6);
  EXPECT_EQ(FaceCos(63), 0);
  EXPECT_EQ(FaceCos(0), -128);
  EXPECT_EQ(FaceCos(255), -128);
  EXPECT_EQ(FaceSin(200), FaceSineTable[200]);
}

TEST(FaceRamp, WritesEntries255DownTo1AndLeavesEntry0) {
  platform::Machine machine;
  platform::MachineScope scope(machine);
  // Entry 0 gets a recognisable colour first, so that a ramp loop running one entry too far would
  // show.
  driver::SetColor(0, 1, 2, 3);
  LoadFaceRamp();
  using Rgb = std::array<std::uint8_t, 3>;
  EXPECT_EQ(machine.vga().DacEntry(0), (Rgb{1, 2, 3}));
  EXPECT_EQ(machine.vga().DacEntry(255), (Rgb{0, 0, 0}));
  // The levels agree with c / 4, c / 8 and c / 5 cut to integers, where c = 255 - entry: entry 1
  // has c = 254, which gives 63, 31 and 50.
  EXPECT_EQ(machine.vga().DacEntry(1), (Rgb{63, 31, 50}));
  EXPECT_EQ(machine.vga().DacEntry(128), (Rgb{31, 15, 25}));  // c = 127
  EXPECT_EQ(machine.vga().DacEntry(32), (Rgb{55, 27, 44}));   // c = 223
}

// The expected values are exact integers, so moving a division or rounding instead of truncating
// can shift a dot by a pixel or a shade and fail here.
TEST_F(Face, ProjectsWithTruncatingIntegerSteps) {
  struct Case {
    FacePoint p;
    FaceAngles angles;
    FaceDot dot;
  } cases[] = {
      // The pivot: swung back in depth by FaceCos(0) / 3 = -42.
      {{0, 0, 0}, {0, 0, 40}, {160, 100, 149}},
      {{-25, 1, 1}, {0, 0, 40}, {149, 119, 148}},
      {{10, -20, 30}, {70, 200, 40}, {191, 83, 121}},
      {{-57, 20, 54}, {130, 5, 250}, {109, 92, 137}},
  };
  for (const Case& c : cases) {
    FaceDot d = ProjectFacePoint(c.p, c.angles);
    EXPECT_EQ(d.sx, c.dot.sx) << c.p.x << ',' << c.p.y << ',' << c.p.z;
    EXPECT_EQ(d.sy, c.dot.sy) << c.p.x << ',' << c.p.y << ',' << c.p.z;
    EXPECT_EQ(d.colour, c.dot.colour) << c.p.x << ',' << c.p.y << ',' << c.p.z;
  }
}

TEST_F(Face, DrawsNothingOnTheBorderColumnsAndRows) {
  // At A = B = C = 0 a point (x, y, z) lands at depth z - 42.
  struct Case {
    FacePoint p;
    int sx, sy;
    bool drawn;
  } cases[] = {
      {{-127, 0, 126}, 0, 100, false},  {{-126, 0, 126}, 1, 100, true},
      {{126, 0, 126}, 319, 100, false}, {{125, 0, 126}, 318, 100, true},
      {{0, -79, 126}, 160, 0, false},   {{0, -85, 100}, 160, 1, true},
      {{0, 79, 125}, 160, 199, false},  {{0, 78, 125}, 160, 198, true},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> page(64000, 0);
    const FaceAngles zero{0, 0, 0};
    FaceDot d = ProjectFacePoint(c.p, zero);
    // The position is confirmed before drawing, so an empty page can only mean that the dot was
    // refused at the border, not that it was projected elsewhere. The cases straddle each limit:
    // column 0 is refused and 1 drawn, 319 refused and 318 drawn, and likewise for rows 0 and 1,
    // 199 and 198.
    ASSERT_EQ(d.sx, c.sx);
    ASSERT_EQ(d.sy, c.sy);
    DrawFaceDots(std::span(&c.p, 1), zero, page.data());
    // Counting over the whole page also catches a stray pixel away from the expected position.
    const auto lit = std::count_if(page.begin(), page.end(), [](std::uint8_t v) { return v; });
    EXPECT_EQ(lit, c.drawn ? 1 : 0) << c.sx << ',' << c.sy;
    if (c.drawn) {
      EXPECT_EQ(page[std::size_t(c.sy * 320 + c.sx)], d.colour);
    }
  }
}

TEST_F(Face, LaterDotsOverwriteEarlierOnes) {
  std::vector<std::uint8_t> page(64000, 0);
  // Same pixel, different depth: (0, 0, 42) and (0, 0, 44) both land on
  // (160, 100) at A = B = C = 0.
  const FacePoint points[] = {{0, 0, 42}, {0, 0, 44}};
  // The two depths are 0 and 2, yet no depth comparison takes place: the order in the span decides
  // which dot stays.
  DrawFaceDots(points, {0, 0, 0}, page.data());
  EXPECT_EQ(page[100 * 320 + 160], ProjectFacePoint(points[1], {0, 0, 0}).colour);
  // The two colours must differ, or the check above would pass whichever dot was drawn last.
  EXPECT_NE(ProjectFacePoint(points[0], {0, 0, 0}).colour, page[100 * 320 + 160]);
}

TEST(FaceStep, GrowsFromOneToFiveOverTheScene) {
  // The steps agree with seconds / 3 + 1 rounded to the nearest integer, halves going to the even
  // one: 1.5 s gives 1.5 and becomes 2, while 4.5 s gives 2.5 and also becomes 2. A conversion
  // that rounds halves up would return 3 there.
  struct Case {
    double seconds;
    int step;
  } cases[] = {{0.0, 1},  {1.49, 1}, {1.5, 2},  {1.51, 2},  {4.5, 2},
               {4.51, 3}, {7.4, 3},  {10.6, 5}, {11.99, 5}, {12.0, 5}};
  for (const Case& c : cases) EXPECT_EQ(FaceStep(c.seconds), c.step) << c.seconds;
}

TEST(FacePoints, StoredCloudKeepsItsFormAndRanges) {
  ASSERT_EQ(embedded_face_points_size, assets::kFacePointsBytes);
  const auto& p = FacePoints();
  EXPECT_EQ(p.front(), (FacePoint{-25, 1, 1}));
  EXPECT_EQ(p.back(), (FacePoint{0, 0, 0}));
  // Each bound starts at the opposite extreme, so the first point replaces it.
  FacePoint low{127, 127, 127}, high{-127, -127, -127};
  for (const FacePoint& q : p) {
    low = {std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
    high = {std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
  }
  EXPECT_EQ(low, (FacePoint{-57, -33, -77}));
  EXPECT_EQ(high, (FacePoint{26, 20, 54}));
}

// A machine with the face's page, table and palette as the sequence leaves
// them.
class FaceFrame : public ::platform::testing::MachineFixture<> {
 protected:
  void SetUp() override {
    BuildFaceSineTable();
    page_ = driver::AllocatePage();
  }
  void TearDown() override { driver::FreePage(page_); }

  std::vector<std::uint8_t> Render(const FaceAngles& angles, std::uint16_t scroll,
                                   std::int32_t ticks) {
    // The result is a copy, so it stays valid when page_ is rendered again for the next case.
    RenderFaceFrame(angles, scroll, ticks, page_);
    std::vector<std::uint8_t> bytes(64000);
    platform::ReadBlock(page_.Linear(), bytes.data(), bytes.size());
    return bytes;
  }
  // Both corners are inclusive: x1 = 319 and y1 = 199 take in the last column and row.
  static int Count(const std::vector<std::uint8_t>& page, std::uint8_t colour, int x0, int y0,
                   int x1, int y1) {
    int n = 0;
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) n += page[std::size_t(y * 320 + x)] == colour;
    }
    return n;
  }

  platform::FarPtr page_;
};

TEST_F(FaceFrame, CaptionOnlyWhileTickCountIsBetween3600And18000) {
  // Both limits are exclusive, and a negative count shows no caption either, so the comparison has
  // to be signed.
  struct Case {
    std::int32_t ticks;
    bool caption;
  } cases[] = {{0, false},     {3600, false},  {3601, true}, {17999, true},
               {18000, false}, {40000, false}, {-5, false}};
  for (const Case& c : cases) {
    const auto page = Render({0, 0, 40}, 0, c.ticks);
    const int lit = Count(page, 60, 72, 165, 279, 179);
    if (c.caption) {
      EXPECT_GT(lit, 100) << c.ticks;
    } else {
      EXPECT_EQ(lit, 0) << c.ticks;
    }
    // Colour 60 is counted again over the full page; equal totals mean that neither caption nor
    // dots put it outside the box.
    EXPECT_EQ(Count(page, 60, 0, 0, 319, 199), lit) << "caption outside its box";
  }
}

TEST_F(FaceFrame, BadgeIsScrollPosOver16ColumnsWide) {
  // The stored cloud never reaches the badge's corner: columns 0..63 of rows
  // 135..198 hold nothing but the strip.
  for (std::uint16_t scroll : {0, 15, 16, 17, 512, 1023, 1024}) {
    const auto page = Render({0, 0, 40}, scroll, 0);
    // Integer division reveals a new column every 16 steps: 15 gives none, 16 and 17 give one,
    // 1023 gives 63 and 1024 the full 64.
    const int width = scroll / 16;
    for (int y = 135; y < 199; ++y) {
      for (int x = 0; x < 64; ++x) {
        // The strip shows the rightmost columns of the picture at the left screen edge. With width
        // 1, column 0 takes picture column 63; with width 64 the two columns coincide.
        const std::uint8_t expect =
            x < width ? assets::kBadgePicture[(y - 135) * 64 + 64 - width + x] : 0;
        ASSERT_EQ(page[std::size_t(y * 320 + x)], expect) << scroll << ": " << x << ',' << y;
      }
    }
  }
}

TEST_F(FaceFrame, StoredCloudStaysInsideTheBorderAndAboveRamp31) {
  // Every turn the scene can reach draws inside columns 1..318 and rows
  // 1..198, in the face ramp's entries 32..255.
  for (int a = 0; a < 256; a += 3) {
    for (int b = 0; b < 256; b += 5) {
      for (int c = 0; c < 256; c += 7) {
        const FaceAngles angles{std::uint8_t(a), std::uint8_t(b), std::uint8_t(c)};
        for (const FacePoint& p : FacePoints()) {
          const FaceDot d = ProjectFacePoint(p, angles);
          ASSERT_GE(d.colour, 32);
          ASSERT_GT(d.sx, 0);
          ASSERT_LT(d.sx, 319);
          ASSERT_GT(d.sy, 0);
          ASSERT_LT(d.sy, 199);
        }
      }
    }
  }
}

// The scene itself: what the screen shows frame after frame.
TEST_F(FaceFrame, SceneStartsAt0_0_40WithStepsOf1AndEndsAfterTwelveSeconds) {
  driver::SetMode(0x0013);
  // FaceScene takes no arguments, so its page and counters are set through the driver's globals;
  // at zero they keep badge and caption out of the frames compared below.
  driver::FacePage = page_;
  driver::ScrollPos = 0;
  driver::TickCount = 0;
  std::vector<std::vector<std::uint8_t>> shown;
  machine_.SetFrameSink([&](const platform::Frame& f, platform::Clocks) {
    if (f.width == 320) shown.push_back(f.pixels);
  });
  const platform::Clocks start = machine_.Now();
  FaceScene();
  const double seconds = platform::ToSeconds(machine_.Now() - start);
  EXPECT_GE(seconds, 12.0);
  EXPECT_LT(seconds, 12.0 + 1.5 / 70);
  // One frame a refresh: the first ones turn by 1 a frame.
  auto first = std::find_if(shown.begin(), shown.end(), [](const auto& f) {
    return std::any_of(f.begin(), f.end(), [](std::uint8_t v) { return v != 0; });
  });
  // This also covers a scene that showed nothing, where the distance is 0, and must come before
  // first[2] is touched.
  ASSERT_GE(shown.end() - first, 3);
  // Rendering over page_ is harmless now, because the sink stored copies of the pixels.
  EXPECT_TRUE(first[0] == Render({0, 0, 40}, 0, 0));
  EXPECT_TRUE(first[1] == Render({1, 1, 41}, 0, 0));
  EXPECT_TRUE(first[2] == Render({2, 2, 42}, 0, 0));
  // Twelve seconds at 70.086 refreshes a second is about 841 frames; a scene that missed refreshes
  // would fall short.
  EXPECT_NEAR(double(shown.end() - first), 12.0 * 70.086, 3);
}

}  // namespace
}  // namespace scene3d
