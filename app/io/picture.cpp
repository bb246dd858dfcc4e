#include "app/io/picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace app {

namespace {

// n bytes of p and q mixed, `wq` of q out of 256, rounded (16-bit
// arithmetic, which the compiler turns into vector multiplies).
void BlendBytes(const std::uint8_t* p, const std::uint8_t* q, std::uint8_t* out, std::size_t n,
                int wq) {
  const std::uint16_t wp = std::uint16_t(256 - wq), w = std::uint16_t(wq);
  for (std::size_t i = 0; i < n; ++i) {
    out[i] = std::uint8_t(std::uint16_t(p[i] * wp + q[i] * w + 128) >> 8);
  }
}
// The same with a weight for each byte.
void BlendBytes(const std::uint8_t* p, const std::uint8_t* q, std::uint8_t* out, std::size_t n,
                const std::uint8_t* wq) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint16_t w = wq[i];
    out[i] = std::uint8_t(std::uint16_t(p[i] * std::uint16_t(256 - w) + q[i] * w + 128) >> 8);
  }
}
const std::uint8_t* Bytes(const std::uint32_t* p) {
  return reinterpret_cast<const std::uint8_t*>(p);
}
std::uint8_t* Bytes(std::uint32_t* p) { return reinterpret_cast<std::uint8_t*>(p); }

}  // namespace

std::optional<ScaleMode> ParseScaleMode(std::string_view name) {
  if (name == "sharp") return ScaleMode::kSharp;
  if (name == "integer") return ScaleMode::kInteger;
  if (name == "nearest") return ScaleMode::kNearest;
  if (name == "crt") return ScaleMode::kCrt;
  return std::nullopt;
}

std::string_view ScaleModeName(ScaleMode mode) {
  switch (mode) {
    case ScaleMode::kSharp: return "sharp";
    case ScaleMode::kInteger: return "integer";
    case ScaleMode::kNearest: return "nearest";
    case ScaleMode::kCrt: return "crt";
  }
  return "sharp";
}

ScaleMode NextScaleMode(ScaleMode mode) {
  switch (mode) {
    case ScaleMode::kSharp: return ScaleMode::kInteger;
    case ScaleMode::kInteger: return ScaleMode::kNearest;
    case ScaleMode::kNearest: return ScaleMode::kCrt;
    case ScaleMode::kCrt: return ScaleMode::kSharp;
  }
  return ScaleMode::kSharp;
}

Rect PictureRect(int out_w, int out_h) {
  if (out_w <= 0 || out_h <= 0) return Rect{};
  int w = out_w, h = out_h;
  if (std::int64_t(out_w) * 3 > std::int64_t(out_h) * 4) {
    w = std::max(1, int(std::int64_t(out_h) * 4 / 3));
  } else {
    h = std::max(1, int(std::int64_t(out_w) * 3 / 4));
  }
  return Rect{(out_w - w) / 2, (out_h - h) / 2, w, h};
}

Rect FrameRect(ScaleMode mode, const Rect& picture) {
  if (mode != ScaleMode::kInteger) return picture;
  const int k = picture.h / kDisplayLines;
  if (k == 0) return picture;
  const int h = k * kDisplayLines, w = std::min(picture.w, h * 4 / 3);
  return Rect{picture.x + (picture.w - w) / 2, picture.y + (picture.h - h) / 2, w, h};
}

// Positions along the axis are kept in units of 1 / (2 * in) of an output
// pixel, so that output pixel centres ((2i + 1) * in) and source pixel edges
// (2 * c * out) are whole numbers.
void PictureScaler::Axis::Build(bool sharp_mode, int out_size, int in_size) {
  out = out_size;
  in = in_size;
  sharp = sharp_mode;
  taps.assign(std::size_t(out), Tap{});
  const std::int64_t two_out = 2 * std::int64_t(out);
  for (int i = 0; i < out; ++i) {
    const std::int64_t centre = std::int64_t(2 * i + 1) * in;
    Tap& t = taps[std::size_t(i)];
    t.a = t.b = int(centre / two_out);  // the source pixel under the centre
    if (!sharp || out == in) continue;
    if (out > in) {
      // Each source pixel k whole output pixels wide, k = out / in; the
      // e = out - k * in pixels left over are spent on the edges: a linear
      // ramp e / in of an output pixel wide centred on each inner edge, so
      // every inner source pixel shows as exactly k pure output pixels, the
      // edges as at most one blend, and the picture stays where it is.
      const std::int64_t k = out / in, half_ramp = out - k * in;  // units
      const std::int64_t edge = (centre + out) / two_out;         // the nearest edge
      const std::int64_t d = centre - edge * two_out;             // -out .. out
      if (edge > 0 && edge < in && d >= -half_ramp && d < half_ramp) {
        // Never 0 or 256 inside the ramp: the pure runs stay k long.
        int weight = int(((d + half_ramp) * 256 + half_ramp) / (2 * half_ramp));
        t = Tap{int(edge) - 1, int(edge), std::clamp(weight, 1, 255)};
      }
    } else {
      // Fewer output pixels than source ones: linear between the two source
      // pixels nearest the centre, at (i + 0.5) * in / out - 0.5.
      const std::int64_t pos = centre - out;  // > 0
      int a = int(pos / two_out);
      int weight = int(((pos % two_out) * 256 + out) / two_out);
      if (weight == 256) ++a, weight = 0;
      if (a >= in - 1) {
        t = Tap{in - 1, in - 1, 0};
      } else {
        t = Tap{a, weight ? a + 1 : a, weight};
      }
    }
  }
}

