#include "platform/gf1.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/machine.h"

namespace platform {
namespace {

constexpr int kVoiceCount = 32;
constexpr int kFractionBits = 10;  // of a voice's position
constexpr std::uint32_t kAddressMask = 0xFFFFF;
constexpr std::uint32_t kPositionMask = (1u << (20 + kFractionBits)) - 1;
constexpr int kMinActiveVoices = 14;
constexpr int kTaps = 32;            // reconstruction filter length, card frames
constexpr double kCutoff = 0.47;     // of the card's output rate
constexpr double kKaiserBeta = 7.0;  // about 70 dB stop band
// A full-scale voice at 0 dB and full pan gives 7,168 = 7 x 2^10 at the
// card's 16-bit output: the mix of sample (2^17 full scale) and gain (2^20)
// is scaled by 7 / 2^27.
constexpr int kMixScale = 7;
constexpr int kMixShift = 27;
constexpr int kBlockFrames = 256;

// Output frames (48 kHz) lie at k / 48000 s, virtual clocks at c x 3 /
// 3,579,545 s: clock c is at kOutNum x c / kOutDen output frames.
constexpr std::int64_t kOutNum = std::int64_t(Gf1::kSampleRate) * kPitRateDen;  // 144,000
constexpr std::int64_t kOutDen = kPitRateNum;                                   // 3,579,545

// Port offsets from the base port.
constexpr std::uint16_t kMixControl = 0x000;
constexpr std::uint16_t kIrqStatus = 0x006;
constexpr std::uint16_t kVoiceSelect = 0x102;
constexpr std::uint16_t kRegisterSelect = 0x103;
constexpr std::uint16_t kDataLow = 0x104;
constexpr std::uint16_t kDataHigh = 0x105;
constexpr std::uint16_t kDramData = 0x107;

// Voice register bits (00h voice control and 0Dh volume control share the
// layout of bits 0, 1 and 6).
constexpr std::uint8_t kStopped = 0x01;
constexpr std::uint8_t kStop = 0x02;
constexpr std::uint8_t kDecreasing = 0x40;
constexpr std::uint8_t kVoiceLoop = 0x08;
constexpr std::uint8_t kVoiceBidirectional = 0x10;
constexpr std::uint8_t kRampLoop = 0x04;
constexpr std::uint8_t kRampBidirectional = 0x08;

// Reset register 4Ch bits.
constexpr std::uint8_t kRun = 0x01;
constexpr std::uint8_t kDacEnable = 0x02;
// Mix control bit 1: line out off.
constexpr std::uint8_t kLineOutOff = 0x02;

// The card's output rate stays below 48 kHz: the resampler never skips a
// card frame.
static_assert(Gf1::kVoiceServiceHz < std::int64_t(Gf1::kSampleRate) * kMinActiveVoices);

int ActiveVoices(std::uint8_t reg) {
  return std::clamp((reg & 0x3F) + 1, kMinActiveVoices, kVoiceCount);
}

// Volume gains, 2^20 = 0 dB: (256 + mantissa) x 2^exponent / (511 x 2^15).
struct Tables {
  std::array<std::uint32_t, 4096> volume{};
  std::array<std::uint32_t, 16> pan_left{}, pan_right{};  // 2^14 = 1
  Tables() {
    for (int v = 1; v < 4096; ++v) {
      std::uint64_t amp = std::uint64_t(256 + (v & 0xFF)) << ((v >> 8) + 5);
      volume[std::size_t(v)] = std::uint32_t((amp + 255) / 511);
    }
    const double pi = 3.14159265358979323846;
    for (int p = 0; p < 16; ++p) {
      double a = p * (pi / 2) / 15;
      pan_left[std::size_t(p)] = std::uint32_t(std::lround(std::cos(a) * 16384));
      pan_right[std::size_t(p)] = std::uint32_t(std::lround(std::sin(a) * 16384));
    }
  }
};
const Tables& T() {
  static const Tables tables;
  return tables;
}

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 50; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
    if (term < 1e-17 * sum) break;
  }
  return sum;
}

