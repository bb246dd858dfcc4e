#include "scene3d/graphics.h"

#include <algorithm>
#include <utility>

#include "driver/display.h"
#include "driver/video_mode.h"
#include "platform/program_data.h"

namespace scene3d {

platform::FarPtr TargetPage = platform::kVgaWindow;
const platform::ProgramData kTargetPageData{TargetPage};

namespace {

constexpr std::uint16_t kRowBytes = 320;

// --- Blocks ------------------------------------------------------------------

// A block addressed segment:offset whose offset runs past FFFFh continues at
// offset 0 of the same segment. Calls `piece(linear, bytes)` for each part
// that stays within the segment, in ascending order of offset.
template <typename Piece>
void ForEachPiece(platform::FarPtr at, std::uint32_t count, Piece piece) {
  while (count > 0) {
    std::uint32_t room = 0x10000u - at.offset;
    std::uint32_t n = std::min(count, room);
    piece(at, n);
    at.offset = std::uint16_t(at.offset + n);
    count -= n;
  }
}

// --- The triangle filler -------------------------------------------------------

// Where the 16-bit offsets of TargetPage's segment land. Off-screen pages
// in conventional memory are written through one host pointer to the whole
// 64 KB segment; anything else (the screen) goes through the memory bus.
class PageWriter {
 public:
  explicit PageWriter(platform::FarPtr page)
      : base_(std::uint32_t(page.segment) << 4), ram_(driver::SegmentInRam(page)) {}
  std::uint8_t* ram() const { return ram_; }
  void Put(std::uint16_t offset, std::uint8_t colour) const {
    if (ram_) {
      ram_[offset] = colour;
    } else {
      platform::Poke8((base_ + offset) & 0xFFFFFu, colour);
    }
  }

 private:
  std::uint32_t base_;
  std::uint8_t* ram_ = nullptr;
};

// An error-term stepper that moves a value from a toward b over `period`
// advances: each advance takes `count` (|b - a| + 1) from the error and, once
// the error is 0 or less, steps the value by `sign` and gives the period back
// until the error is 0 or more again.
struct Stepper {
  std::int32_t sign = 1;    // +1 or -1
  std::int32_t count = 1;   // |b - a| + 1, at least 1
  std::int32_t period = 1;  // at least 1
  std::int32_t error = 1;   // starts at period

  Stepper() = default;
  Stepper(std::uint16_t a, std::uint16_t b, std::int32_t steps)
      : sign(b >= a ? 1 : -1), count((b >= a ? b - a : a - b) + 1), period(steps), error(steps) {}

  template <typename T>
  void Advance(T& value) {
    error -= count;
    if (error <= 0) {
      do {
        value = T(value + sign);
        error += period;
      } while (error < 0);
    }
  }
};

// One edge of the triangle: its offset in the page (moved a column at a time
// by `column` and a row per advance) and its colour.
struct Edge {
  std::uint16_t offset;  // y * 320 + x within the segment, wrapping at 64 KB
  std::uint16_t colour;  // 16-bit; the span takes its low 8 bits
  Stepper column, shade;

