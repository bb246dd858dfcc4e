#include "tools/textfont/text_font.h"

#include <string>

namespace textfont {

std::vector<std::uint8_t> ParseTextFont(std::string_view text, int height) {
  std::vector<std::uint8_t> glyphs(256 * std::size_t(height), 0);
  std::vector<bool> seen(256, false);
  int code = -1, row = height, line_no = 0;
  auto fail = [&](const std::string& why) {
    throw ParseError("line " + std::to_string(line_no) + ": " + why);
  };
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.substr(0, 2) == "# ") continue;  // blank or comment
    if (line.substr(0, 5) == "char ") {
      if (row != height) fail("glyph " + std::to_string(code) + " has too few rows");
      std::string hex(line.substr(5));
      std::size_t used = 0;
      int c = -1;
      try {
        c = std::stoi(hex, &used, 16);
      } catch (const std::exception&) {
      }
      if (used != hex.size() || c < 0 || c > 255) fail("bad character code '" + hex + "'");
      if (seen[std::size_t(c)]) fail("character " + hex + " given twice");
      seen[std::size_t(c)] = true;
      code = c, row = 0;
      continue;
    }
    if (code < 0 || row == height) fail("dots outside a glyph");
    if (line.size() != 8 || line.find_first_not_of("#.") != std::string_view::npos) {
      fail("a row is eight '#' or '.' dots");
    }
    std::uint8_t bits = 0;
    for (int b = 0; b < 8; ++b) {
      if (line[std::size_t(b)] == '#') bits = std::uint8_t(bits | (0x80 >> b));
    }
    glyphs[std::size_t(code) * std::size_t(height) + std::size_t(row++)] = bits;
  }
  if (row != height) fail("last glyph has too few rows");
  return glyphs;
}

}  // namespace textfont
