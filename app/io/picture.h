// The window's picture: where the frame goes in the window and how it is
// scaled into 32-bit pixel memory on the CPU.
//
// The display shows every mode in the same 4:3 rectangle (the VGA
// double-scans its 200-line modes, so a 320x200 frame and a 640x400 text
// frame fill the same area). Inside it the frame is drawn one of four ways:
//   sharp    each source pixel a whole number of output pixels wide and
//            high, the remainder spent on one-pixel linear blends across
//            the pixel edges: crisp, and every column and row as wide as
//            every other (the default)
//   integer  a smaller 4:3 rectangle, the same for every mode, whose height
//            is a whole multiple of the display's 400 lines: every row of
//            every mode a whole number of pixels high; across, sharp (whole
//            where the 5:6 pixel shape allows, as at 1600x1200)
//   nearest  each output pixel takes the source pixel under its centre (as
//            the offline pictures do); columns differ by a pixel where the
//            factor is not whole
//   crt      a monitor's look: sharp across, each of the 400 display lines
//            a beam brightest at its centre with darker gaps between them,
//            a faint aperture-grille mask over the columns, and a glow of
//            the blurred picture (unmasked, at half its level) in the gaps
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/frame.h"

namespace app {

enum class ScaleMode { kSharp, kInteger, kNearest, kCrt };

// "sharp", "integer", "nearest" or "crt"; nullopt for anything else.
std::optional<ScaleMode> ParseScaleMode(std::string_view name);
// The mode's name, as ParseScaleMode takes it.
std::string_view ScaleModeName(ScaleMode mode);
// The next mode of the window's key that cycles them: sharp, integer,
// nearest, crt, sharp again.
ScaleMode NextScaleMode(ScaleMode mode);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// The picture's 4:3 rectangle in an output of out_w x out_h: the largest
// that fits, centred (the rounding of the offline pictures). At least 1x1
// when the output is not empty. The same whichever the mode or the frame.
Rect PictureRect(int out_w, int out_h);

// The display's lines: the 200-line modes are double-scanned to 400, the
// text mode has 400.
inline constexpr int kDisplayLines = 400;

// Where a frame is drawn inside `picture`: the same rectangle for every
// frame size. Sharp, nearest and crt fill it. Integer is centred, 400 * k
// lines high (k the largest whole factor that fits) and 4:3 at that height
// (the width rounded down, as PictureRect does); a picture under 400 lines
// is filled.
Rect FrameRect(ScaleMode mode, const Rect& picture);

// The monitor's look, for a renderer that draws it itself: the glow's share
// of output row y of h in eighths (0 at a display line's centre .. 4 at its
// edge), and the channels (0xRRGGBB bits) that column x keeps whole; the
// others keep 7/8. The glow is the blurred picture at half its level.
int CrtGlowEighths(int y, int h);
std::uint32_t CrtLitChannels(int x);

// Something drawn over a part of the picture while the picture is drawn,
// each row while it is in the cache rather than in a second pass: for each
// output row y of `area` (in the drawn area's pixels), clipped to the drawn
// area to columns x .. x + n - 1, Row gets the picture's pixels there, as
// scaled, and where they go (the same memory where the row was drawn in
// place first).
class RowOverlay {
 public:
  Rect area;
  virtual void Row(int y, int x, int n, const std::uint32_t* picture, std::uint32_t* out) = 0;

 protected:
  ~RowOverlay() = default;
};

// Draws frames into 32-bit pixel memory. Its tables (which source pixels and
// weights make each output column and row) are kept from one call to the
// next and rebuilt only when the sizes or the mode change; so are its two
// scratch rows, which hold source rows scaled across.
class PictureScaler {
 public:
  // Draws `frame` into the w x h area at `dst`, whose rows are `pitch` words
  // apart; nothing outside it is touched. Indices are looked up in
  // `palette`: 256 words in the destination's layout (blends mix each of the
  // four bytes). Integer is drawn as sharp: at the size FrameRect gives it
  // the rows are whole. With `over`, its rows are drawn over the picture's.
  void Draw(const platform::Frame& frame, const std::uint32_t* palette, std::uint32_t* dst,
            std::size_t pitch, int w, int h, ScaleMode mode, RowOverlay* over = nullptr);
  // The bits of a word that are no colour (an alpha, padding): crt keeps
  // them as the palette has them. The top byte unless set otherwise.
  void SetFixedBytes(std::uint32_t bits) { fixed_bytes_ = bits; }

 private:
  // One output column or row: source pixel `a`, or `a` blended with `b`
  // (its neighbour), `weight` of b out of 256.
  struct Tap {
    int a = 0, b = 0;
    int weight = 0;  // 0 (a as it is) .. 255
  };
  struct Axis {
    int out = -1, in = -1;
    bool sharp = false;
    std::vector<Tap> taps;  // one per output column or row
    void Build(bool sharp_mode, int out_size, int in_size);
  };
  // Source row `sy` scaled across: a scratch row, filled unless it holds it.
  const std::uint32_t* Row(const platform::Frame& frame, const std::uint32_t* palette, int sy);
  // The monitor's look: every output row one source row, its beam and its
  // glow mixed by the row's place in its display line.
  void DrawCrt(const platform::Frame& frame, const std::uint32_t* palette, std::uint32_t* dst,
               std::size_t pitch, int w, int h, RowOverlay* over, const Rect& area);
  void BuildCrt(int w, int h, int fh);

  Axis columns_, rows_;
  std::vector<int> first_;  // per output column: its source column (`a`)
  // The output columns that blend two source columns, blended all at once.
  struct Mixes {
    std::vector<int> at, from;                    // output column, its left source column
    std::vector<std::uint8_t> weight;             // of the right one, repeated for each byte
    std::vector<std::uint32_t> left, right, out;  // scratch
  } mixes_;
  std::vector<std::uint32_t> colours_;  // the source row being scaled, looked up
  std::vector<std::uint32_t> scratch_[2];
  int scratch_row_[2] = {-1, -1};  // the source row each holds; -1: none (of this frame)
  // The monitor's look: per output row its source row and the glow's share
  // (0 at a line's centre .. 4 eighths); per byte of each column 0xFF where
  // the mask keeps it whole (and for the bytes that are no colour).
  std::uint32_t fixed_bytes_ = 0xFF000000u;
  struct Crt {
    int w = -1, h = -1, fh = -1;
    std::uint32_t constant = 0;  // fixed_bytes_ when built
    std::vector<int> source;
    std::vector<int> glow;
    std::vector<std::uint8_t> keep;
    std::vector<std::uint32_t> black, beam, halo;  // rows, w long
    std::vector<std::uint32_t> blurred, shifted;   // source rows
  } crt_;
};

}  // namespace app