// The polyphase reconstruction filter for `phases` equally spaced phases:
// phase f (0..phases-1) gives the kTaps weights (2^14 = 1) for the card
// frames n-31..n of an output frame that lies at n - kTaps / 2 + f / phases.
// Each phase sums to exactly 2^14, so DC passes unchanged.
std::vector<std::int16_t> MakeFilter(std::int64_t phases) {
  const double pi = 3.14159265358979323846;
  const double i0_beta = BesselI0(kKaiserBeta);
  std::vector<std::int16_t> table(std::size_t(phases * kTaps));
  std::array<double, kTaps> h{};
  for (std::int64_t f = 0; f < phases; ++f) {
    double frac = double(f) / double(phases);
    double sum = 0;
    for (int i = 0; i < kTaps; ++i) {
      double d = frac + (kTaps / 2 - 1) - i;  // distance from tap i, in card frames
      double x = 2 * kCutoff * d;
      double sinc = x == 0 ? 1.0 : std::sin(pi * x) / (pi * x);
      double r = d / (kTaps / 2);
      double w = r * r < 1 ? BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / i0_beta : 0.0;
      h[std::size_t(i)] = sinc * w;
      sum += h[std::size_t(i)];
    }
    std::int16_t* row = &table[std::size_t(f * kTaps)];
    int total = 0, largest = 0;
    for (int i = 0; i < kTaps; ++i) {
      row[i] = std::int16_t(std::lround(h[std::size_t(i)] / sum * 16384));
      total += row[i];
      if (row[i] > row[largest]) largest = i;
    }
    row[largest] = std::int16_t(row[largest] + (16384 - total));
    int magnitude = 0;
    for (int i = 0; i < kTaps; ++i) magnitude += std::abs(row[i]);
    // Keeps the 32-bit filter sums of 16-bit frames from overflowing.
    if (magnitude >= 65535) throw FatalError("GF1 reconstruction filter gain out of range");
  }
  return table;
}

struct Voice {
  std::uint8_t control = kStopped | kStop;         // 00h
  std::uint16_t frequency = 0;                     // 01h, 1/1024 byte per frame
  std::uint32_t start = 0, end = 0;                // loop start and end, 20.10 fixed point
  std::uint32_t position = 0;                      // 20.10 fixed point
  std::uint8_t ramp_rate = 0;                      // 06h
  std::uint8_t ramp_start = 0, ramp_end = 0;       // 07h/08h
  std::uint16_t volume = 0;                        // 12-bit, 0..4095
  std::uint8_t pan = 7;                            // 0..15
  std::uint8_t volume_control = kStopped | kStop;  // 0Dh
  std::uint16_t ramp_countdown = 1;                // frames until the next ramp step

  bool Running() const { return (control & (kStopped | kStop)) == 0; }
  bool Ramping() const { return (volume_control & (kStopped | kStop)) == 0; }
  std::uint16_t RampDivider() const { return std::uint16_t(1u << (3 * (ramp_rate >> 6))); }
};

std::uint32_t ToPosition(std::uint16_t high, std::uint16_t low) {
  std::uint32_t bytes = (std::uint32_t(high & 0x1FFF) << 7) | ((low >> 9) & 0x7F);
  return (bytes << kFractionBits) | (std::uint32_t((low >> 5) & 0xF) << (kFractionBits - 4));
}
std::uint16_t PositionHigh(std::uint32_t p) {
  return std::uint16_t((p >> (kFractionBits + 7)) & 0x1FFF);
}
std::uint16_t PositionLow(std::uint32_t p) {
  return std::uint16_t((((p >> kFractionBits) & 0x7F) << 9) |
                       (((p >> (kFractionBits - 4)) & 0xF) << 5));
}
// An address with the half that one register holds written anew.
constexpr std::uint32_t kLowHalfMask = (1u << (kFractionBits + 7)) - 1;
std::uint32_t WithHigh(std::uint32_t p, std::uint16_t high) {
  return (p & kLowHalfMask) | ToPosition(high & 0x1FFF, 0);
}
std::uint32_t WithLow(std::uint32_t p, std::uint16_t low) {
  return (p & ~kLowHalfMask) | ToPosition(0, low);
}

// One step of a voice's position (after the frame's output).
void StepPosition(Voice& v) {
  std::int64_t start = v.start, end = v.end, len = end - start;
  std::int64_t p = v.position;
  bool loop = v.control & kVoiceLoop, bidi = v.control & kVoiceBidirectional;
  if (!(v.control & kDecreasing)) {
    p += v.frequency;
    if (p >= end) {
      std::int64_t over = p - end;
      if (!loop) {
        p = end;
        v.control |= kStopped;
      } else if (len <= 0) {
        p = start;
      } else if (bidi) {
        std::int64_t m = over % (2 * len);
        if (m < len) {
          p = end - m;
          v.control |= kDecreasing;
        } else {
          p = start + (m - len);
        }
      } else {
        p = start + over % len;
      }
    }
  } else {
    p -= v.frequency;
    if (p <= start) {
      std::int64_t over = start - p;
      if (!loop) {
        p = start;
        v.control |= kStopped;
      } else if (len <= 0) {
        p = end;
      } else if (bidi) {
        std::int64_t m = over % (2 * len);
        if (m < len) {
          p = start + m;
          v.control &= std::uint8_t(~kDecreasing);
        } else {
          p = end - (m - len);
        }
      } else {
        p = end - over % len;
      }
    }
  }
  v.position = std::uint32_t(p) & kPositionMask;
}

