#include "scene3d/math3d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace scene3d {
namespace {

class Math3d : public ::testing::Test {
 protected:
  void SetUp() override { InitRotationTables(); }
};

TEST_F(Math3d, TablesHave255UnitsATurn) {
  EXPECT_DOUBLE_EQ(CosTable[0], 1.0);
  EXPECT_DOUBLE_EQ(SinTable[0], 0.0);
  // Index 255 is the same direction as 0, up to rounding.
  EXPECT_NEAR(CosTable[255], 1.0, 1e-9);
  EXPECT_NEAR(SinTable[255], 0.0, 1e-8);
  // Index 64 is just past a quarter turn.
  EXPECT_NEAR(CosTable[64], -0.0062, 5e-5);
  EXPECT_LT(CosTable[64], 0.0);
  // The stored constant, not 255 / (2 pi) recomputed, sets the scale.
  EXPECT_DOUBLE_EQ(SinTable[100], std::sin(100 / 40.58451049));
  EXPECT_NEAR(kAngleUnitsPerRadian, 255 / (2 * std::numbers::pi), 1e-8);
}

TEST_F(Math3d, ZeroAnglesGiveThePointBack) {
  double x = 10, y = -7.5, z = 3.25;
  RotatePoint(x, y, z, 0, 0, 0);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, -7.5);
  EXPECT_EQ(z, 3.25);
}

TEST_F(Math3d, Index255TurnsLikeIndexZero) {
  double x = 10, y = -10, z = 10;
  RotatePoint(x, y, z, 255, 255, 255);
  EXPECT_NEAR(x, 10, 1e-6);
  EXPECT_NEAR(y, -10, 1e-6);
  EXPECT_NEAR(z, 10, 1e-6);
}

// Each angle alone turns in its own plane, in the stated sense, from the
// incoming coordinates (none overwritten before use).
TEST_F(Math3d, EachAngleTurnsItsPlane) {
  const double c = CosTable[30], s = SinTable[30];
  struct Case {
    std::uint16_t a1, a2, a3;
    double x, y, z;  // expected turn of (1, 2, 3)
  } cases[] = {
      {30, 0, 0, 1, c * 2 + s * 3, c * 3 - s * 2},  // a1: y-z plane
      {0, 30, 0, c * 1 - s * 3, 2, c * 3 + s * 1},  // a2: x-z plane
      {0, 0, 30, c * 1 + s * 2, c * 2 - s * 1, 3},  // a3: x-y plane
  };
  for (const Case& k : cases) {
    double x = 1, y = 2, z = 3;
    RotatePoint(x, y, z, k.a1, k.a2, k.a3);
    EXPECT_DOUBLE_EQ(x, k.x) << k.a1 << ' ' << k.a2 << ' ' << k.a3;
    EXPECT_DOUBLE_EQ(y, k.y) << k.a1 << ' ' << k.a2 << ' ' << k.a3;
    EXPECT_DOUBLE_EQ(z, k.z) << k.a1 << ' ' << k.a2 << ' ' << k.a3;
  }
}

TEST_F(Math3d, TurnsInOrderA2ThenA3ThenA1) {
  double x = 4, y = -5, z = 6;
  RotatePoint(x, y, z, 11, 22, 33);
  double ex = 4, ey = -5, ez = 6;
  RotatePoint(ex, ey, ez, 0, 22, 0);
  RotatePoint(ex, ey, ez, 0, 0, 33);
  RotatePoint(ex, ey, ez, 11, 0, 0);
  EXPECT_NEAR(x, ex, 1e-12);
  EXPECT_NEAR(y, ey, 1e-12);
  EXPECT_NEAR(z, ez, 1e-12);
  EXPECT_NEAR(x * x + y * y + z * z, 16 + 25 + 36, 1e-9);  // a turn keeps lengths
}

TEST(IsBackFace, SignOfTheWrapped16BitCrossProduct) {
  struct Case {
    std::int16_t xa, ya, xb, yb, xc, yc;
    bool back;
  } cases[] = {
      {0, 0, 10, 0, 0, 10, false},  // clockwise on a y-down screen: d = -100
      {0, 0, 0, 10, 10, 0, true},   // counter-clockwise: d = +100
      {0, 0, 5, 5, 10, 10, false},  // collinear: d = 0
      {3, 3, 3, 3, 3, 3, false},    // one point
      // d = 200 * 200 = 40000 truly, -25536 in 16 bits: drawn.
      {0, 0, 0, 200, 200, 0, false},
      // d = -40000 truly, +25536 in 16 bits: skipped.
      {0, 0, 200, 0, 0, 200, true},
      // d = 256 * 256 = 65536 truly, 0 in 16 bits: counts as facing.
      {0, 0, 0, 256, 256, 0, false},
      // Differences wrap too: (-32768 - 32767) is +1 in 16 bits.
      {32767, 0, 32767, 1, -32768, 0, true},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(IsBackFace(k.xa, k.ya, k.xb, k.yb, k.xc, k.yc), k.back)
        << k.xa << ',' << k.ya << ' ' << k.xb << ',' << k.yb << ' ' << k.xc << ',' << k.yc;
  }
}

}  // namespace
}  // namespace scene3d
