/*
 * Turns a palette-indexed frame into the three planes of a video picture, either at full
 * resolution in G, B, R order or as Y, Cb, Cr with halved chroma. Both paths convert the DAC once
 * into lookup tables, then pick a source pixel for each output pixel by its centre, so no colours
 * are blended except in the halved chroma. The caller owns the planes and strides, and passes a
 * work vector that is resized here and can be reused from frame to frame.
 */
#include "app/record/video_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "app/io/picture.h"

namespace app {

// Writes only inside the picture's rectangle: the borders keep what the planes already held, so
// the caller must have blackened them.
void ScaleToPlanes(const platform::Frame& frame, int width, int height,
                   std::uint8_t* const planes[3], const int strides[3], std::vector<int>& columns) {
  // The 4:3 picture inside the output, centred, as the offline pictures place it.
  const Rect picture = PictureRect(width, height);
  const int pw = picture.w, ph = picture.h, x0 = picture.x, y0 = picture.y;
  columns.resize(std::size_t(pw));
  // Samples at pixel centres: from 320 to 1440 columns, x = 4 gives 9 * 320 / 2880 = 1, and the
  // last, 1439, gives 319, never past the row.
  for (int x = 0; x < pw; ++x) columns[x] = int((std::int64_t(2 * x + 1) * frame.width) / (2 * pw));
  // The DAC split into its three components once.
  std::array<std::array<std::uint8_t, 256>, 3> split;
  for (int i = 0; i < 256; ++i) {
    std::uint32_t c = frame.rgb[std::size_t(i)];
    split[0][i] = std::uint8_t(c >> 8);
    split[1][i] = std::uint8_t(c);
    split[2][i] = std::uint8_t(c >> 16);
  }
  // A whole number of output columns for each of the frame's (5 at
  // 1600x1200): each pixel's colour is written as a run, eight bytes at a
  // time, where the run's stores stay inside the picture's row.
  const int run = pw % frame.width == 0 ? pw / frame.width : 0;
  for (int y = 0, last_sy = -1; y < ph; ++y) {
    int sy = int((std::int64_t(2 * y + 1) * frame.height) / (2 * ph));
    for (int p = 0; p < 3; ++p) {
      std::uint8_t* row = planes[p] + std::ptrdiff_t(y0 + y) * strides[p] + x0;
      // The copy reads the output row just above, so rows must run top to bottom; last_sy starts
      // at -1 so that the first is always built.
      if (sy == last_sy) {  // a repeated row
        std::memcpy(row, row - strides[p], std::size_t(pw));
        continue;
      }
      const std::uint8_t* src = &frame.pixels[std::size_t(sy) * frame.width];
      const std::uint8_t* lut = split[std::size_t(p)].data();
      int x = 0;
      if (run > 0) {
        int sx = 0;
        // A run under 8 spills into the next one, which then overwrites it, so runs must go left
        // to right. At 1600 wide the run at 1595 would spill past the picture and is left to the
        // loop below.
        for (; sx < frame.width && x + std::max(run, 8) <= pw; ++sx, x += run) {
          std::uint64_t eight = std::uint64_t(lut[src[sx]]) * 0x0101010101010101u;
          for (int k = 0; k + 8 < run; k += 8) std::memcpy(row + x + k, &eight, 8);
          // The last store ends exactly at the run's end, overlapping the one before: a run of 10
          // writes bytes 0-7, then 2-9.
          std::memcpy(row + x + std::max(run, 8) - 8, &eight, 8);
        }
      }
      for (; x < pw; ++x) row[x] = lut[src[columns[x]]];
    }
    last_sy = sy;
  }
}

}  // namespace app

