#include "driver/caption.h"

#include <algorithm>

namespace driver {
namespace {

constexpr int kFirstCode = '0';
constexpr int kGlyphCount = 43;  // '0'..'Z'
constexpr int kGlyphRows = 15;
constexpr int kGlyphBytes = 2 * kGlyphRows;
constexpr int kAdvance = 16;
constexpr int kBadgeSize = 64;

void WriteSpan(FrameBuffer page, std::uint8_t* ram, std::uint16_t offset, const std::uint8_t* src,
               std::size_t count) {
  // Split where the 16-bit offset wraps.
  std::size_t first = std::min<std::size_t>(count, 0x10000 - offset);
  if (ram) {
    std::copy_n(src, first, ram + offset);
    std::copy_n(src + first, count - first, ram);
    return;
  }
  platform::WriteBlock(FrameBuffer{offset, page.segment}.Linear(), src, first);
  if (count > first)
    platform::WriteBlock(FrameBuffer{0, page.segment}.Linear(), src + first, count - first);
}

}  // namespace

void DrawCaption(const std::uint8_t* text, std::uint16_t x, std::uint16_t y, std::uint16_t colour,
                 FrameBuffer page) {
  const std::uint8_t* font = assets::kCaptionFont;
  const std::uint8_t ink = std::uint8_t(colour);
  std::uint8_t* ram = SegmentInRam(page);
  std::uint16_t pen_x = x;
  for (int n = 0; n < text[0]; ++n, pen_x = std::uint16_t(pen_x + kAdvance)) {
    int g = std::uint8_t(text[1 + n] - kFirstCode);
    if (g >= kGlyphCount) continue;
    const std::uint8_t* glyph = font + kGlyphBytes * g;
    for (int r = 0; r < kGlyphRows; ++r) {
      unsigned word = glyph[2 * r] | (unsigned(glyph[2 * r + 1]) << 8);
      if (word == 0) continue;
      // Pixel (pen_x + c, y + r): 16-bit offset arithmetic in the page's segment.
      std::uint16_t row = std::uint16_t(page.offset + (y + r) * kPageWidth + pen_x);
      for (int c = 0; c < 16; ++c) {
        if (!(word & (0x8000u >> c))) continue;
        std::uint16_t at = std::uint16_t(row + c);
        if (ram) {
          ram[at] = ink;
        } else {
          platform::Poke8(FrameBuffer{at, page.segment}.Linear(), ink);
        }
      }
    }
  }
}

void BlitStrip(const std::uint8_t* picture, FrameBuffer page, std::uint16_t width,
               std::uint16_t y) {
  const int w = std::min<int>(width, kBadgeSize);
  if (w == 0) return;
  std::uint8_t* ram = SegmentInRam(page);
  for (int r = 0; r < kBadgeSize; ++r) {
    std::uint16_t row = std::uint16_t(page.offset + (y + r) * kPageWidth);
    WriteSpan(page, ram, row, picture + r * kBadgeSize + (kBadgeSize - w), std::size_t(w));
  }
}

}  // namespace driver
