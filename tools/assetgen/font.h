// CaptionFont converter: text art (assets/caption_font/caption_font.txt) to the
// stored 1,290 bytes.
//
// Stored layout: glyph g (code 48 + g, '0'..'Z') at bytes 30g..30g + 29;
// its 15 rows from the top, each a 16-bit little-endian word; pixel column c
// (0 = left) is lit when bit 15 - c is set. Column 15 is empty everywhere.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace assetgen {

inline constexpr int kFirstCode = '0';
inline constexpr int kGlyphCount = 43;  // '0'..'Z'
inline constexpr int kGlyphWidth = 16;
inline constexpr int kGlyphRows = 15;
inline constexpr int kGlyphBytes = 2 * kGlyphRows;
inline constexpr int kFontBytes = kGlyphCount * kGlyphBytes;  // 1,290

// Source: for each code a line "glyph C" and then 15 rows of 16 characters,
// '#' lit and '.' dark; every code exactly once, in any order. Throws
// SourceError on a malformed source (a lit column 15 included).
std::vector<std::uint8_t> ConvertCaptionFont(std::string_view source);

// Whether pixel (column, row) of glyph `code` is lit in the stored font.
bool GlyphPixel(const std::vector<std::uint8_t>& font, int code, int column, int row);

}  // namespace assetgen