// One frame of a voice's volume ramp.
void StepRamp(Voice& v) {
  if (--v.ramp_countdown > 0) return;
  v.ramp_countdown = v.RampDivider();
  int step = v.ramp_rate & 0x3F;
  int low = v.ramp_start << 4, high = v.ramp_end << 4;
  bool loop = v.volume_control & kRampLoop, bidi = v.volume_control & kRampBidirectional;
  int vol = v.volume;
  if (!(v.volume_control & kDecreasing)) {
    vol += step;
    if (vol >= high) {
      if (!loop) {
        vol = high;
        v.volume_control |= kStopped;
      } else if (bidi) {
        vol = high - (vol - high);
        v.volume_control |= kDecreasing;
      } else {
        vol = low + (vol - high);
      }
    }
  } else {
    vol -= step;
    if (vol <= low) {
      if (!loop) {
        vol = low;
        v.volume_control |= kStopped;
      } else if (bidi) {
        vol = low + (low - vol);
        v.volume_control &= std::uint8_t(~kDecreasing);
      } else {
        vol = high - (low - vol);
      }
    }
  }
  v.volume = std::uint16_t(std::clamp(vol, 0, 4095));
}

// A stretch of the card's frame clock with one active voice count: card
// frame j of the stretch (stream index s0 + j) lies at output frame
// k0 + j x p / q.
struct Epoch {
  std::int64_t k0 = 0;  // output frame at which the stretch begins
  std::int64_t s0 = 0;  // stream index of its first card frame
  int voices = kMinActiveVoices;
  std::int64_t p = 1, q = 1;  // q card frames every p output frames
  const std::vector<std::int16_t>* filter = nullptr;
};

std::int64_t Gcd(std::int64_t a, std::int64_t b) {
  while (b) {
    std::int64_t t = a % b;
    a = b;
    b = t;
  }
  return a;
}

std::int64_t FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return std::int64_t(q);
}

// acc += x times the gain (at most 2^20), for one voice over `count` frames.
__attribute__((target_clones("avx2", "default"))) void Accumulate(const std::int32_t* x, int count,
                                                                  double gain_left,
                                                                  double gain_right,
                                                                  double* acc_left,
                                                                  double* acc_right) {
  for (int k = 0; k < count; ++k) {
    acc_left[k] += double(x[k]) * gain_left;
    acc_right[k] += double(x[k]) * gain_right;
  }
}

// The card's 16-bit output of a block of mixes, each with `held` added:
// round(mix x 7 / 2^27), saturated. Exact (see Gf1::Core::acc_left), so
// both versions give the same bits.
void ToOutputPortable(const double* acc, double held, int count, std::int16_t* out) {
  for (int k = 0; k < count; ++k) {
    double y = std::floor(((acc[k] + held) * kMixScale + double(1 << (kMixShift - 1))) *
                          (1.0 / double(1 << kMixShift)));
    out[k] = std::int16_t(std::min(std::max(y, -32768.0), 32767.0));
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void ToOutputAvx2(const double* acc, double held, int count,
                                                  std::int16_t* out) {
  const __m256d h = _mm256_set1_pd(held), scale = _mm256_set1_pd(kMixScale);
  const __m256d half = _mm256_set1_pd(double(1 << (kMixShift - 1)));
  const __m256d unit = _mm256_set1_pd(1.0 / double(1 << kMixShift));
  const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    __m256d y = _mm256_add_pd(_mm256_loadu_pd(acc + k), h);
    y = _mm256_floor_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(y, scale), half), unit));
    y = _mm256_min_pd(_mm256_max_pd(y, lo), hi);
    __m128i w = _mm256_cvttpd_epi32(y);
    std::int64_t four = _mm_cvtsi128_si64(_mm_packs_epi32(w, w));
    std::memcpy(out + k, &four, sizeof four);
  }
  ToOutputPortable(acc + k, held, count - k, out + k);
}
#endif

using ToOutputFn = void (*)(const double*, double, int, std::int16_t*);
ToOutputFn ChooseToOutput() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return &ToOutputAvx2;
#endif
  return &ToOutputPortable;
}
const ToOutputFn ToOutput = ChooseToOutput();

