/*
 * Checks where the picture goes in the window and what the scaler writes to each pixel. Rectangles
 * are compared with worked-out values; pixels are compared with another way of getting the same
 * picture: the offline scaler, another mode, a fresh scaler, or a plain draw with the overlay
 * applied afterwards. Sharp scaling is also measured directly, on striped frames whose source
 * pixels can be counted in the output. Frames and palettes come from fixed seeds, so a failure
 * repeats.
 */
#include "app/io/picture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "app/io/output.h"

namespace app {

// GoogleTest finds this through the namespace of Rect, so it has to stay in app, outside the
// unnamed namespace. A failure then reads 1440x1080+240+0 instead of raw bytes.
void PrintTo(const Rect& r, std::ostream* os) {
  *os << r.w << "x" << r.h << "+" << r.x << "+" << r.y;
}

namespace {

// Fills the memory before a draw, so that pixels the scaler leaves alone can be recognised.
constexpr std::uint32_t kSentinel = 0xDEADBEEFu;

// Calls `index` row by row from the top left and keeps the low byte of what it returns;
// RandomFrame depends on one call for each pixel.
platform::Frame MakeFrame(int w, int h, const std::function<int(int, int)>& index) {
  platform::Frame f;
  f.width = w;
  f.height = h;
  f.pixels.resize(std::size_t(w) * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) f.pixels[std::size_t(y) * w + x] = std::uint8_t(index(x, y));
  }
  return f;
}

platform::Frame RandomFrame(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  return MakeFrame(w, h, [&](int, int) { return int(rng() & 0xFF); });
}

// 256 random words, every byte in use.
std::array<std::uint32_t, 256> RandomPalette(unsigned seed) {
  std::mt19937 rng(seed);
  std::array<std::uint32_t, 256> p;
  for (auto& c : p) c = std::uint32_t(rng());
  return p;
}

// Draws with no gap between rows. The scaler is the caller's, so its tables and scratch rows carry
// over from one call to the next.
std::vector<std::uint32_t> Draw(PictureScaler& scaler, const platform::Frame& f,
                                const std::uint32_t* palette, int w, int h, ScaleMode mode) {
  std::vector<std::uint32_t> out(std::size_t(w) * h, kSentinel);
  scaler.Draw(f, palette, out.data(), std::size_t(w), w, h, mode);
  return out;
}
// A fresh scaler has nothing cached, which makes this the reference for one that has been used
// before.
std::vector<std::uint32_t> Draw(const platform::Frame& f, const std::uint32_t* palette, int w,
                                int h, ScaleMode mode) {
  PictureScaler scaler;
  return Draw(scaler, f, palette, w, h, mode);
}

std::string SizeName(int w, int h, int fw, int fh) {
  return std::to_string(fw) + "x" + std::to_string(fh) + " at " + std::to_string(w) + "x" +
         std::to_string(h);
}

TEST(ScaleMode, ParsesTheThreeNamesOnly) {
  EXPECT_EQ(ParseScaleMode("sharp"), ScaleMode::kSharp);
  EXPECT_EQ(ParseScaleMode("integer"), ScaleMode::kInteger);
  EXPECT_EQ(ParseScaleMode("nearest"), ScaleMode::kNearest);
  // The match is exact: case, a trailing space or newline, and shortened names are all refused.
  for (const char* bad : {"", "Sharp", "sharp ", "int", "linear", "nearest\n"}) {
    EXPECT_EQ(ParseScaleMode(bad), std::nullopt) << '"' << bad << '"';
  }
}

TEST(PictureRect, LargestCentred43) {
  // Both sides round down, then the rest is halved. For 1001x1000 the width limits: 1001 * 3 / 4 =
  // 750 high, and (1000 - 750) / 2 = 125 down. For 9x1 the height limits: 4 / 3 = 1 wide, and (9 -
  // 1) / 2 = 4 across. For 1x9 the height would come out as 0 and is raised to 1.
  struct Case {
    int w, h;
    Rect want;
  } cases[] = {
      {800, 600, {0, 0, 800, 600}},
      {1000, 750, {0, 0, 1000, 750}},
      {1920, 1080, {240, 0, 1440, 1080}},
      {1280, 1024, {0, 32, 1280, 960}},
      {1601, 1200, {0, 0, 1600, 1200}},
      {1001, 1000, {0, 125, 1001, 750}},
      {4, 3, {0, 0, 4, 3}},
      {1, 1, {0, 0, 1, 1}},
      {9, 1, {4, 0, 1, 1}},
      {1, 9, {0, 4, 1, 1}},
      {0, 600, {0, 0, 0, 0}},
      {800, 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(PictureRect(c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(PictureRect, FitsTouchesTwoSidesAndKeeps43AtEverySize) {
  for (int ow = 1; ow <= 400; ow += 3) {
    for (int oh = 1; oh <= 400; oh += 7) {
      Rect r = PictureRect(ow, oh);
      SCOPED_TRACE(std::to_string(ow) + "x" + std::to_string(oh));
      ASSERT_GE(r.w, 1);
      ASSERT_GE(r.h, 1);
      ASSERT_LE(r.w, ow);
      ASSERT_LE(r.h, oh);
      // Without this a smaller centred 4:3 rectangle would pass as well.
      ASSERT_TRUE(r.w == ow || r.h == oh);
      ASSERT_EQ(r.x, (ow - r.w) / 2);
      ASSERT_EQ(r.y, (oh - r.h) / 2);
      if (r.w >= 4 && r.h >= 3) {
        // One side is exact and the other rounded down, so w * 3 - h * 4 lies between -2 and 3;
        // 1001x750 gives 3003 - 3000 = 3.
        ASSERT_LT(std::abs(r.w * 3 - r.h * 4), 4);
      }
    }
  }
}

TEST(FrameRect, SharpNearestAndCrtFillThePicture) {
  // 1920x1080 gives a picture that starts at x 240, so a lost offset would show; 50x40 gives one
  // far below 400 lines.
  for (auto [ow, oh] : {std::pair{1600, 1200}, {1000, 750}, {1920, 1440}, {1920, 1080}, {50, 40}}) {
    Rect picture = PictureRect(ow, oh);
    for (ScaleMode mode : {ScaleMode::kSharp, ScaleMode::kNearest, ScaleMode::kCrt}) {
      EXPECT_EQ(FrameRect(mode, picture), picture) << ow << "x" << oh;
    }
  }
}

TEST(FrameRect, IntegerIsWholeDisplayLinesAt43) {
  // The offsets add up. For 1920x1080 the picture is 1440x1080 at x 240; two times 400 lines fit,
  // 800 * 4 / 3 = 1066 wide, so x is 240 + (1440 - 1066) / 2 = 427 and y is (1080 - 800) / 2 =
  // 140.
  struct Case {
    int ow, oh;
    Rect want;
  } cases[] = {
      {1600, 1200, {0, 0, 1600, 1200}},     // 3 x 400 lines: 5x6 for graphics
      {1000, 750, {233, 175, 533, 400}},    // 1 x 400
      {800, 600, {133, 100, 533, 400}},     //
      {1920, 1080, {427, 140, 1066, 800}},  // 2 x 400, inside the pillarboxed picture
      {1920, 1440, {160, 120, 1600, 1200}},
      {3200, 2400, {0, 0, 3200, 2400}},  // 6 x 400: 10x12 for graphics, 5x6 for text
      {480, 360, {0, 0, 480, 360}},      // under 400 lines: the whole picture
  };
  for (const Case& c : cases) {
    Rect r = FrameRect(ScaleMode::kInteger, PictureRect(c.ow, c.oh));
    EXPECT_EQ(r, c.want) << c.ow << "x" << c.oh;
    // The output's height can stand for the picture's here: in each case with 400 or more, the
    // picture has at least 400 lines too.
    if (c.oh >= 400) {
      EXPECT_EQ(r.h % 400, 0);
      EXPECT_LT(std::abs(r.w * 3 - r.h * 4), 4) << c.ow << "x" << c.oh;  // 4:3 to the pixel
    }
  }
}

TEST(PictureScaler, NearestDrawsAsTheOfflineScalerIntegerAsSharp) {
  auto palette = RandomPalette(1);
  for (auto [fw, fh] : {std::pair{320, 200}, {640, 400}}) {
    platform::Frame f = RandomFrame(fw, fh, 2);
    for (auto [w, h] :
         {std::pair{1600, 1200}, {1866, 1400}, {533, 400}, {1280, 1200}, {160, 120}}) {
      std::vector<std::uint32_t> want(std::size_t(w) * h);
      std::vector<int> columns;
      // The expected picture comes from separate code, so this ties the window's rounding of
      // source positions to that of the saved pictures, at whole and uneven factors and when
      // shrinking.
      ScaleInto(f, palette.data(), want.data(), std::size_t(w), w, h, columns);
      EXPECT_EQ(Draw(f, palette.data(), w, h, ScaleMode::kNearest), want) << SizeName(w, h, fw, fh);
      // Draw does not apply FrameRect itself: it fills the size it is given, so the two modes must
      // agree even where the factor is not whole.
      EXPECT_EQ(Draw(f, palette.data(), w, h, ScaleMode::kInteger),
                Draw(f, palette.data(), w, h, ScaleMode::kSharp))
          << SizeName(w, h, fw, fh);
    }
  }
}

TEST(PictureScaler, CrtHasA400LinePitchAMaskAndKeepsAlpha) {
  std::array<std::uint32_t, 256> palette;
  // With one colour everywhere, differences between output pixels can come only from the mask and
  // the glow.
  palette.fill(0xFFFFFFFFu);  // every entry white, opaque (as in a fade)
  for (auto [fw, fh] : {std::pair{320, 200}, {640, 400}}) {
    platform::Frame f = MakeFrame(fw, fh, [](int, int) { return 0; });
    for (auto [w, h] : {std::pair{1600, 1200}, {1920, 1440}, {1066, 800}}) {
      auto out = Draw(f, palette.data(), w, h, ScaleMode::kCrt);
      std::vector<int> green(std::size_t(h), 0);  // of a column that dims green
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          ASSERT_EQ(out[std::size_t(y) * w + x] >> 24, 0xFFu) << x << "," << y;
        }
        green[std::size_t(y)] = int(out[std::size_t(y) * w] >> 8 & 0xFF);
      }
      // A line's centre: white through the mask (red lit in column 0,
      // green and blue dimmed a little); its edges darker.
      int brightest = *std::max_element(green.begin(), green.end());
      // At 1600x1200 a display line has three rows with glow shares of 4, 1 and 1 eighths. Masked
      // green is 224 and the halo is 128, so the rows come out as 176, 212 and 212: the darkest is
      // below 212 * 9 / 10 = 190 and above 106.
      int darkest = *std::min_element(green.begin(), green.end());
      // The tallest display line here is 3.6 rows (1440 / 400), so the first eight rows hold at
      // least two whole lines. The row found also serves the mask check below.
      int centre_row = int(std::max_element(green.begin(), green.begin() + 8) - green.begin());
      const std::size_t centre = std::size_t(centre_row) * w;
      EXPECT_GE(out[centre] >> 16 & 0xFF, 0xE8u) << SizeName(w, h, fw, fh);
      EXPECT_GT(brightest, 200) << SizeName(w, h, fw, fh);
      EXPECT_LT(darkest, brightest * 9 / 10) << SizeName(w, h, fw, fh);
      EXPECT_GT(darkest, brightest / 2) << SizeName(w, h, fw, fh);  // subtle
      int peaks = 0;
      for (int y = 0; y < h; ++y) {
        int above = y > 0 ? green[std::size_t(y - 1)] : -1;
        int below = y + 1 < h ? green[std::size_t(y + 1)] : -1;
        // Strict on one side only, so that two equally bright rows count as one peak: 176, 212,
        // 212 has its peak at the first 212.
        if (green[std::size_t(y)] > above && green[std::size_t(y)] >= below) ++peaks;
      }
      EXPECT_NEAR(peaks, 400, h == 800 ? 400 : 8) << SizeName(w, h, fw, fh);
      // The grille: columns 0, 1 and 2 each keep another channel brighter.
      auto channel = [&](int x, int c) {
        // c runs through red, green and blue, the order in which the mask hands out columns, so
        // column x should be brightest in channel x.
        return int(out[centre + std::size_t(x)] >> (16 - 8 * c) & 0xFF);
      };
      for (int x = 0; x < 3; ++x) {
        for (int c = 0; c < 3; ++c) {
          if (c == x) continue;
          EXPECT_GT(channel(x, x), channel(x, c)) << SizeName(w, h, fw, fh);
        }
      }
    }
  }
}

TEST(PictureScaler, SharpAtWholeFactorsIsNearest) {
  auto palette = RandomPalette(3);
  struct Case {
    // Whole factors leave no remainder, hence no ramp and no blend. The factors across and down
    // differ in some cases (6 and 7 at 1920x1400), and the last case is the unscaled one.
    int fw, fh, w, h;
  } cases[] = {{320, 200, 1600, 1200},
               {640, 400, 1280, 1200},
               {320, 200, 640, 400},
               {320, 200, 1920, 1400},
               {320, 200, 320, 200}};
  for (const Case& c : cases) {
    platform::Frame f = RandomFrame(c.fw, c.fh, 4);
    EXPECT_EQ(Draw(f, palette.data(), c.w, c.h, ScaleMode::kSharp),
              Draw(f, palette.data(), c.w, c.h, ScaleMode::kNearest))
        << SizeName(c.w, c.h, c.fw, c.fh);
  }
}

// A line of `n` source pixels alternating between colours a and b, scaled
// to line.size() pixels: each inner source pixel must be exactly k pure
// pixels (k = size / n), the edge ones k or k + 1, at most one blend between
// two, mixed towards the side of the edge it is on, and each run where it
// belongs.
void ExpectEvenRuns(const std::vector<std::uint32_t>& line, int n, std::uint32_t a,
                    std::uint32_t b) {
  // The ASSERT macros below return from this function only, so the caller goes on with its next
  // line of pixels.
  const int len = int(line.size()), k = len / n;
  std::vector<std::pair<int, int>> runs;  // start, length
  int blends_in_a_row = 0;
  for (int x = 0; x < len; ++x) {
    const std::uint32_t c = line[std::size_t(x)];
    if (c != a && c != b) {
      // The outer edges have no ramp, so the first pixel must be pure.
      ASSERT_FALSE(runs.empty()) << "x " << x;
      // Between the source pixels before and after it, nearer the one on
      // its side of their edge.
      const int edge = int(runs.size());
      const std::uint32_t before = edge % 2 ? a : b, after = edge % 2 ? b : a;
      // The distance from the edge to this pixel's centre, in units of 1 / (2 * n) pixel, which
      // keeps it whole. With 320 source pixels on 533, pixel 1 has its centre at 960 and edge 1 is
      // at 1066: side is -106, and the scaler takes 64 / 256 of the right-hand colour, so the
      // blend is nearer the left one.
      const std::int64_t side = std::int64_t(2 * x + 1) * n - std::int64_t(2) * edge * len;
      for (int shift = 0; shift < 32; shift += 8) {
        int v = int(c >> shift & 0xFF), v0 = int(before >> shift & 0xFF),
            v1 = int(after >> shift & 0xFF);
        ASSERT_TRUE(v >= std::min(v0, v1) && v <= std::max(v0, v1))
            << "x " << x << " byte " << shift;
        if (side < 0) {
          // Equality is allowed because rounding to bytes can leave a blend halfway between the
          // two.
          ASSERT_LE(std::abs(v - v0), std::abs(v - v1)) << "x " << x;
        } else if (side > 0) {
          ASSERT_GE(std::abs(v - v0), std::abs(v - v1)) << "x " << x;
        }
      }
      ASSERT_LE(++blends_in_a_row, 1) << "x " << x;
      continue;
    }
    if (x > 0 && line[std::size_t(x) - 1] == c) {
      ++runs.back().second;
    } else {
      // Runs alternate from a, so a run's number tells its colour; a source pixel swallowed
      // between two blends would break the order.
      ASSERT_EQ(c, runs.size() % 2 ? b : a) << "a source pixel lost before x " << x;
      runs.push_back({x, 1});
    }
    blends_in_a_row = 0;
  }
  // A source pixel lost without blends beside it would join its two neighbours, which have the
  // same colour, into one run; the count shows that.
  ASSERT_EQ(int(runs.size()), n);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("source pixel " + std::to_string(i));
    if (i == 0 || i == n - 1) {
      EXPECT_TRUE(runs[i].second == k || runs[i].second == k + 1) << runs[i].second;
    } else {
      EXPECT_EQ(runs[i].second, k);
    }
    if (i > 0) {
      // Multiplied by n to avoid a division. With 320 on 533, source pixel 1 starts at output
      // pixel 2: 2 * 320 - 533 = 107, within 320. This catches runs of the right length that have
      // drifted.
      EXPECT_LE(std::abs(runs[i].first * n - i * len), n);  // within a pixel of i * len / n
    }
  }
}

TEST(PictureScaler, SharpGivesEverySourcePixelTheSameWidth) {
  std::array<std::uint32_t, 256> palette{};
  // The two differ by at least 0x80 in every byte, so a blend differs from both even at weights 1
  // and 255, and ExpectEvenRuns can tell blends from pure pixels.
  const std::uint32_t a = 0x10203040u, b = 0xF0E0D0C0u;
  palette[0] = a;
  palette[1] = b;
  struct Case {
    int fw, fh, w, h;
  } cases[] = {{320, 200, 1866, 1400}, {320, 200, 533, 400},   {320, 200, 1000, 750},
               {320, 200, 1920, 1440}, {320, 200, 1601, 1201}, {640, 400, 1866, 1400},
               {640, 400, 1000, 750}};
  for (const Case& c : cases) {
    SCOPED_TRACE(SizeName(c.w, c.h, c.fw, c.fh));
    // Upright stripes test the columns and level stripes the rows, each apart from the other:
    // along the stripes neighbours are equal, so blending there changes nothing.
    auto columns = Draw(MakeFrame(c.fw, c.fh, [](int x, int) { return x & 1; }), palette.data(),
                        c.w, c.h, ScaleMode::kSharp);
    for (int y : {0, c.h / 2, c.h - 1}) {
      std::vector<std::uint32_t> line(&columns[std::size_t(y) * c.w],
                                      &columns[std::size_t(y + 1) * c.w]);
      ExpectEvenRuns(line, c.fw, a, b);
    }
    auto rows = Draw(MakeFrame(c.fw, c.fh, [](int, int y) { return y & 1; }), palette.data(), c.w,
                     c.h, ScaleMode::kSharp);
    for (int x : {0, c.w / 2, c.w - 1}) {
      std::vector<std::uint32_t> line;
      for (int y = 0; y < c.h; ++y) line.push_back(rows[std::size_t(y) * c.w + x]);
      ExpectEvenRuns(line, c.fh, a, b);
    }
  }
}

TEST(PictureScaler, OneColourStaysExactlyThatColour) {
  auto palette = RandomPalette(5);
  // Bytes at the limits of the blend's 16-bit arithmetic: 255 * 256 + 128 = 65408 still fits, and
  // 1 * 256 + 128 shifted down by 8 is still 1.
  palette[7] = 0xFFFF0180u;
  palette[6] = palette[8] = 0x00000000u;  // shows a blend that looks up a neighbouring index
  platform::Frame f = MakeFrame(320, 200, [](int, int) { return 7; });
  for (auto [w, h] :
       {std::pair{1866, 1400}, {533, 400}, {1001, 751}, {160, 120}, {300, 190}, {7, 5}, {1, 1}}) {
    // Crt is left out because its mask and glow change even a plain colour.
    for (ScaleMode mode : {ScaleMode::kSharp, ScaleMode::kInteger, ScaleMode::kNearest}) {
      auto out = Draw(f, palette.data(), w, h, mode);
      EXPECT_EQ(std::count(out.begin(), out.end(), 0xFFFF0180u), std::ptrdiff_t(out.size()))
          << w << "x" << h << " mode " << int(mode);
    }
  }
}

TEST(PictureScaler, TouchesOnlyItsAreaAtAnyPitch) {
  auto palette = RandomPalette(6);
  platform::Frame f = RandomFrame(320, 200, 7);
  // The area starts at column 3 of row 1, which leaves 3 columns to its left, 4 to its right, and
  // one row above and below to catch stray writes.
  const int w = 533, h = 377, pitch = w + 7, x0 = 3, y0 = 1;
  for (ScaleMode mode :
       {ScaleMode::kSharp, ScaleMode::kInteger, ScaleMode::kNearest, ScaleMode::kCrt}) {
    std::vector<std::uint32_t> mem(std::size_t(pitch) * (h + 2), kSentinel);
    PictureScaler scaler;
    scaler.Draw(f, palette.data(), &mem[std::size_t(y0) * pitch + x0], pitch, w, h, mode);
    auto tight = Draw(f, palette.data(), w, h, mode);
    for (int y = 0; y < h + 2; ++y) {
      for (int x = 0; x < pitch; ++x) {
        const bool inside = y >= y0 && y < y0 + h && x >= x0 && x < x0 + w;
        // The area must match a draw without gaps, so the pitch may affect only where rows go, not
        // what is in them.
        const std::uint32_t want = inside ? tight[std::size_t(y - y0) * w + (x - x0)] : kSentinel;
        ASSERT_EQ(mem[std::size_t(y) * pitch + x], want)
            << "mode " << int(mode) << " at " << x << "," << y;
      }
    }
  }
}

TEST(PictureScaler, SmallerThanTheFrameAverages) {
  std::array<std::uint32_t, 256> palette{};
  palette[0] = 0xFF000000u;
  palette[1] = 0xFFFFFFFFu;
  struct Case {
    std::function<int(int, int)> index;
    int w, h;
  } cases[] = {
      {[](int x, int) { return x & 1; }, 160, 120},
      {[](int x, int y) { return (x ^ y) & 1; }, 160, 100},
  };
  for (const Case& c : cases) {
    auto out = Draw(MakeFrame(320, 200, c.index), palette.data(), c.w, c.h, ScaleMode::kSharp);
    // At half the width each output centre falls midway between two source pixels, which gives
    // weight 128: (0 * 128 + 255 * 128 + 128) >> 8 = 0x80, while alpha stays 0xFF. The scaled rows
    // are then all alike, so blending them downwards changes nothing, at 100 rows or at 120.
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xFF808080u), std::ptrdiff_t(out.size()))
        << c.w << "x" << c.h;
  }
}

TEST(PictureScaler, EachDrawShowsOnlyItsOwnFrame) {
  auto palette = RandomPalette(8);
  platform::Frame first = RandomFrame(320, 200, 9), second = RandomFrame(320, 200, 10),
                  text = RandomFrame(640, 400, 11);
  struct Step {
    const platform::Frame* frame;
    int w, h;
    ScaleMode mode;
  } steps[] = {
      {&first, 1866, 1400, ScaleMode::kSharp},    {&second, 1866, 1400, ScaleMode::kSharp},
      {&second, 1866, 1400, ScaleMode::kNearest}, {&text, 1866, 1400, ScaleMode::kNearest},
      {&text, 1000, 750, ScaleMode::kSharp},      {&first, 1000, 750, ScaleMode::kSharp},
      {&first, 533, 400, ScaleMode::kSharp},      {&first, 1600, 1200, ScaleMode::kCrt},
      {&text, 1600, 1200, ScaleMode::kCrt},       {&second, 1600, 1200, ScaleMode::kCrt},
  };
  // Lives through all the steps, while each expected picture comes from a new scaler.
  PictureScaler kept;
  for (const Step& s : steps) {
    EXPECT_EQ(Draw(kept, *s.frame, palette.data(), s.w, s.h, s.mode),
              Draw(*s.frame, palette.data(), s.w, s.h, s.mode))
        << SizeName(s.w, s.h, s.frame->width, s.frame->height) << " mode " << int(s.mode);
  }
}

// An overlay that leaves a mark of the row and column on each pixel and
// records what it was given.
struct MarkRows final : RowOverlay {
  std::vector<std::uint32_t> seen;  // the picture it got, row by row
  std::vector<int> rows;
  void Row(int y, int x, int n, const std::uint32_t* picture, std::uint32_t* out) override {
    rows.push_back(y);
    for (int i = 0; i < n; ++i) {
      seen.push_back(picture[i]);
      // Every row here is narrower than 4099, so no two positions share a mark. The picture's
      // value goes in halved, so marking a pixel twice would show. It is read before the write,
      // since `out` may be the same memory as `picture`.
      out[i] = (picture[i] >> 1) ^ std::uint32_t(y * 4099 + x + i);
    }
  }
};

TEST(PictureScaler, AnOverlaysRowsAreDrawnOverThePictureRowsAndClipped) {
  auto palette = RandomPalette(12);
  platform::Frame f = RandomFrame(320, 200, 13), text = RandomFrame(640, 400, 14);
  const int w = 1000, h = 750, pitch = w + 5;
  struct Case {
    const platform::Frame* frame;
    // Given unclipped, as a caller may set it. {700, -20, 400, 300} should reach Row as 300 pixels
    // from column 700 on rows 0 to 279, and {-5, 740, 30, 30} as 25 pixels from column 0 on rows
    // 740 to 749.
    Rect area;
  } cases[] = {
      {&f, {600, 8, 376, 424}},       // inside
      {&f, {0, 0, w, h}},             // all of it
      {&text, {700, -20, 400, 300}},  // clipped at the top and the right
      {&f, {-5, 740, 30, 30}},        // clipped at the left and the bottom
      {&f, {w, 0, 10, 10}},           // outside
  };
  for (ScaleMode mode :
       {ScaleMode::kSharp, ScaleMode::kInteger, ScaleMode::kNearest, ScaleMode::kCrt}) {
    for (const Case& c : cases) {
      const std::string name = "mode " + std::to_string(int(mode)) + " area " +
                               std::to_string(c.area.x) + "," + std::to_string(c.area.y);
      auto plain = Draw(*c.frame, palette.data(), w, h, mode);
      std::vector<std::uint32_t> mem(std::size_t(pitch) * h, kSentinel);
      MarkRows over;
      over.area = c.area;
      PictureScaler scaler;
      scaler.Draw(*c.frame, palette.data(), mem.data(), pitch, w, h, mode, &over);
      // What it should be: the picture, and the overlay's rows over it after.
      const int x0 = std::max(0, c.area.x), x1 = std::min(w, c.area.x + c.area.w),
                y0 = std::max(0, c.area.y), y1 = std::min(h, c.area.y + c.area.h);
      MarkRows after;
      after.area = Rect{x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
      std::vector<std::uint32_t> want(mem.size(), kSentinel);
      for (int y = 0; y < h; ++y) {
        std::copy_n(&plain[std::size_t(y) * w], w, &want[std::size_t(y) * pitch]);
        // The area at x = w clips to no columns, so Row must not be called for it at all.
        if (x1 > x0 && y >= y0 && y < y1) {
          std::uint32_t* row = &want[std::size_t(y) * pitch + x0];
          // Works in place on the finished picture, the two-pass result that the scaler's single
          // pass has to equal.
          after.Row(y, x0, x1 - x0, row, row);
        }
      }
      ASSERT_EQ(mem, want) << name;
      // Equal lists mean one call for each row, from top to bottom, with none repeated.
      EXPECT_EQ(over.rows, after.rows) << name;
      // The overlay must have been given the finished pixels: blended where two source rows meet,
      // and without marks of its own.
      EXPECT_EQ(over.seen, after.seen) << name;
    }
  }
}

}  // namespace
}  // namespace app
