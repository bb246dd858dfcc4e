#include "platform/resampler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <stdexcept>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/machine.h"

namespace platform {
namespace {

constexpr double kCutoff = 0.47;     // of the lower of the two rates
constexpr double kKaiserBeta = 7.0;  // about 70 dB stop band
constexpr int kWeightBits = 14;      // 1 = 2^14

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// The weights of `taps` taps for kPhases phases, the cutoff at `cutoff`
// cycles a source frame: phase f gives the weights of the source frames
// m - taps + 1 .. m for an output that lies at m - taps / 2 + f / kPhases.
// Each phase sums to exactly 2^14.
std::vector<std::int16_t> MakeWeights(int taps, double cutoff) {
  const double pi = 3.14159265358979323846;
  const double i0_beta = BesselI0(kKaiserBeta);
  const int half = taps / 2;
  std::vector<std::int16_t> table(std::size_t(Resampler::kPhases) * std::size_t(taps));
  std::vector<double> h(static_cast<std::size_t>(taps));
  for (int f = 0; f < Resampler::kPhases; ++f) {
    double frac = double(f) / Resampler::kPhases;
    double sum = 0;
    for (int i = 0; i < taps; ++i) {
      double d = frac + (half - 1) - i;  // distance from tap i, in source frames
      double x = 2 * cutoff * d;
      double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
      double r = d / half;
      double w = r * r < 1 ? BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / i0_beta : 0.0;
      h[std::size_t(i)] = sinc * w;
      sum += h[std::size_t(i)];
    }
    std::int16_t* row = &table[std::size_t(f) * std::size_t(taps)];
    int total = 0, largest = 0;
    for (int i = 0; i < taps; ++i) {
      row[i] = std::int16_t(std::lround(h[std::size_t(i)] / sum * (1 << kWeightBits)));
      total += row[i];
      if (row[i] > row[largest]) largest = i;
    }
    row[largest] = std::int16_t(row[largest] + ((1 << kWeightBits) - total));
    int magnitude = 0;
    for (int i = 0; i < taps; ++i) magnitude += std::abs(row[i]);
    // Keeps the 32-bit sums of 16-bit frames from overflowing.
    if (magnitude >= 65535) throw FatalError("resampler filter gain out of range");
  }
  return table;
}

// The running position of the output in a stretch: source frame m plus
// rem / rp of a frame, advancing by step / rp frames an output frame
// (whole + frac / rp). phase = rem x kPhases / rp, by a multiplication with
// `magic` = ceil(2^64 / rp), exact for rp below 2^26.
struct Position {
  std::int64_t m, rem, rp, whole, frac;
  std::uint64_t magic;
  int Phase() const {
    return int((unsigned __int128)(std::uint64_t(rem) * Resampler::kPhases) * magic >> 64);
  }
  void Step() {
    m += whole;
    rem += frac;
    if (rem >= rp) {
      rem -= rp;
      ++m;
    }
  }
};

// Renders `count` output frames from `pos` on; `left`/`right` hold the
// source frames from index `base` on. Integer sums that stay below 2^31 (MakeWeights keeps the
// weights' magnitudes below 2^16), so the order of the additions does not
// matter and both versions give the same bits.
void RenderPortable(const std::int16_t* weights, int taps, Position& position,
                    const std::int16_t* left, const std::int16_t* right, std::int64_t base,
                    int count, std::int16_t* out) {
  Position pos = position;
  for (int i = 0; i < count; ++i) {
    const std::int16_t* c = weights + std::size_t(pos.Phase()) * std::size_t(taps);
    const std::int16_t* l = left + (pos.m - taps + 1 - base);
    const std::int16_t* r = right + (pos.m - taps + 1 - base);
    std::int32_t sl = 0, sr = 0;
    for (int k = 0; k < taps; ++k) {
      sl += std::int32_t(c[k]) * l[k];
      sr += std::int32_t(c[k]) * r[k];
    }
    constexpr std::int32_t half = 1 << (kWeightBits - 1);
    out[2 * i] = std::int16_t(std::clamp((sl + half) >> kWeightBits, -32768, 32767));
    out[2 * i + 1] = std::int16_t(std::clamp((sr + half) >> kWeightBits, -32768, 32767));
    pos.Step();
  }
  position = pos;
}

#if defined(__x86_64__)
// kBlocks blocks of 16 taps, or taps / 16 of them for kBlocks = 0.
template <int kBlocks>
__attribute__((target("avx2"))) void RenderAvx2Blocks(const std::int16_t* weights, int taps,
                                                      Position& position, const std::int16_t* left,
                                                      const std::int16_t* right, std::int64_t base,
                                                      int count, std::int16_t* out) {
  const __m128i round = _mm_set1_epi32(1 << (kWeightBits - 1));
  const int blocks = kBlocks ? kBlocks : taps / 16;
  Position pos = position;                     // in registers: the stores to `out` cannot touch it
  const std::int64_t first = 1 - taps - base;  // of the frames read, less pos.m
  for (int i = 0; i < count; ++i) {
    const auto* c =
        reinterpret_cast<const __m256i*>(weights + std::size_t(pos.Phase()) * std::size_t(taps));
    const auto* l = reinterpret_cast<const __m256i*>(left + (first + pos.m));
    const auto* r = reinterpret_cast<const __m256i*>(right + (first + pos.m));
    __m256i sl = _mm256_setzero_si256(), sr = _mm256_setzero_si256();
    for (int b = 0; b < blocks; ++b) {
      __m256i cb = _mm256_loadu_si256(c + b);
      sl = _mm256_add_epi32(sl, _mm256_madd_epi16(cb, _mm256_loadu_si256(l + b)));
      sr = _mm256_add_epi32(sr, _mm256_madd_epi16(cb, _mm256_loadu_si256(r + b)));
    }
    __m256i h = _mm256_hadd_epi32(sl, sr);  // l01 l23 r01 r23 | l45 l67 r45 r67
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    sum = _mm_hadd_epi32(sum, sum);  // l r l r
    sum = _mm_srai_epi32(_mm_add_epi32(sum, round), kWeightBits);
    std::int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(sum, sum));  // saturated left, right
    std::memcpy(out + 2 * i, &pair, sizeof pair);
    pos.Step();
  }
  position = pos;
}

void RenderAvx2(const std::int16_t* weights, int taps, Position& pos, const std::int16_t* left,
                const std::int16_t* right, std::int64_t base, int count, std::int16_t* out) {
  if (taps == 32) return RenderAvx2Blocks<2>(weights, taps, pos, left, right, base, count, out);
  RenderAvx2Blocks<0>(weights, taps, pos, left, right, base, count, out);
}
#endif

using RenderFn = void (*)(const std::int16_t*, int, Position&, const std::int16_t*,
                          const std::int16_t*, std::int64_t, int, std::int16_t*);
RenderFn ChooseRender() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return &RenderAvx2;
#endif
  return &RenderPortable;
}
const RenderFn RenderChunk = ChooseRender();

