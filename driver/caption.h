// Captions in the 16 x 15 caption font, and the badge strip that slides in
// from the left edge of a page.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "assets/assets.h"
#include "driver/display.h"

namespace driver {

// A caption text: a length byte (1..255), then that many codes '0'..'Z'.
// '@' draws a blank, ':' a full stop, ';' a comma, '<' an exclamation mark,
// '=' a question mark, '>' a double quotation mark, '?' an apostrophe.
template <std::size_t N>
using CaptionText = std::array<std::uint8_t, N>;

// A caption text from a literal, checked when compiled:
//   inline constexpr auto kTheEnd = MakeCaption("THE@END");
template <std::size_t N>
consteval CaptionText<N> MakeCaption(const char (&text)[N]) {
  static_assert(N >= 2 && N <= 256, "a caption holds 1..255 characters");
  CaptionText<N> out{};
  out[0] = std::uint8_t(N - 1);
  for (std::size_t i = 0; i + 1 < N; ++i) {
    if (text[i] < '0' || text[i] > 'Z') throw "caption characters lie in '0'..'Z'";
    out[i + 1] = std::uint8_t(text[i]);
  }
  return out;
}

// A literal as a template argument, for kCaption.
template <std::size_t N>
struct CaptionLiteral {
  char chars[N];
  consteval CaptionLiteral(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
};

template <CaptionLiteral S>
inline constexpr auto kCaptionText = MakeCaption(S.chars);

// A length-prefixed caption stored once in the program, from a literal:
//   DrawCaption(kCaption<"THE@END">, 100, 90, 255, page);
template <CaptionLiteral S>
inline constexpr const std::uint8_t* kCaption = kCaptionText<S>.data();

// Draws `text` with the top-left corner of its first character at (x, y):
// each glyph's lit pixels take the low byte of `colour`, its dark pixels
// leave the page as it is, and the pen advances 16 pixels per character.
// Nothing is clipped: the caller keeps x + 16 * length <= 320 and
// y + 15 <= 200 (addresses wrap within the page's 64 KB segment, as on the
// 16-bit original). A length of 0 draws nothing; a code outside '0'..'Z'
// draws nothing and advances the pen.
void DrawCaption(const std::uint8_t* text, std::uint16_t x, std::uint16_t y, std::uint16_t colour,
                 FrameBuffer page);

// Copies the rightmost `width` columns (0..64; more counts as 64) of each of
// the 64 rows of a 64 x 64 picture to columns 0..width - 1 of page rows
// y..y + 63, one block per row; the rest of those rows is left as it is.
// The caller keeps y + 64 <= 200. Used with assets::kBadgePicture.
void BlitStrip(const std::uint8_t* picture, FrameBuffer page, std::uint16_t width, std::uint16_t y);

}  // namespace driver