  void Advance() {
    column.Advance(offset);
    offset = std::uint16_t(offset + kRowBytes);
    shade.Advance(colour);
  }
};

// One row between two edge offsets, colours interpolated left to right.
void DrawSpan(const PageWriter& page, const Edge& long_edge, const Edge& short_edge) {
  if (long_edge.offset == short_edge.offset) {
    page.Put(long_edge.offset, std::uint8_t(long_edge.colour));
    return;
  }
  const Edge& left = long_edge.offset > short_edge.offset ? short_edge : long_edge;
  const Edge& right = long_edge.offset > short_edge.offset ? long_edge : short_edge;
  std::int32_t pixels = std::int32_t(right.offset - left.offset) + 1;
  Stepper span(left.colour, right.colour, pixels);
  std::uint8_t colour = std::uint8_t(left.colour);
  std::uint16_t at = left.offset;
  if (std::uint8_t* ram = page.ram()) {
    for (std::int32_t i = 0; i < pixels; ++i) {
      ram[at] = colour;
      at = std::uint16_t(at + 1);
      span.Advance(colour);
    }
  } else {
    for (std::int32_t i = 0; i < pixels; ++i) {
      page.Put(at, colour);
      at = std::uint16_t(at + 1);
      span.Advance(colour);
    }
  }
}

struct Vertex {
  std::uint16_t x, y, c;
};

}  // namespace

void InitGraphics() {
  TargetPage = platform::kVgaWindow;
  driver::StartupMode = driver::GetMode();
}

void ClearBytes(platform::FarPtr address, std::uint16_t count) {
  ForEachPiece(address, count, [](platform::FarPtr at, std::uint32_t n) {
    platform::FillBlock(at.Linear(), 0, n);
  });
}

void CopyBytes(platform::FarPtr source, platform::FarPtr destination, std::uint16_t count) {
  // Split where either offset wraps; within a piece, disjoint blocks move in
  // one go, overlapping ones word by word as the string move does.
  std::uint32_t done = 0;
  while (done < count) {
    platform::FarPtr s{std::uint16_t(source.offset + done), source.segment};
    platform::FarPtr d{std::uint16_t(destination.offset + done), destination.segment};
    std::uint32_t n =
        std::min({std::uint32_t(count) - done, 0x10000u - s.offset, 0x10000u - d.offset});
    std::uint32_t sl = s.Linear(), dl = d.Linear();
    if (sl + n <= dl || dl + n <= sl) {
      platform::CopyBlock(sl, dl, n);
    } else {
      std::uint32_t i = 0;
      for (; i + 1 < n; i += 2) platform::Poke16(dl + i, platform::Peek16(sl + i));
      if (i < n) platform::Poke8(dl + i, platform::Peek8(sl + i));
    }
    done += n;
  }
}

void FillTriangle(std::uint16_t x1, std::uint16_t y1, std::uint16_t c1, std::uint16_t x2,
                  std::uint16_t y2, std::uint16_t c2, std::uint16_t x3, std::uint16_t y3,
                  std::uint16_t c3) {
  // Sort by row: three compare-and-swaps, twice (stable for equal rows).
  Vertex v[3] = {{x1, y1, c1}, {x2, y2, c2}, {x3, y3, c3}};
  for (int pass = 0; pass < 2; ++pass) {
    if (v[1].y > v[2].y) std::swap(v[1], v[2]);
    if (v[0].y > v[1].y) std::swap(v[0], v[1]);
    if (v[0].y > v[2].y) std::swap(v[0], v[2]);
  }
  const Vertex& top = v[0];
  const Vertex& mid = v[1];
  const Vertex& bottom = v[2];

  PageWriter page(TargetPage);
  std::uint16_t start = std::uint16_t(top.y * kRowBytes + top.x);
  std::int32_t long_rows = bottom.y - top.y + 1;
  std::int32_t upper_rows = mid.y - top.y + 1;
  Edge long_edge{start, top.c, Stepper(top.x, bottom.x, long_rows),
                 Stepper(top.c, bottom.c, long_rows)};
  Edge short_edge{start, top.c, Stepper(top.x, mid.x, upper_rows),
                  Stepper(top.c, mid.c, upper_rows)};

  auto draw_rows = [&](std::int32_t rows) {
    for (std::int32_t r = 0; r < rows; ++r) {
      DrawSpan(page, long_edge, short_edge);
      long_edge.Advance();
      short_edge.Advance();
    }
  };

  // Upper part: rows top.y .. mid.y.
  draw_rows(upper_rows);

  // Lower part: the short edge turns toward the bottom vertex from where it
  // stands (its offset is not reset to the middle vertex), its colour starts
  // again at the middle vertex's. Rows mid.y + 1 .. bottom.y + 1.
  std::int32_t lower_rows = bottom.y - mid.y + 1;
  short_edge.column = Stepper(mid.x, bottom.x, lower_rows);
  short_edge.colour = mid.c;
  short_edge.shade = Stepper(mid.c, bottom.c, lower_rows);
  draw_rows(lower_rows);
}

}  // namespace scene3d