const std::uint32_t* PictureScaler::Row(const platform::Frame& frame, const std::uint32_t* palette,
                                        int sy) {
  for (int i = 0; i < 2; ++i) {
    if (scratch_row_[i] == sy) return scratch_[i].data();
  }
  // Output rows go top to bottom and need source rows in order: the
  // lower-numbered of the two is done with.
  const int slot = scratch_row_[0] < scratch_row_[1] ? 0 : 1;
  scratch_row_[slot] = sy;
  std::uint32_t* out = scratch_[slot].data();
  const int fw = frame.width;
  const std::uint8_t* src = &frame.pixels[std::size_t(sy) * std::size_t(fw)];
  std::uint32_t* colour = colours_.data();
  for (int x = 0; x < fw; ++x) colour[x] = palette[src[x]];
  const int w = columns_.out;
  const int* first = first_.data();
  for (int x = 0; x < w; ++x) out[x] = colour[first[x]];
  // The blends: gathered, mixed in one pass, put in place.
  Mixes& m = mixes_;
  const std::size_t n = m.at.size();
  for (std::size_t i = 0; i < n; ++i) {
    m.left[i] = colour[m.from[i]];
    m.right[i] = colour[m.from[i] + 1];
  }
  BlendBytes(Bytes(m.left.data()), Bytes(m.right.data()), Bytes(m.out.data()), 4 * n,
             m.weight.data());
  for (std::size_t i = 0; i < n; ++i) out[m.at[i]] = m.out[i];
  return out;
}

namespace {
// The overlay's area clipped to w x h; empty without one.
Rect OverlayArea(const RowOverlay* over, int w, int h) {
  if (!over) return Rect{};
  const Rect& a = over->area;
  Rect r{std::max(0, a.x), std::max(0, a.y), 0, 0};
  r.w = std::max(0, std::min(w, a.x + a.w) - r.x);
  r.h = std::max(0, std::min(h, a.y + a.h) - r.y);
  if (r.w == 0 || r.h == 0) return Rect{};
  return r;
}
bool InRows(const Rect& area, int y) { return y >= area.y && y < area.y + area.h; }
}  // namespace