namespace app {

namespace {

// Width and height must be even, as pixels are taken in 2x2 blocks. Unlike ScaleToPlanes, this
// writes the borders too.
void Yuv420In(const platform::Frame& frame, int width, int height, Rect picture,
              std::uint8_t* const planes[3], const int strides[3],
              std::vector<std::uint16_t>& scratch) {
  const int pw = picture.w, ph = picture.h, x0 = picture.x, y0 = picture.y;
  // The DAC entries (and black, entry 256, for the borders) in Y and in
  // Cb, Cr with 8 fraction bits.
  constexpr double kr = 0.2126, kb = 0.0722;
  std::array<std::uint8_t, 257> luma;
  std::array<std::int32_t, 257> cb, cr;
  for (int i = 0; i < 257; ++i) {
    std::uint32_t c = i < 256 ? frame.rgb[std::size_t(i)] : 0;
    double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    double y = kr * r + (1 - kr - kb) * g + kb * b;
    // 16.5 is the black level plus a half for rounding: white gives 219 + 16.5, cut to 235.
    luma[std::size_t(i)] = std::uint8_t(16.5 + y * 219.0 / 255.0);
    cb[std::size_t(i)] =
        std::int32_t(256.0 * (128.0 + (b - y) / (2 * (1 - kb)) * 224.0 / 255.0) + 0.5);
    cr[std::size_t(i)] =
        std::int32_t(256.0 * (128.0 + (r - y) / (2 * (1 - kr)) * 224.0 / 255.0) + 0.5);
  }
  // Each output row as entries: the frame's colour indices under the
  // pixels, 256 outside the picture.
  scratch.resize(std::size_t(width) * 2);
  // Entries are 16 bits wide because 256, the border, does not fit in a byte.
  std::uint16_t* rows[2] = {scratch.data(), scratch.data() + width};
  std::vector<int> columns(static_cast<std::size_t>(pw));
  for (int x = 0; x < pw; ++x) columns[x] = int((std::int64_t(2 * x + 1) * frame.width) / (2 * pw));
  auto fill_row = [&](int y, std::uint16_t* row) {
    int py = y - y0;
    if (py < 0 || py >= ph) {
      std::fill(row, row + width, std::uint16_t(256));
      return;
    }
    int sy = int((std::int64_t(2 * py + 1) * frame.height) / (2 * ph));
    const std::uint8_t* src = &frame.pixels[std::size_t(sy) * frame.width];
    std::fill(row, row + x0, std::uint16_t(256));
    for (int x = 0; x < pw; ++x) row[x0 + x] = src[columns[x]];
    std::fill(row + x0 + pw, row + width, std::uint16_t(256));
  };
  for (int y = 0; y < height; y += 2) {
    fill_row(y, rows[0]);
    fill_row(y + 1, rows[1]);
    for (int k = 0; k < 2; ++k) {
      std::uint8_t* out = planes[0] + std::ptrdiff_t(y + k) * strides[0];
      for (int x = 0; x < width; ++x) out[x] = luma[rows[k][x]];
    }
    std::uint8_t* u = planes[1] + std::ptrdiff_t(y / 2) * strides[1];
    std::uint8_t* v = planes[2] + std::ptrdiff_t(y / 2) * strides[2];
    for (int x = 0; x < width; x += 2) {
      std::uint16_t a = rows[0][x], b = rows[0][x + 1], c = rows[1][x], d = rows[1][x + 1];
      // The shift by 10 divides by four pixels and by the 256 scale, with 512 to round once: two
      // red and two blue give (2 * 26198 + 2 * 61440 + 512) >> 10 = 171.
      u[x / 2] = std::uint8_t((cb[a] + cb[b] + cb[c] + cb[d] + 512) >> 10);
      v[x / 2] = std::uint8_t((cr[a] + cr[b] + cr[c] + cr[d] + 512) >> 10);
    }
  }
}

}  // namespace

void ScaleToYuv420(const platform::Frame& frame, int width, int height,
                   std::uint8_t* const planes[3], const int strides[3],
                   std::vector<std::uint16_t>& scratch) {
  Yuv420In(frame, width, height, PictureRect(width, height), planes, strides, scratch);
}

void ScaleToYuv420Filled(const platform::Frame& frame, int width, int height,
                         std::uint8_t* const planes[3], const int strides[3],
                         std::vector<std::uint16_t>& scratch) {
  // The rectangle is the whole output, so the frame is stretched to its shape and no border entry
  // is used.
  Yuv420In(frame, width, height, Rect{0, 0, width, height}, planes, strides, scratch);
}

}  // namespace app
