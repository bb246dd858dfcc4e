// The window's picture: where the frame goes in the window and how it is
// scaled into 32-bit pixel memory on the CPU.
//
// The display shows every mode in the same 4:3 rectangle (the VGA
// double-scans its 200-line modes, so a 320x200 frame and a 640x400 text
// frame fill the same area). Inside it the frame is drawn one of three ways:
//   sharp    each source pixel a whole number of output pixels wide and
//            high, the remainder spent on one-pixel linear blends across
//            the pixel edges: crisp, and every column and row as wide as
//            every other (the default)
//   integer  whole factors only, as near to 4:3 as they allow, with borders
//   nearest  each output pixel takes the source pixel under its centre (as
//            the offline pictures do); columns differ by a pixel where the
//            factor is not whole
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/frame.h"

namespace app {

enum class ScaleMode { kSharp, kInteger, kNearest };

// "sharp", "integer" or "nearest"; nullopt for anything else.
std::optional<ScaleMode> ParseScaleMode(std::string_view name);

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool operator==(const Rect&) const = default;
};

// The picture's 4:3 rectangle in an output of out_w x out_h: the largest
// that fits, centred (the rounding of the offline pictures). At least 1x1
// when the output is not empty. The same whichever the mode or the frame.
Rect PictureRect(int out_w, int out_h);

// Where a frame of fw x fh is drawn inside `picture`. Sharp and nearest fill
// it. Integer is centred at (fw * kx) x (fh * ky): ky the largest whole
// factor that fits, kx the whole factor nearest to 4:3 at that height
// (halves round up) but no wider than fits. A frame that does not fit once
// fills the picture (drawn smaller, as nearest does).
Rect FrameRect(ScaleMode mode, const Rect& picture, int fw, int fh);

// Draws frames into 32-bit pixel memory. Its tables (which source pixels and
// weights make each output column and row) are kept from one call to the
// next and rebuilt only when the sizes or the mode change; so are its two
// scratch rows, which hold source rows scaled across.
class PictureScaler {
 public:
  // Draws `frame` into the w x h area at `dst`, whose rows are `pitch` words
  // apart; nothing outside it is touched. Indices are looked up in
  // `palette`: 256 words in the destination's layout (blends mix each of the
  // four bytes). Integer is drawn as nearest: at the size FrameRect gives it
  // that is exact.
  void Draw(const platform::Frame& frame, const std::uint32_t* palette, std::uint32_t* dst,
            std::size_t pitch, int w, int h, ScaleMode mode);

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
};

}  // namespace app