void PictureScaler::Draw(const platform::Frame& frame, const std::uint32_t* palette,
                         std::uint32_t* dst, std::size_t pitch, int w, int h, ScaleMode mode,
                         RowOverlay* over) {
  const int fw = frame.width, fh = frame.height;
  if (w <= 0 || h <= 0 || fw <= 0 || fh <= 0) return;
  if (frame.pixels.size() < std::size_t(fw) * std::size_t(fh)) return;
  const bool sharp = mode != ScaleMode::kNearest;
  if (columns_.out != w || columns_.in != fw || columns_.sharp != sharp) {
    columns_.Build(sharp, w, fw);
    first_.resize(std::size_t(w));
    mixes_ = Mixes{};
    for (int x = 0; x < w; ++x) {
      const Tap& t = columns_.taps[std::size_t(x)];
      first_[std::size_t(x)] = t.a;
      if (t.weight == 0) continue;
      mixes_.at.push_back(x);
      mixes_.from.push_back(t.a);
      mixes_.weight.insert(mixes_.weight.end(), 4, std::uint8_t(t.weight));
    }
    mixes_.left.resize(mixes_.at.size());
    mixes_.right.resize(mixes_.at.size());
    mixes_.out.resize(mixes_.at.size());
    for (auto& s : scratch_) s.resize(std::size_t(w));
    colours_.resize(std::size_t(fw));
  }
  scratch_row_[0] = scratch_row_[1] = -1;  // a new frame
  const Rect area = OverlayArea(over, w, h);
  if (mode == ScaleMode::kCrt) {
    DrawCrt(frame, palette, dst, pitch, w, h, over, area);
    return;
  }
  if (rows_.out != h || rows_.in != fh || rows_.sharp != sharp) rows_.Build(sharp, h, fh);
  const std::size_t row_bytes = std::size_t(w) * sizeof(std::uint32_t);
  const int ax = area.x, aend = area.x + area.w;
  for (int y = 0; y < h; ++y) {
    const Tap& t = rows_.taps[std::size_t(y)];
    std::uint32_t* out = dst + std::size_t(y) * pitch;
    const std::uint32_t* upper = Row(frame, palette, t.a);
    const bool overlaid = InRows(area, y);
    if (t.weight == 0) {
      if (!overlaid) {
        std::memcpy(out, upper, row_bytes);
        continue;
      }
      // The overlay's part straight from the scaled row, the rest copied.
      std::memcpy(out, upper, std::size_t(ax) * sizeof(std::uint32_t));
      over->Row(y, ax, area.w, upper + ax, out + ax);
      std::memcpy(out + aend, upper + aend, std::size_t(w - aend) * sizeof(std::uint32_t));
      continue;
    }
    const std::uint32_t* lower = Row(frame, palette, t.b);
    BlendBytes(Bytes(upper), Bytes(lower), Bytes(out), row_bytes, t.weight);
    if (overlaid) over->Row(y, ax, area.w, out + ax, out + ax);
  }
}

// The monitor's look. Each output row lies in one of the 400 display lines;
// its beam is brightest at the line's centre: the glow's share there is 0,
// and rises as cos^2 towards the line's edges, in eighths up to kGapEighths.
// Every mix is a chain of rounded averages of bytes, which the compiler turns
// into one vector instruction per 16 or 32 bytes: the look costs little more
// than copying the rows.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
// The byte loops in AVX2 where the processor has it (32 bytes a step).
#define INTRO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define INTRO_VECTOR_CLONES
#endif
namespace {
constexpr int kGapEighths = 4;  // the glow's share at a line's edge, in eighths
// The aperture grille: of each three columns one keeps red, one green, one
// blue; the others lose an eighth.
constexpr std::uint32_t kLit[3] = {0x00FF0000u, 0x0000FF00u, 0x000000FFu};

// Rounded average of the bytes of p and q.
INTRO_VECTOR_CLONES void Average(const std::uint8_t* p, const std::uint8_t* q, std::uint8_t* out,
                                 std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t((unsigned(p[i]) + q[i] + 1) >> 1);
}
// p and q mixed, `eighths` (0..4) of q.
INTRO_VECTOR_CLONES void MixEighths(const std::uint8_t* p, const std::uint8_t* q, std::uint8_t* out,
                                    std::size_t n, int eighths) {
  // One loop for each share, so that each is a few vector averages.
  auto mix = [&](auto share) {
    for (std::size_t i = 0; i < n; ++i) out[i] = std::uint8_t(share(p[i], q[i]));
  };
  auto avg = [](unsigned a, unsigned b) { return (a + b + 1) >> 1; };
  switch (eighths) {
    case 1: mix([&](unsigned a, unsigned b) { return avg(a, avg(a, avg(a, b))); }); break;
    case 2: mix([&](unsigned a, unsigned b) { return avg(a, avg(a, b)); }); break;
    case 3: mix([&](unsigned a, unsigned b) { return avg(avg(a, b), avg(a, avg(a, b))); }); break;
    default: mix([&](unsigned a, unsigned b) { return avg(a, b); }); break;
  }
}
// p's bytes where `keep` is set, seven eighths of them elsewhere.
INTRO_VECTOR_CLONES void DimUnkept(const std::uint8_t* p, const std::uint8_t* keep,
                                   std::uint8_t* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    unsigned a = p[i], half = (a + 1) >> 1, three = (a + half + 1) >> 1,
             seven = (a + three + 1) >> 1;
    out[i] = std::uint8_t((a & keep[i]) | (seven & ~unsigned(keep[i])));
  }
}
}  // namespace

int CrtGlowEighths(int y, int h) {
  // Where the row begins in its display line (0 .. 1): at two or three rows
  // a line the rows then fall on the beam's centre and on its edge.
  const double top = double(y) * kDisplayLines / h;
  const double c = std::cos(3.14159265358979 * (top - std::floor(top)));
  return int(std::lround(kGapEighths * c * c));
}