// Renders `count` output frames from `phase` on: frame i reads kTaps card
// frames from left/right + (phase + i q) / p with the weights of phase
// (phase + i q) mod p. Integer arithmetic whose sums stay below 2^31
// (MakeFilter keeps the weights' magnitudes below 2^16), so the order of
// the additions does not matter and both versions give the same bits.
void ResamplePortable(const std::int16_t* filter, std::int64_t p, std::int64_t q,
                      std::int64_t phase, const std::int16_t* left, const std::int16_t* right,
                      int count, std::int16_t* out) {
  for (int i = 0; i < count; ++i) {
    const std::int16_t* c = filter + phase * kTaps;
    std::int32_t sl = 0, sr = 0;
    for (int k = 0; k < kTaps; ++k) {
      sl += std::int32_t(c[k]) * left[k];
      sr += std::int32_t(c[k]) * right[k];
    }
    out[2 * i] = std::int16_t(std::clamp((sl + (1 << 13)) >> 14, -32768, 32767));
    out[2 * i + 1] = std::int16_t(std::clamp((sr + (1 << 13)) >> 14, -32768, 32767));
    // q < p (the card runs below 48 kHz): at most one card frame a step.
    phase += q;
    std::int64_t carry = phase >= p;
    phase -= carry * p;
    left += carry;
    right += carry;
  }
}

#if defined(__x86_64__)
static_assert(kTaps == 32);
__attribute__((target("avx2"))) void ResampleAvx2(const std::int16_t* filter, std::int64_t p,
                                                  std::int64_t q, std::int64_t phase,
                                                  const std::int16_t* left,
                                                  const std::int16_t* right, int count,
                                                  std::int16_t* out) {
  const __m128i round = _mm_set1_epi32(1 << 13);
  for (int i = 0; i < count; ++i) {
    const auto* c = reinterpret_cast<const __m256i*>(filter + phase * kTaps);
    const auto* l = reinterpret_cast<const __m256i*>(left);
    const auto* r = reinterpret_cast<const __m256i*>(right);
    __m256i c0 = _mm256_loadu_si256(c), c1 = _mm256_loadu_si256(c + 1);
    __m256i sl = _mm256_add_epi32(_mm256_madd_epi16(c0, _mm256_loadu_si256(l)),
                                  _mm256_madd_epi16(c1, _mm256_loadu_si256(l + 1)));
    __m256i sr = _mm256_add_epi32(_mm256_madd_epi16(c0, _mm256_loadu_si256(r)),
                                  _mm256_madd_epi16(c1, _mm256_loadu_si256(r + 1)));
    __m256i h = _mm256_hadd_epi32(sl, sr);  // l01 l23 r01 r23 | l45 l67 r45 r67
    h = _mm256_hadd_epi32(h, h);            // l0123 r0123 .. | l4567 r4567 ..
    __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    sum = _mm_srai_epi32(_mm_add_epi32(sum, round), 14);
    std::int32_t pair = _mm_cvtsi128_si32(_mm_packs_epi32(sum, sum));  // saturated left, right
    std::memcpy(out + 2 * i, &pair, sizeof pair);
    phase += q;
    std::int64_t carry = phase >= p;
    phase -= carry * p;
    left += carry;
    right += carry;
  }
}
#endif

using ResampleFn = void (*)(const std::int16_t*, std::int64_t, std::int64_t, std::int64_t,
                            const std::int16_t*, const std::int16_t*, int, std::int16_t*);
ResampleFn ChooseResample() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return &ResampleAvx2;
#endif
  return &ResamplePortable;
}
const ResampleFn ResampleChunk = ChooseResample();

}  // namespace

struct Gf1::Core {
  Machine& machine;
  std::uint16_t base;

  // Registers.
  std::array<Voice, kVoiceCount> voices;
  std::uint8_t mix_control = 0x03;
  std::uint8_t voice_select = 0;
  std::uint8_t register_select = 0;
  std::uint8_t data_low = 0;                                              // latch of B+104h
  std::uint8_t active_voices_reg = 0xC0 | (kMinActiveVoices - 1);         // 0Eh
  std::uint8_t dma_control = 0, timer_control = 0, sampling_control = 0;  // 41h, 45h, 49h
  std::uint8_t reset = 0;                                                 // 4Ch
  std::uint32_t dram_address = 0;                                         // 43h/44h
  std::vector<std::uint8_t> dram = std::vector<std::uint8_t>(kMemoryBytes + 1, 0);