// Source frames kept before the first: silence for the filter to read.
constexpr std::int64_t kLeadIn = Resampler::kMaxTaps;

}  // namespace

Resampler::Resampler(int rate_hz, std::int64_t ticks_per_second)
    : rate_(rate_hz), ticks_per_second_(ticks_per_second) {
  if (rate_hz <= 0 || ticks_per_second <= 0)
    throw std::invalid_argument("resampler rates must be positive");
}

Resampler::~Resampler() = default;
Resampler::Resampler(const Resampler&) = default;
Resampler& Resampler::operator=(const Resampler&) = default;

std::size_t Resampler::bytes() const {
  return (left_.capacity() + right_.capacity()) * sizeof(std::int16_t) +
         stretches_.capacity() * sizeof(Stretch) + sizeof *this;
}

const Resampler::Filter* Resampler::FilterFor(std::int64_t period) {
  // The source's rate over the output's: ticks_per_second / (period x rate).
  if (ticks_per_second_ <= period * rate_) {
    static const Filter base{kBaseTaps, MakeWeights(kBaseTaps, kCutoff)};
    return &base;
  }
  auto it = filters_.find(period);
  if (it != filters_.end()) return it->second.get();
  double ratio = double(period) * rate_ / double(ticks_per_second_);  // below 1
  int taps = int(std::ceil(kBaseTaps / ratio / 16)) * 16;
  if (taps > kMaxTaps) throw std::invalid_argument("resampler source rate too high");
  auto f = std::make_shared<Filter>();
  f->taps = taps;
  f->weights = MakeWeights(taps, kCutoff * ratio);
  return filters_.emplace(period, std::move(f)).first->second.get();
}