std::uint32_t CrtLitChannels(int x) { return kLit[x % 3]; }

void PictureScaler::BuildCrt(int w, int h, int fh) {
  const std::uint32_t same = fixed_bytes_;
  if (crt_.w == w && crt_.h == h && crt_.fh == fh && crt_.constant == same) return;
  crt_.w = w, crt_.h = h, crt_.fh = fh, crt_.constant = same;
  crt_.source.resize(std::size_t(h));
  crt_.glow.resize(std::size_t(h));
  for (int y = 0; y < h; ++y) {
    crt_.glow[std::size_t(y)] = CrtGlowEighths(y, h);
    const int line = int((std::int64_t(2 * y + 1) * kDisplayLines) / (2 * std::int64_t(h)));
    crt_.source[std::size_t(y)] = std::min(fh - 1, line * fh / kDisplayLines);
  }
  // Per byte of each column (as stored: byte b of a word is bits 8b..8b+7
  // on this little-endian layout): 0xFF where the mask keeps it whole, and
  // where the palette keeps it constant (an alpha, padding).
  crt_.keep.assign(std::size_t(w) * 4, 0);
  for (int x = 0; x < w; ++x) {
    for (int b = 0; b < 4; ++b) {
      const std::uint32_t bit = 0xFFu << (8 * b);
      const std::size_t i = std::size_t(x) * 4 + std::size_t(b);
      if ((same | kLit[x % 3]) & bit) crt_.keep[i] = 0xFF;
    }
  }
  crt_.black.assign(std::size_t(w), 0);
  crt_.beam.resize(std::size_t(w));
  crt_.halo.resize(std::size_t(w));
}

void PictureScaler::DrawCrt(const platform::Frame& frame, const std::uint32_t* palette,
                            std::uint32_t* dst, std::size_t pitch, int w, int h, RowOverlay* over,
                            const Rect& area) {
  const int fw = frame.width;
  BuildCrt(w, h, frame.height);
  crt_.blurred.resize(std::size_t(fw) + 2);
  crt_.shifted.resize(std::size_t(fw));
  const std::size_t n = std::size_t(w) * 4, nf = std::size_t(fw) * 4;
  int row = -1;
  for (int y = 0; y < h; ++y) {
    const int sy = crt_.source[std::size_t(y)];
    if (sy != row) {
      row = sy;
      // The beam: the row scaled across, through the mask. (Each source row
      // is asked for once, so Row leaves its colours in colours_.)
      const std::uint32_t* scaled = Row(frame, palette, sy);
      DimUnkept(Bytes(scaled), crt_.keep.data(), Bytes(crt_.beam.data()), n);
      // The glow: the source row blurred ([1 2 1] / 4 twice) at half its
      // level (the constant bytes kept), scaled across the same way.
      // padded: the row with its end pixels repeated once on either side.
      std::uint32_t* padded = crt_.blurred.data();
      std::uint32_t* b = padded + 1;
      std::uint32_t* t = crt_.shifted.data();
      std::copy(colours_.begin(), colours_.begin() + fw, b);
      for (int pass = 0; pass < 2; ++pass) {
        padded[0] = b[0];
        b[fw] = b[fw - 1];
        Average(Bytes(padded), Bytes(padded + 2), Bytes(t), nf);  // the neighbours
        Average(Bytes(b), Bytes(t), Bytes(b), nf);
      }
      const std::uint32_t fixed = crt_.constant;
      for (int x = 0; x < fw; ++x) {
        const std::uint32_t c = b[x];
        const std::uint32_t half =
            ((c >> 1) & 0x7F7F7F7Fu) + (c & 0x01010101u);  // each byte rounded
        b[x] = (c & fixed) | (half & ~fixed);
      }
      const int* first = first_.data();
      std::uint32_t* halo = crt_.halo.data();
      for (int x = 0; x < w; ++x) halo[x] = b[first[x]];
    }
    std::uint32_t* out = dst + std::size_t(y) * pitch;
    const int glow = crt_.glow[std::size_t(y)];
    if (glow == 0) {
      std::memcpy(out, crt_.beam.data(), n);
    } else {
      MixEighths(Bytes(crt_.beam.data()), Bytes(crt_.halo.data()), Bytes(out), n, glow);
    }
    if (InRows(area, y)) over->Row(y, area.x, area.w, out + area.x, out + area.x);
  }
}

}  // namespace app