  // Frame clock.
  std::vector<Epoch> epochs;      // in order; the last may not have begun yet
  std::size_t produce_epoch = 0;  // epoch of the next card frame to produce
  std::int64_t produced = 0;      // card frames produced (stream index of the next)
  Clocks next_frame_clock = 0;    // no frame is due before this clock
  Clocks advanced_to = 0;
  std::map<int, std::vector<std::int16_t>> filters;  // by active voice count

  // Output.
  bool listening = false;
  std::vector<std::int16_t> left, right;  // card output from stream index `stream_base`
  std::int64_t stream_base = 0;
  std::size_t render_epoch = 0;
  std::int64_t rendered = 0;  // output frames rendered
  // The mix of a block: sums of sample (below 2^17) times gain (at most
  // 2^20) over at most 32 voices, whole numbers below 2^42, kept in doubles,
  // where every such sum and product is exact (and vectorises).
  std::array<double, kBlockFrames> acc_left{}, acc_right{};
  double held_left = 0, held_right = 0;              // of the voices that hold still all block
  std::array<std::int32_t, kBlockFrames> samples{};  // one voice's interpolated bytes

  Core(Machine& m, std::uint16_t b) : machine(m), base(b) {
    epochs.push_back(MakeEpoch(0, 0, kMinActiveVoices));
  }

  Epoch MakeEpoch(std::int64_t k0, std::int64_t s0, int n) {
    Epoch e;
    e.k0 = k0;
    e.s0 = s0;
    e.voices = n;
    std::int64_t num = kVoiceServiceHz, den = std::int64_t(kSampleRate) * n;
    std::int64_t g = Gcd(num, den);
    e.q = num / g;
    e.p = den / g;
    auto it = filters.find(n);
    if (it == filters.end()) it = filters.emplace(n, MakeFilter(e.p)).first;
    e.filter = &it->second;
    return e;
  }

  // Card frames of epoch e that lie at or before clock c.
  static std::int64_t FramesBy(const Epoch& e, Clocks c) {
    __int128 t = __int128(c) * kOutNum - __int128(e.k0) * kOutDen;
    if (t < 0) return 0;
    return FloorDiv(t * e.q, __int128(kOutDen) * e.p) + 1;
  }
  // Clock of stream frame j of epoch e: the first clock at which it is due.
  static Clocks FrameClock(const Epoch& e, std::int64_t j) {
    // k0 + j p / q <= c kOutNum / kOutDen  <=>  c >= (k0 q + j p) kOutDen / (q kOutNum)
    __int128 num = (__int128(e.k0) * e.q + __int128(j) * e.p) * kOutDen;
    __int128 den = __int128(e.q) * kOutNum;
    return Clocks(-FloorDiv(-num, den));
  }
  static Clocks OutputFrameClock(std::int64_t k) {
    return Clocks(-FloorDiv(-__int128(k) * kOutDen, kOutNum));
  }

  // Produces every card frame due by clock c.
  void AdvanceTo(Clocks c) {
    if (c < next_frame_clock || c <= advanced_to) return;
    advanced_to = c;
    // The latest epoch begun by c sets the frame count.
    std::size_t e = produce_epoch;
    while (e + 1 < epochs.size() && OutputFrameClock(epochs[e + 1].k0) <= c) ++e;
    std::int64_t target = epochs[e].s0 + FramesBy(epochs[e], c);
    while (produced < target) {
      while (produce_epoch + 1 < epochs.size() && epochs[produce_epoch + 1].s0 <= produced) {
        ++produce_epoch;
      }
      std::int64_t end = target;
      if (produce_epoch + 1 < epochs.size()) end = std::min(end, epochs[produce_epoch + 1].s0);
      end = std::min(end, produced + kBlockFrames);
      Produce(int(end - produced), epochs[produce_epoch].voices);
    }
    // The next frame of the current epoch, or the start of a pending one.
    const Epoch& cur = epochs[e];
    next_frame_clock = FrameClock(cur, produced - cur.s0);
    if (e + 1 < epochs.size()) {
      next_frame_clock = std::min(next_frame_clock, OutputFrameClock(epochs[e + 1].k0));
    }
    TrimEpochs();
  }

  void TrimEpochs() {
    std::size_t keep = listening ? std::min(produce_epoch, render_epoch) : produce_epoch;
    if (keep == 0) return;
    epochs.erase(epochs.begin(), epochs.begin() + std::ptrdiff_t(keep));
    produce_epoch -= keep;
    render_epoch = listening ? render_epoch - keep : 0;
  }

