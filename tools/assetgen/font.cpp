#include "tools/assetgen/font.h"

#include <array>
#include <string>

#include "tools/assetgen/source_text.h"

namespace assetgen {

std::vector<std::uint8_t> ConvertCaptionFont(std::string_view source) {
  std::vector<std::uint8_t> font(kFontBytes, 0);
  std::array<bool, kGlyphCount> seen{};
  std::vector<SourceLine> lines = ContentLines(source);
  std::size_t i = 0;
  while (i < lines.size()) {
    const SourceLine& head = lines[i];
    if (!head.text.starts_with("glyph ") || head.text.size() != 7) {
      Fail(head.number, "expected \"glyph C\" with C one of 0..Z");
    }
    int code = static_cast<unsigned char>(head.text[6]);
    int g = code - kFirstCode;
    if (g < 0 || g >= kGlyphCount) Fail(head.number, "glyph code outside 0..Z");
    if (seen[g]) Fail(head.number, std::string("glyph ") + char(code) + " given twice");
    seen[g] = true;
    ++i;
    for (int r = 0; r < kGlyphRows; ++r, ++i) {
      if (i >= lines.size() || lines[i].text.starts_with("glyph")) {
        Fail(head.number, std::string("glyph ") + char(code) + " has fewer than 15 rows");
      }
      const SourceLine& row = lines[i];
      if (row.text.size() != kGlyphWidth) Fail(row.number, "a glyph row has 16 characters");
      std::uint16_t word = 0;
      for (int c = 0; c < kGlyphWidth; ++c) {
        char ch = row.text[c];
        if (ch != '#' && ch != '.') Fail(row.number, "glyph rows hold only '#' and '.'");
        if (ch == '#') {
          if (c == kGlyphWidth - 1) Fail(row.number, "column 15 must stay empty");
          word |= std::uint16_t(1u << (15 - c));
        }
      }
      font[g * kGlyphBytes + 2 * r] = std::uint8_t(word);
      font[g * kGlyphBytes + 2 * r + 1] = std::uint8_t(word >> 8);
    }
  }
  for (int g = 0; g < kGlyphCount; ++g) {
    if (!seen[g]) {
      int last = lines.empty() ? 1 : lines.back().number;
      Fail(last, std::string("glyph ") + char(kFirstCode + g) + " is missing");
    }
  }
  return font;
}

bool GlyphPixel(const std::vector<std::uint8_t>& font, int code, int column, int row) {
  int at = (code - kFirstCode) * kGlyphBytes + 2 * row;
  unsigned word = font[at] | (unsigned(font[at + 1]) << 8);
  return (word >> (15 - column)) & 1u;
}

}  // namespace assetgen
