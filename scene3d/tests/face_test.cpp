#include "scene3d/face.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "assets/assets.h"
#include "driver/display.h"
#include "platform/machine.h"
#include "platform/vga.h"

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
  for (int i = 61; i <= 67; ++i) EXPECT_EQ(FaceSineTable[i], 128) << i;
  EXPECT_EQ(FaceSineTable[1], 3);
  EXPECT_EQ(FaceSineTable[254], -6);
}

TEST_F(Face, CosineWrapsModulo255) {
  struct Case {
    std::uint8_t angle;
    int entry;
  } cases[] = {{0, 192}, {1, 193}, {62, 254}, {63, 0}, {64, 1}, {128, 65}, {255, 192}};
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
  driver::SetColor(0, 1, 2, 3);
  LoadFaceRamp();
  using Rgb = std::array<std::uint8_t, 3>;
  EXPECT_EQ(machine.vga().DacEntry(0), (Rgb{1, 2, 3}));
  EXPECT_EQ(machine.vga().DacEntry(255), (Rgb{0, 0, 0}));
  EXPECT_EQ(machine.vga().DacEntry(1), (Rgb{63, 31, 50}));
  EXPECT_EQ(machine.vga().DacEntry(128), (Rgb{31, 15, 25}));  // c = 127
  EXPECT_EQ(machine.vga().DacEntry(32), (Rgb{55, 27, 44}));   // c = 223
}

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
      {{-127, 0, 126}, 0, 100, false}, {{-126, 0, 126}, 1, 100, true},
      {{126, 0, 126}, 319, 100, false}, {{125, 0, 126}, 318, 100, true},
      {{0, -79, 126}, 160, 0, false},  {{0, -85, 100}, 160, 1, true},
      {{0, 79, 125}, 160, 199, false}, {{0, 78, 125}, 160, 198, true},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> page(64000, 0);
    const FaceAngles zero{0, 0, 0};
    FaceDot d = ProjectFacePoint(c.p, zero);
    ASSERT_EQ(d.sx, c.sx);
    ASSERT_EQ(d.sy, c.sy);
    DrawFaceDots(std::span(&c.p, 1), zero, page.data());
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
  DrawFaceDots(points, {0, 0, 0}, page.data());
  EXPECT_EQ(page[100 * 320 + 160], ProjectFacePoint(points[1], {0, 0, 0}).colour);
  EXPECT_NE(ProjectFacePoint(points[0], {0, 0, 0}).colour, page[100 * 320 + 160]);
}

TEST(FaceStep, GrowsFromOneToFiveOverTheScene) {
  struct Case {
    double seconds;
    int step;
  } cases[] = {{0.0, 1}, {1.49, 1}, {1.5, 2}, {1.51, 2}, {4.5, 2},
               {4.51, 3}, {7.4, 3}, {10.6, 5}, {11.99, 5}, {12.0, 5}};
  for (const Case& c : cases) EXPECT_EQ(FaceStep(c.seconds), c.step) << c.seconds;
}

TEST(FacePoints, StoredCloudKeepsItsFormAndRanges) {
  ASSERT_EQ(embedded_face_points_size, assets::kFacePointsBytes);
  const auto& p = FacePoints();
  EXPECT_EQ(p.front(), (FacePoint{-25, 1, 1}));
  EXPECT_EQ(p.back(), (FacePoint{0, 0, 0}));
  FacePoint low{127, 127, 127}, high{-127, -127, -127};
  for (const FacePoint& q : p) {
    low = {std::min(low.x, q.x), std::min(low.y, q.y), std::min(low.z, q.z)};
    high = {std::max(high.x, q.x), std::max(high.y, q.y), std::max(high.z, q.z)};
  }
  EXPECT_EQ(low, (FacePoint{-57, -33, -77}));
  EXPECT_EQ(high, (FacePoint{26, 20, 54}));
}

}  // namespace
}  // namespace scene3d