void Resampler::Push(const std::int16_t* left, const std::int16_t* right, std::size_t count,
                     std::int64_t first_tick, std::int64_t ticks_per_frame) {
  if (count == 0) return;
  if (ticks_per_frame <= 0) throw std::invalid_argument("resampler frames must take time");
  if (__int128(rate_) * ticks_per_frame >= (std::int64_t(1) << 26))
    throw std::invalid_argument("resampler source rate too low");
  if (stretches_.empty()) {
    left_.assign(std::size_t(kLeadIn), 0);
    right_.assign(std::size_t(kLeadIn), 0);
    pushed_ = 0;
    base_ = -kLeadIn;
    stretches_.push_back({0, first_tick, ticks_per_frame, FilterFor(ticks_per_frame)});
  } else {
    const Stretch& s = stretches_.back();
    std::int64_t next_tick = s.tick + (pushed_ - s.first) * s.period;
    if (first_tick < next_tick) throw std::invalid_argument("resampler source went back in time");
    if (first_tick != next_tick || ticks_per_frame != s.period) {
      stretches_.push_back({pushed_, first_tick, ticks_per_frame, FilterFor(ticks_per_frame)});
    }
  }
  left_.insert(left_.end(), left, left + count);
  right_.insert(right_.end(), right, right + count);
  pushed_ += std::int64_t(count);
}

void Resampler::Seek(std::int64_t k) {
  const Stretch& s = stretches_[stretch_];
  std::int64_t rp = rate_ * s.period;
  // Ticks x rate from the stretch's first frame to output frame k.
  __int128 num = __int128(k) * ticks_per_second_ - __int128(s.tick) * rate_;
  std::int64_t whole = std::int64_t(num / rp), rem = std::int64_t(num % rp);
  if (rem < 0) {
    rem += rp;
    --whole;
  }
  m_ = s.first + whole;
  rem_ = rem;
  positioned_ = true;
}

