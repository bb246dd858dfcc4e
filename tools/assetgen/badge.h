// BadgePicture generator: the 64 x 64 emblem that slides in from the left
// edge of the flight and the face scenes, 4,096 bytes, row-major.
//
// A metal disc with a rounded rim and an embossed "S" monogram, lit from the
// top left, in colours 0..31 of the base palette (the pink-to-white ramp;
// 0 is the background around the disc). The picture is computed from the
// shape description in badge.cpp with exactly rounded arithmetic only
// (+, -, x, /, square roots), so every build makes the same bytes.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace assetgen {

inline constexpr int kBadgeSize = 64;
inline constexpr int kBadgeBytes = kBadgeSize * kBadgeSize;  // 4,096
inline constexpr int kBadgeTopColour = 31;

std::vector<std::uint8_t> MakeBadgePicture();

// The same emblem as the program's icon, from the same shape and light: in
// square pixels (round on any screen), at any size, with a transparent
// background. `ramp` is colours 0..kBadgeTopColour of the base palette as
// 0xRRGGBB; a pixel's level between two of them takes the mix of both.
using BadgeRamp = std::array<std::uint32_t, kBadgeTopColour + 1>;
// `size` x `size` pixels as 0xAARRGGBB, row-major; the edge's coverage is
// its alpha.
std::vector<std::uint32_t> MakeBadgeIcon(int size, const BadgeRamp& ramp);
// The icon as an SVG drawing: the disc, the rim's two slopes and the plate
// as gradients and the letter's two arcs as an embossed stroke, each colour
// the light's on the surface there.
std::string MakeBadgeSvg(const BadgeRamp& ramp);

}  // namespace assetgen
