// The text-mode glyphs, embedded by the build (assets/stored/, made from
// assets/text_font/ by tools/textfont): 256 glyphs of 16 rows and of 8 rows, one
// byte a row, bit 7 the left column.
#pragma once

#include <cstddef>

extern const unsigned char kTextFont8x16[];
extern const std::size_t kTextFont8x16_size;
extern const unsigned char kTextFont8x8[];
extern const std::size_t kTextFont8x8_size;