void Resampler::Render(std::int64_t end, std::vector<std::int16_t>& out) {
  if (end <= rendered_) return;
  if (!stretches_.empty()) {
    // The newest source frame that output frame end - 1 reads.
    const Stretch& s = stretches_.back();
    __int128 num = __int128(end - 1) * ticks_per_second_ - __int128(s.tick) * rate_;
    if (num >= 0 && s.first + std::int64_t(num / (rate_ * s.period)) >= pushed_)
      throw FatalError("resampler ran ahead of its source");  // cannot happen for CardSound
  }
  std::size_t at = out.size();
  out.resize(at + 2 * std::size_t(end - rendered_));
  std::int16_t* dst = out.data() + at;
  while (rendered_ < end) {
    // Before the source: silence.
    if (stretches_.empty() ||
        __int128(rendered_) * ticks_per_second_ < __int128(stretches_[0].tick) * rate_) {
      std::int64_t n = end - rendered_;
      if (!stretches_.empty()) {
        // The first output frame at or after the source's first tick.
        __int128 first =
            (__int128(stretches_[0].tick) * rate_ + ticks_per_second_ - 1) / ticks_per_second_;
        n = std::min<std::int64_t>(n, std::int64_t(first) - rendered_);
      }
      std::fill_n(dst, 2 * n, std::int16_t(0));
      dst += 2 * n;
      rendered_ += n;
      continue;
    }
    // The stretch output frame rendered_ lies in.
    while (stretch_ + 1 < stretches_.size() &&
           __int128(rendered_) * ticks_per_second_ >=
               __int128(stretches_[stretch_ + 1].tick) * rate_) {
      ++stretch_;
      positioned_ = false;
    }
    if (!positioned_) Seek(rendered_);
    const Stretch& s = stretches_[stretch_];
    std::int64_t n = end - rendered_;
    if (stretch_ + 1 < stretches_.size()) {
      __int128 next = (__int128(stretches_[stretch_ + 1].tick) * rate_ + ticks_per_second_ - 1) /
                      ticks_per_second_;
      n = std::min<std::int64_t>(n, std::int64_t(next) - rendered_);
    }
    n = std::min<std::int64_t>(n, 1 << 20);  // a chunk's count is an int
    Position pos;
    pos.rp = rate_ * s.period;
    pos.whole = ticks_per_second_ / pos.rp;
    pos.frac = ticks_per_second_ % pos.rp;
    pos.magic = ~std::uint64_t(0) / std::uint64_t(pos.rp) + 1;
    pos.m = m_;
    pos.rem = rem_;
    // The newest frame that the last of the n output frames reads.
    __int128 last_num = __int128(rendered_ + n - 1) * ticks_per_second_ - __int128(s.tick) * rate_;
    std::int64_t last = s.first + std::int64_t(last_num / pos.rp);
    if (last >= pushed_) throw FatalError("resampler ran ahead of its source");
    if (m_ - s.filter->taps + 1 < base_) throw FatalError("resampler lost its history");
    RenderChunk(s.filter->weights.data(), s.filter->taps, pos, left_.data(), right_.data(), base_,
                int(n), dst);
    m_ = pos.m;
    rem_ = pos.rem;
    dst += 2 * n;
    rendered_ += n;
  }
  // Drop the source frames no later output frame reads.
  std::int64_t keep_from = m_ - kMaxTaps;
  if (positioned_ && keep_from - base_ > 8192) {
    std::int64_t drop = std::min<std::int64_t>(keep_from - base_, std::int64_t(left_.size()));
    left_.erase(left_.begin(), left_.begin() + drop);
    right_.erase(right_.begin(), right_.begin() + drop);
    base_ += drop;
  }
  if (stretch_ > 0) {
    stretches_.erase(stretches_.begin(), stretches_.begin() + std::ptrdiff_t(stretch_));
    stretch_ = 0;
  }
}

CardSound::CardSound(Gf1& card, int rate_hz)
    : card_(card), resampler_(rate_hz, Gf1::kVoiceServiceHz) {}

CardSound::CardSound(Gf1& card, const Resampler& state) : card_(card), resampler_(state) {}

void CardSound::RenderUntil(Clocks t, std::vector<std::int16_t>& out) {
  frames_.clear();
  card_.TakeOutput(t, frames_);
  for (std::size_t i = 0; i < frames_.stretches.size(); ++i) {
    const Gf1::Output::Stretch& s = frames_.stretches[i];
    std::size_t end =
        i + 1 < frames_.stretches.size() ? frames_.stretches[i + 1].first : frames_.left.size();
    resampler_.Push(frames_.left.data() + s.first, frames_.right.data() + s.first, end - s.first,
                    s.slot, s.voices);
  }
  // The output frames that lie wholly before t: (k + 1) / rate <= t x 3 / 3,579,545 s.
  std::int64_t end = t > 0 ? std::int64_t(__int128(t) * rate_hz() * kPitRateDen / kPitRateNum) : 0;
  resampler_.Render(end, out);
}

}  // namespace platform
