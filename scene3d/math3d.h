// The floating-point 3D toolkit of the closing cube: cosine and sine tables
// indexed by an angle number, a point turned about three axes in place, and
// the back-face test of a projected triangle.
#pragma once

#include <array>
#include <cstdint>

namespace scene3d {

// Angle index 0..255; 255 units make a full turn, so index i is
// 2 * pi * i / 255 radians (64 is a little more than a quarter turn, 255 the
// same direction as 0).
inline constexpr double kAngleUnitsPerRadian = 40.58451049;  // K = 255 / (2 * pi), as stored

extern std::array<double, 256> CosTable;  // cos(i / K), filled by InitRotationTables
extern std::array<double, 256> SinTable;  // sin(i / K)

// Fills CosTable and SinTable; runs once at start-up, before any scene.
void InitRotationTables();

// Turns (x, y, z) in place: a2 in the x-z plane, then a3 in the x-y plane,
// then a1 in the y-z plane. Angles are indices 0..255.
void RotatePoint(double& x, double& y, double& z, std::uint16_t a1, std::uint16_t a2,
                 std::uint16_t a3);

// True when the screen triangle A, B, C faces away (its corners run
// counter-clockwise with y growing downward). The cross product is formed in
// 16-bit wrapping arithmetic and its signed value decides; collinear corners
// count as facing the viewer.
bool IsBackFace(std::int16_t xa, std::int16_t ya, std::int16_t xb, std::int16_t yb, std::int16_t xc,
                std::int16_t yc);

}  // namespace scene3d
