// BadgePicture generator: the 64 x 64 emblem that slides in from the left
// edge of the flight and the face scenes, 4,096 bytes, row-major.
//
// A metal disc with a rounded rim and an embossed "S" monogram, lit from the
// top left, in colours 0..31 of the base palette (the pink-to-white ramp;
// 0 is the background around the disc). The picture is computed from the
// shape description in badge.cpp with exactly rounded arithmetic only
// (+, -, x, /, square roots), so every build makes the same bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace assetgen {

inline constexpr int kBadgeSize = 64;
inline constexpr int kBadgeBytes = kBadgeSize * kBadgeSize;  // 4,096
inline constexpr int kBadgeTopColour = 31;

std::vector<std::uint8_t> MakeBadgePicture();

}  // namespace assetgen
