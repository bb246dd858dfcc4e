#include "app/io/picture.h"

#include <algorithm>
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
  return std::nullopt;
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

Rect FrameRect(ScaleMode mode, const Rect& picture, int fw, int fh) {
  if (mode != ScaleMode::kInteger || fw <= 0 || fh <= 0) return picture;
  if (picture.w < fw || picture.h < fh) return picture;  // not even once: scaled down
  const int ky = picture.h / fh;
  // The 4:3 width at that height is fh * ky * 4 / 3; in whole frame widths,
  // rounded: (8 fh ky + 3 fw) / (6 fw).
  const int kx_43 = int((std::int64_t(8) * fh * ky + 3 * fw) / (6 * std::int64_t(fw)));
  const int kx = std::clamp(kx_43, 1, picture.w / fw);
  const int w = fw * kx, h = fh * ky;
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

void PictureScaler::Draw(const platform::Frame& frame, const std::uint32_t* palette,
                         std::uint32_t* dst, std::size_t pitch, int w, int h, ScaleMode mode) {
  const int fw = frame.width, fh = frame.height;
  if (w <= 0 || h <= 0 || fw <= 0 || fh <= 0) return;
  if (frame.pixels.size() < std::size_t(fw) * std::size_t(fh)) return;
  const bool sharp = mode == ScaleMode::kSharp;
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
  if (rows_.out != h || rows_.in != fh || rows_.sharp != sharp) rows_.Build(sharp, h, fh);
  scratch_row_[0] = scratch_row_[1] = -1;  // a new frame
  const std::size_t row_bytes = std::size_t(w) * sizeof(std::uint32_t);
  for (int y = 0; y < h; ++y) {
    const Tap& t = rows_.taps[std::size_t(y)];
    std::uint32_t* out = dst + std::size_t(y) * pitch;
    const std::uint32_t* upper = Row(frame, palette, t.a);
    if (t.weight == 0) {
      std::memcpy(out, upper, row_bytes);
      continue;
    }
    const std::uint32_t* lower = Row(frame, palette, t.b);
    BlendBytes(Bytes(upper), Bytes(lower), Bytes(out), row_bytes, t.weight);
  }
}

}  // namespace app
