// The closing scene: a cube turning about all three axes at once, drawn as
// twelve Gouraud-shaded triangles with the far ones culled, shrinking and
// drifting left over its first 205 frames, with "THE@END" beside it once it
// is small; five seconds, then the start-up video mode again.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/pc.h"

namespace scene3d {

struct CubeVertex {
  std::int16_t x, y, z;
};
// Vertices 1..8 (index 0..7): the corners (+-10, +-10, +-10).
extern const std::array<CubeVertex, 8> CubeVertices;
// Triangles 1..12 (index 0..11), drawn in this order, by vertex numbers
// 1..8; each pair covers one face of the cube.
extern const std::array<std::array<std::uint16_t, 3>, 12> CubeFaces;

// Projection scale and centre. CubeScale (255 at program start, 50..255)
// and CubeCentreX (160 at start, 58..160) are changed in place by the scene
// and never reset; a second run would start where the first one ended.
extern std::uint8_t CubeScale;
extern std::uint8_t CubeCentreX;
extern std::uint8_t CubeCentreY;  // 100

// Palette entries 1..31: entry i is (64 - 2i, 0, 32 - i), brightest first.
// Index 0 is unused (black, from the mode set).
struct Rgb6 {
  std::uint8_t red, green, blue;
};
extern const std::array<Rgb6, 32> CubeRamp;

// SetMode(0013h), CubeRamp into DAC entries 1..31, CubeScene, and the
// start-up mode back with SetMode(StartupMode).
void ClosingScene();

// Frames on a page of its own (from the heap, freed at the end; TargetPage is
// left pointing at it) until more than five seconds have passed.
void CubeScene();

// --- One frame, in pieces ---------------------------------------------------

// Frame step 1: CubeScale down by 1 while above 50; then, if it is odd,
// CubeCentreX down by 1.
void StepCubeZoom();

// The eight corners turned by `angle` (a1 = a2 = a3) and projected: screen
// column, row and shade (colour index, nearer is lower and brighter).
struct CubeProjection {
  std::array<std::int16_t, 8> sx, sy, shade;
};
CubeProjection ProjectCube(std::uint8_t angle, std::uint8_t scale, std::uint8_t centre_x,
                           std::uint8_t centre_y);

// Triangle numbers (1..12), in drawing order, that face the viewer.
std::vector<int> VisibleCubeTriangles(const CubeProjection& p);

// Clears `page`, draws "THE@END" at (100, 90) in colour 255 when scale <=
// 52, then the visible triangles with FillTriangle into TargetPage (which
// the caller points at `page`).
void DrawCubeFrame(const CubeProjection& p, std::uint8_t scale, platform::FarPtr page);

// The loop ends after the first frame whose closing clock reading is above
// five seconds; a frame at exactly 5.0 s is not the last.
bool CubeSceneOver(double elapsed_seconds);

}  // namespace scene3d
