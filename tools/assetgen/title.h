// TitlePicture converter: the logo's shape as text art
// (assets/title/sideways_mask.txt) to the stored 8,000 bytes.
//
// Stored layout: 50 rows of 160 colour indices from the top; each row is
// stored from right to left (stored byte k of a row is picture column
// 159 - k). Indices 0..19 of the base palette; 0 is the background.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace assetgen {

inline constexpr int kTitleWidth = 160;
inline constexpr int kTitleHeight = 50;
inline constexpr int kTitleBytes = kTitleWidth * kTitleHeight;  // 8,000
inline constexpr int kTitleTopColour = 19;

// The shape: kTitleHeight rows of kTitleWidth characters, '#' inside, '.'
// outside. Throws SourceError when malformed.
std::vector<bool> ReadTitleMask(std::string_view source);

// The shaded picture in display order (row-major, left to right).
std::vector<std::uint8_t> ShadeTitle(const std::vector<bool>& mask);

// Display order to the stored, mirrored rows (and back: it is its own inverse).
std::vector<std::uint8_t> MirrorRows(const std::vector<std::uint8_t>& picture);

// ReadTitleMask, ShadeTitle, MirrorRows: the stored bytes.
std::vector<std::uint8_t> ConvertTitlePicture(std::string_view source);

}  // namespace assetgen
