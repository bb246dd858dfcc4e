/*
 * Scales a palette frame to the nearest source pixel and writes it as three separate 8-bit planes,
 * in the order green, blue, red. The column map and the split palette are worked out once, then
 * each output row goes through both. Pixels outside the centred 4:3 picture are not written, so
 * the borders keep what the caller put there.
 */
#include "app/video_frame.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace app {

void ScaleToPlanes(const platform::Frame& frame, int width, int height,
                   std::uint8_t* const planes[3], const int strides[3], std::vector<int>& columns) {
  // The 4:3 picture inside the output, centred, as ScaleFrame places it.
  int pw = width, ph = height;
  // For 1920x1080, 5760 > 4320, so the picture is 1440 wide with 240 columns left free on each
  // side.
  if (std::int64_t(width) * 3 > std::int64_t(height) * 4) {
    pw = height * 4 / 3;
  } else {
    ph = width * 3 / 4;
  }
  int x0 = (width - pw) / 2, y0 = (height - ph) / 2;
  columns.resize(std::size_t(pw));
  // Samples at pixel centres: from 320 to 1600 columns, x = 4 gives 9 * 320 / 3200 = 0 and x = 5
  // gives 1. The 64-bit product avoids overflow.
  for (int x = 0; x < pw; ++x) columns[x] = int((std::int64_t(2 * x + 1) * frame.width) / (2 * pw));
  // The DAC split into its three components once.
  std::array<std::array<std::uint8_t, 256>, 3> split;
  for (int i = 0; i < 256; ++i) {
    std::uint32_t c = frame.rgb[std::size_t(i)];
    split[0][i] = std::uint8_t(c >> 8);
    split[1][i] = std::uint8_t(c);
    split[2][i] = std::uint8_t(c >> 16);
  }
  for (int y = 0, last_sy = -1; y < ph; ++y) {
    int sy = int((std::int64_t(2 * y + 1) * frame.height) / (2 * ph));
    for (int p = 0; p < 3; ++p) {
      std::uint8_t* row = planes[p] + std::ptrdiff_t(y0 + y) * strides[p] + x0;
      if (sy == last_sy) {  // a repeated row
        // The output row above came from the same source row, so it is copied. Starting `last_sy`
        // at -1 keeps the first row from being taken for a repeat.
        std::memcpy(row, row - strides[p], std::size_t(pw));
        continue;
      }
      const std::uint8_t* src = &frame.pixels[std::size_t(sy) * frame.width];
      const std::uint8_t* lut = split[std::size_t(p)].data();
      for (int x = 0; x < pw; ++x) row[x] = lut[src[columns[x]]];
    }
    last_sy = sy;
  }
}

}  // namespace app