  // Produces `n` card frames with `active` voices serviced.
  void Produce(int n, int active) {
    bool running = reset & kRun;
    bool mix = listening && running && (reset & kDacEnable) && !(mix_control & kLineOutOff);
    if (mix) {
      std::fill_n(acc_left.begin(), n, 0);
      std::fill_n(acc_right.begin(), n, 0);
      held_left = held_right = 0;
    }
    if (running) {
      for (int v = 0; v < active; ++v) {
        if (mix) {
          RunVoice<true>(voices[std::size_t(v)], n);
        } else {
          RunVoice<false>(voices[std::size_t(v)], n);
        }
      }
    }
    if (listening) {
      std::size_t at = left.size();
      left.resize(at + std::size_t(n));
      right.resize(at + std::size_t(n));
      if (mix) {
        ToOutput(acc_left.data(), held_left, n, &left[at]);
        ToOutput(acc_right.data(), held_right, n, &right[at]);
      }
    }
    produced += n;
  }

  std::int32_t Sample(std::uint32_t position) const {
    std::uint32_t a = (position >> kFractionBits) & kAddressMask;
    std::int32_t b0 = std::int8_t(dram[a]);
    std::int32_t b1 = std::int8_t(dram[(a + 1) & kAddressMask]);
    std::int32_t f = std::int32_t(position & ((1u << kFractionBits) - 1));
    return (b0 << kFractionBits) + (b1 - b0) * f;
  }

  template <bool kMix>
  void RunVoice(Voice& v, int n) {
    const Tables& t = T();
    double gl = 0, gr = 0;
    auto gains = [&] {
      std::uint64_t vol = t.volume[v.volume];
      gl = double((vol * t.pan_left[v.pan]) >> 14);
      gr = double((vol * t.pan_right[v.pan]) >> 14);
    };
    if (kMix) gains();
    int i = 0;
    while (i < n) {
      bool running = v.Running(), ramping = v.Ramping();
      if (!running && !ramping) break;
      if (running && !ramping && !(v.control & kDecreasing)) {
        // Forward at a constant volume: the frames whose step stays short of
        // the end need no check.
        std::int64_t m = n - i;
        if (v.frequency != 0) {
          std::int64_t room = std::int64_t(v.end) - std::int64_t(v.position);
          m = std::min<std::int64_t>(m, room > 0 ? (room - 1) / v.frequency : 0);
        }
        std::uint32_t p = v.position;
        const std::uint32_t f = v.frequency;
        if (kMix) {
          for (std::int64_t k = 0; k < m; ++k) {
            samples[std::size_t(k)] = Sample(p);
            p += f;
          }
          Accumulate(samples.data(), int(m), gl, gr, &acc_left[std::size_t(i)],
                     &acc_right[std::size_t(i)]);
        } else {
          p += std::uint32_t(m) * f;
        }
        i += int(m);
        v.position = p;
        if (i == n) break;
      }
      // One frame with every check.
      if (kMix) {
        double x = Sample(v.position);
        acc_left[std::size_t(i)] += x * gl;
        acc_right[std::size_t(i)] += x * gr;
      }
      if (running) {
        // Forward short of the end (the common case) needs no wrap.
        std::uint32_t next = v.position + v.frequency;
        if (!(v.control & kDecreasing) && next < v.end) {
          v.position = next;
        } else {
          StepPosition(v);
        }
      }
      if (ramping) {
        std::uint16_t before = v.volume;
        if (v.ramp_countdown > 1) {
          --v.ramp_countdown;
        } else {
          StepRamp(v);
          if (kMix && v.volume != before) gains();
        }
      }
      ++i;
    }
    // Neither position nor volume moves: the voice holds its value.
    if (kMix && i < n) {
      double x = Sample(v.position);
      double l = x * gl, r = x * gr;
      if (i == 0) {  // the whole block: added once
        held_left += l;
        held_right += r;
        return;
      }
      for (; i < n; ++i) {
        acc_left[std::size_t(i)] += l;
        acc_right[std::size_t(i)] += r;
      }
    }
  }

  // --- Output --------------------------------------------------------------

