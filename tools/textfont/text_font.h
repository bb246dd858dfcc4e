// Text art of the VGA text-mode glyphs to their stored form: 256 glyphs of
// `height` bytes each, one byte per scan line, bit 7 the leftmost dot.
//
// Source form: comment lines starting "# "; "char XX" (hexadecimal code) followed by
// `height` lines of eight '#' (lit) or '.' (dark) dots. Codes not listed are
// blank.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace textfont {

struct ParseError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Throws ParseError naming the line at fault.
std::vector<std::uint8_t> ParseTextFont(std::string_view text, int height);

}  // namespace textfont