  void Render(Clocks t, std::vector<std::int16_t>& out) {
    std::int64_t to = FloorDiv(__int128(t) * kOutNum, kOutDen);
    AdvanceTo(t);
    if (!listening) {
      // Nothing was mixed before the first call: those frames are silent.
      if (to > rendered) {
        out.insert(out.end(), std::size_t(2 * (to - rendered)), 0);
        rendered = to;
      }
      listening = true;
      stream_base = produced - 2 * kTaps;
      left.assign(std::size_t(2 * kTaps), 0);
      right.assign(std::size_t(2 * kTaps), 0);
      render_epoch = 0;
      while (render_epoch + 1 < epochs.size() && epochs[render_epoch + 1].k0 <= rendered) {
        ++render_epoch;
      }
      return;
    }
    if (to <= rendered) return;
    out.reserve(out.size() + std::size_t(2 * (to - rendered)));
    while (rendered < to) {
      while (render_epoch + 1 < epochs.size() && epochs[render_epoch + 1].k0 <= rendered) {
        ++render_epoch;
      }
      const Epoch& e = epochs[render_epoch];
      std::int64_t stop = to;
      if (render_epoch + 1 < epochs.size()) stop = std::min(stop, epochs[render_epoch + 1].k0);
      std::int64_t m = (rendered - e.k0) * e.q;
      std::int64_t j = m / e.p, phase = m % e.p;
      // The chunk reads card frames first .. last.
      std::int64_t first = e.s0 + j - (kTaps - 1) - stream_base;
      std::int64_t last = e.s0 + ((stop - 1 - e.k0) * e.q) / e.p - stream_base;
      if (first < 0 || last >= std::int64_t(left.size())) {
        throw FatalError("GF1 output ran ahead of the card");  // cannot happen
      }
      std::size_t at = out.size();
      out.resize(at + std::size_t(2 * (stop - rendered)));
      ResampleChunk(e.filter->data(), e.p, e.q, phase, left.data() + first, right.data() + first,
                    int(stop - rendered), out.data() + at);
      rendered = stop;
    }
    // Drop the card frames no later output frame reads.
    const Epoch& e = epochs[render_epoch];
    std::int64_t next_first = e.s0 + ((rendered - e.k0) * e.q) / e.p - (kTaps - 1);
    std::int64_t drop = std::min<std::int64_t>(next_first - stream_base, std::int64_t(left.size()));
    if (drop > 4096) {
      left.erase(left.begin(), left.begin() + drop);
      right.erase(right.begin(), right.begin() + drop);
      stream_base += drop;
    }
    TrimEpochs();
  }

  // --- Registers -----------------------------------------------------------

  void SetActiveVoices(std::uint8_t value) {
    active_voices_reg = value;
    int n = ActiveVoices(value);
    Clocks now =
        std::max(machine.Now(), advanced_to);  // the card may be ahead, rendered for a host
    std::int64_t k0 =
        FloorDiv(__int128(now) * kOutNum, kOutDen) + 1;  // first output frame after now
    Epoch& last = epochs.back();
    if (last.k0 >= k0 && epochs.size() > 1) {
      // A change that has not begun yet: replace it.
      epochs.pop_back();
      if (epochs.back().voices != n)
        epochs.push_back(MakeEpoch(k0, NextStart(epochs.back(), k0), n));
    } else if (last.voices != n) {
      epochs.push_back(MakeEpoch(k0, NextStart(last, k0), n));
    }
    next_frame_clock = 0;  // recompute at the next access
  }
  // Stream index of the first frame of a stretch that begins at output
  // frame k0 after `e`: the frames of e that lie before k0.
  static std::int64_t NextStart(const Epoch& e, std::int64_t k0) {
    return e.s0 - FloorDiv(-__int128(k0 - e.k0) * e.q, e.p);
  }

  void ResetChip() {
    for (Voice& v : voices) v = Voice{};
    dma_control = timer_control = sampling_control = 0;
    if (ActiveVoices(active_voices_reg) != kMinActiveVoices)
      SetActiveVoices(0xC0 | (kMinActiveVoices - 1));
    active_voices_reg = 0xC0 | (kMinActiveVoices - 1);
  }

  void WriteRegister(std::uint16_t value) {
    std::uint8_t reg = register_select;
    std::uint8_t hi = std::uint8_t(value >> 8);
    Voice& v = voices[voice_select & 31];
    switch (reg) {
      case 0x00: v.control = hi; break;
      case 0x01: v.frequency = value; break;
      case 0x02: v.start = WithHigh(v.start, value); break;
      case 0x03: v.start = WithLow(v.start, value); break;
      case 0x04: v.end = WithHigh(v.end, value); break;
      case 0x05: v.end = WithLow(v.end, value); break;
      case 0x06:
        v.ramp_rate = hi;
        v.ramp_countdown = v.RampDivider();
        break;
      case 0x07: v.ramp_start = hi; break;
      case 0x08: v.ramp_end = hi; break;
      case 0x09: v.volume = value >> 4; break;
      case 0x0A: v.position = WithHigh(v.position, value); break;
      case 0x0B: v.position = WithLow(v.position, value); break;
      case 0x0C: v.pan = hi & 0x0F; break;
      case 0x0D:
        v.volume_control = hi;
        if (v.Ramping()) v.ramp_countdown = v.RampDivider();
        break;
      case 0x0E: SetActiveVoices(hi); break;
      case 0x41: dma_control = hi; break;
      case 0x43: dram_address = (dram_address & 0xF0000) | value; break;
      case 0x44: dram_address = (dram_address & 0x0FFFF) | (std::uint32_t(hi & 0x0F) << 16); break;
      case 0x45: timer_control = hi; break;
      case 0x49: sampling_control = hi; break;
      case 0x4C:
        reset = hi;
        if (!(hi & kRun)) ResetChip();
        break;
      default: break;  // read-only or unused registers
    }
  }

  std::uint16_t ReadRegister() {
    std::uint8_t reg = register_select;
    const Voice& v = voices[voice_select & 31];
    auto byte = [](std::uint8_t b) { return std::uint16_t(b << 8 | b); };
    switch (reg) {
      case 0x80: return byte(v.control);
      case 0x81: return v.frequency;
      case 0x82: return PositionHigh(v.start);
      case 0x83: return PositionLow(v.start);
      case 0x84: return PositionHigh(v.end);
      case 0x85: return PositionLow(v.end);
      case 0x86: return byte(v.ramp_rate);
      case 0x87: return byte(v.ramp_start);
      case 0x88: return byte(v.ramp_end);
      case 0x89: return std::uint16_t(v.volume << 4);
      case 0x8A: return PositionHigh(v.position);
      case 0x8B: return PositionLow(v.position);
      case 0x8C: return byte(v.pan);
      case 0x8D: return byte(v.volume_control);
      case 0x8E: return byte(active_voices_reg);
      case 0x8F: return 0xFFFF;                    // no voice interrupt pending
      case 0x41: return byte(dma_control & 0xBF);  // bit 6: DMA interrupt, cleared
      case 0x45: return byte(timer_control);
      case 0x49: return byte(sampling_control & 0xBF);  // bit 6: sampling interrupt, cleared
      case 0x4C: return byte(reset);
      default: return 0;
    }
  }

  std::uint8_t In8(std::uint16_t offset) {
    switch (offset) {
      case kIrqStatus: return 0;
      case kVoiceSelect: return voice_select;
      case kRegisterSelect: return register_select;
      case kDataLow: return std::uint8_t(ReadRegister());
      case kDataHigh: return std::uint8_t(ReadRegister() >> 8);
      case kDramData: return dram[dram_address];
      default: return 0xFF;
    }
  }

  void Out8(std::uint16_t offset, std::uint8_t value) {
    switch (offset) {
      case kMixControl: mix_control = value; break;
      case kVoiceSelect: voice_select = value; break;
      case kRegisterSelect: register_select = value; break;
      case kDataLow: data_low = value; break;
      case kDataHigh: WriteRegister(std::uint16_t(value << 8 | data_low)); break;
      case kDramData: dram[dram_address] = value; break;
      default: break;
    }
  }
};

Gf1::Gf1(Machine& machine, std::uint16_t base_port)
    : core_(std::make_unique<Core>(machine, base_port)) {
  machine.Attach(base_port, 0x10, this);
  machine.Attach(std::uint16_t(base_port + 0x100), 0x10, this);
}

Gf1::~Gf1() = default;

std::uint8_t Gf1::In8(std::uint16_t port) {
  core_->AdvanceTo(core_->machine.Now());
  return core_->In8(std::uint16_t(port - core_->base));
}

void Gf1::Out8(std::uint16_t port, std::uint8_t value) {
  core_->AdvanceTo(core_->machine.Now());
  core_->Out8(std::uint16_t(port - core_->base), value);
}

std::uint16_t Gf1::In16(std::uint16_t port) {
  std::uint16_t offset = std::uint16_t(port - core_->base);
  if (offset != kDataLow) return Device::In16(port);
  core_->AdvanceTo(core_->machine.Now());
  return core_->ReadRegister();
}

void Gf1::Out16(std::uint16_t port, std::uint16_t value) {
  std::uint16_t offset = std::uint16_t(port - core_->base);
  if (offset != kDataLow) return Device::Out16(port, value);
  core_->AdvanceTo(core_->machine.Now());
  core_->data_low = std::uint8_t(value);
  core_->WriteRegister(value);
}

void Gf1::RenderUntil(Clocks t, std::vector<std::int16_t>& out) { core_->Render(t, out); }

const std::uint8_t* Gf1::memory() const { return core_->dram.data(); }

}  // namespace platform
