#include "platform/gf1.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "platform/board.h"

namespace platform {
namespace {

constexpr int kVoiceCount = 32;
constexpr int kFractionBits = 10;  // of a voice's position
constexpr std::uint32_t kAddressMask = 0xFFFFF;
constexpr std::uint32_t kPositionMask = (1u << (20 + kFractionBits)) - 1;
constexpr int kMinActiveVoices = 14;
// A full-scale voice (a sample of 2^17 after interpolation) at 0 dB (a
// gain of 2^20) and full pan gives full scale, 2^15, at the card's 16-bit
// output: the mix is scaled by 1 / 2^22.
constexpr int kMixShift = 22;
constexpr int kBlockFrames = 256;

// Voice slots lie at s / kVoiceServiceHz s, virtual clocks at c x 3 /
// 3,579,545 s: clock c is at kSlotNum x c / kSlotDen slots.
constexpr std::int64_t kSlotNum = Gf1::kVoiceServiceHz * kPitRateDen;  // 1,861,632
constexpr std::int64_t kSlotDen = kPitRateNum;                         // 3,579,545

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

// A stretch of the card's frame clock with one active voice count: frame
// j of the stretch (j >= frame0) begins at voice slot slot0 + (j - frame0)
// x voices.
struct Stretch {
  std::int64_t frame0 = 0;  // index of its first frame
  std::int64_t slot0 = 0;   // at which that frame begins
  int voices = kMinActiveVoices;
  std::int64_t Slot(std::int64_t j) const { return slot0 + (j - frame0) * voices; }
};

std::int64_t FloorDiv(__int128 a, __int128 b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return std::int64_t(q);
}

// acc += x times the gain (at most 2^20), for one voice over `count` frames;
// on x86-64 with a clone for AVX2, chosen at load time.
#if defined(__x86_64__)
#define AVX2_CLONE __attribute__((target_clones("avx2", "default")))
#else
#define AVX2_CLONE
#endif
AVX2_CLONE void Accumulate(const std::int32_t* x, int count, double gain_left, double gain_right,
                           double* acc_left, double* acc_right) {
  for (int k = 0; k < count; ++k) {
    acc_left[k] += double(x[k]) * gain_left;
    acc_right[k] += double(x[k]) * gain_right;
  }
}

// The card's 16-bit output of a block of mixes, each with `held` added:
// round(mix / 2^22), saturated. Exact (see Gf1::Core::acc_left), so both
// versions give the same bits.
void ToOutputPortable(const double* acc, double held, int count, std::int16_t* out) {
  for (int k = 0; k < count; ++k) {
    double y =
        std::floor((acc[k] + held + double(1 << (kMixShift - 1))) * (1.0 / double(1 << kMixShift)));
    out[k] = std::int16_t(std::min(std::max(y, -32768.0), 32767.0));
  }
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) void ToOutputAvx2(const double* acc, double held, int count,
                                                  std::int16_t* out) {
  const __m256d h = _mm256_set1_pd(held + double(1 << (kMixShift - 1)));
  const __m256d unit = _mm256_set1_pd(1.0 / double(1 << kMixShift));
  const __m256d lo = _mm256_set1_pd(-32768.0), hi = _mm256_set1_pd(32767.0);
  int k = 0;
  for (; k + 4 <= count; k += 4) {
    __m256d y = _mm256_add_pd(_mm256_loadu_pd(acc + k), h);
    y = _mm256_floor_pd(_mm256_mul_pd(y, unit));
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

}  // namespace

// The card's state. A copy of it is a saved state (on no board, see
// BoardLink); the card memory is shared with the copies until one side writes
// to it.
struct Gf1::Core {
  BoardLink board;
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
  // Card memory: shared with the saved states that hold the same bytes (it
  // is uploaded once, at the start), copied before a write while shared.
  std::shared_ptr<std::vector<std::uint8_t>> dram =
      std::make_shared<std::vector<std::uint8_t>>(kMemoryBytes + 1, 0);

  // Frame clock.
  std::vector<Stretch> stretches;   // in order; the last may not have begun yet
  std::size_t produce_stretch = 0;  // stretch of the next frame to produce
  std::int64_t produced = 0;        // frames produced (the index of the next)
  Clocks next_frame_clock = 0;      // no frame is due before this clock
  Clocks advanced_to = 0;

  // Output: the frames mixed since the last TakeOutput.
  bool listening = false;
  Output pending;
  // The mix of a block: sums of sample (below 2^17) times gain (at most
  // 2^20) over at most 32 voices, whole numbers below 2^42, kept in doubles,
  // where every such sum and product is exact (and vectorises).
  std::array<double, kBlockFrames> acc_left{}, acc_right{};
  double held_left = 0, held_right = 0;              // of the voices that hold still all block
  std::array<std::int32_t, kBlockFrames> samples{};  // one voice's interpolated bytes

  Core(Board& m, std::uint16_t b) : board(m), base(b) { stretches.push_back(Stretch{}); }

  // The first clock at which the frame beginning at voice slot `slot` is due.
  static Clocks SlotClock(std::int64_t slot) {
    return Clocks(-FloorDiv(-__int128(slot) * kSlotDen, kSlotNum));
  }
  // Frames of stretch e that begin at or before clock c.
  static std::int64_t FramesBy(const Stretch& e, Clocks c) {
    std::int64_t slot = FloorDiv(__int128(c) * kSlotNum, kSlotDen);  // the last slot begun by c
    if (slot < e.slot0) return 0;
    return (slot - e.slot0) / e.voices + 1;
  }
  // The stretch that frame j belongs to, from `from` on.
  std::size_t StretchOf(std::int64_t j, std::size_t from) const {
    while (from + 1 < stretches.size() && stretches[from + 1].frame0 <= j) ++from;
    return from;
  }

  // Produces every frame due by clock c.
  void AdvanceTo(Clocks c) {
    if (c < next_frame_clock || c <= advanced_to) return;
    advanced_to = c;
    // The latest stretch begun by c sets the frame count.
    std::size_t e = produce_stretch;
    while (e + 1 < stretches.size() && SlotClock(stretches[e + 1].slot0) <= c) ++e;
    std::int64_t target = stretches[e].frame0 + FramesBy(stretches[e], c);
    while (produced < target) {
      produce_stretch = StretchOf(produced, produce_stretch);
      std::int64_t end = target;
      if (produce_stretch + 1 < stretches.size())
        end = std::min(end, stretches[produce_stretch + 1].frame0);
      end = std::min(end, produced + kBlockFrames);
      Produce(int(end - produced), stretches[produce_stretch]);
    }
    // The next frame: of the current stretch, or the first of a pending one.
    const Stretch& next = stretches[StretchOf(produced, produce_stretch)];
    next_frame_clock = SlotClock(next.Slot(produced));
    if (produce_stretch > 0) {
      stretches.erase(stretches.begin(), stretches.begin() + std::ptrdiff_t(produce_stretch));
      produce_stretch = 0;
    }
  }

  // Produces `n` frames of stretch `e` from frame `produced` on.
  void Produce(int n, const Stretch& e) {
    bool running = reset & kRun;
    bool mix = listening && running && (reset & kDacEnable) && !(mix_control & kLineOutOff);
    if (mix) {
      std::fill_n(acc_left.begin(), n, 0);
      std::fill_n(acc_right.begin(), n, 0);
      held_left = held_right = 0;
    }
    if (running) {
      for (int v = 0; v < e.voices; ++v) {
        if (mix) {
          RunVoice<true>(voices[std::size_t(v)], n);
        } else {
          RunVoice<false>(voices[std::size_t(v)], n);
        }
      }
    }
    if (listening) {
      std::size_t at = pending.left.size();
      if (pending.stretches.empty() || pending.stretches.back().voices != e.voices) {
        pending.stretches.push_back({at, e.Slot(produced), e.voices});
      }
      pending.left.resize(at + std::size_t(n));
      pending.right.resize(at + std::size_t(n));
      if (mix) {
        ToOutput(acc_left.data(), held_left, n, &pending.left[at]);
        ToOutput(acc_right.data(), held_right, n, &pending.right[at]);
      }
    }
    produced += n;
  }

  std::int32_t Sample(std::uint32_t position) const {
    std::uint32_t a = (position >> kFractionBits) & kAddressMask;
    const std::uint8_t* memory = dram->data();
    std::int32_t b0 = std::int8_t(memory[a]);
    std::int32_t b1 = std::int8_t(memory[(a + 1) & kAddressMask]);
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

  void TakeOutput(Clocks t, Output& out) {
    AdvanceTo(t);
    if (!listening) {
      // Nothing was mixed before the first call.
      listening = true;
      return;
    }
    std::size_t at = out.left.size();
    for (const Output::Stretch& s : pending.stretches) {
      out.stretches.push_back({at + s.first, s.slot, s.voices});
    }
    out.left.insert(out.left.end(), pending.left.begin(), pending.left.end());
    out.right.insert(out.right.end(), pending.right.begin(), pending.right.end());
    pending.clear();
  }

  // --- Registers -----------------------------------------------------------

  // A new count takes effect with the next frame: the one in progress, the
  // last produced (the card may be ahead of the machine, rendered for a
  // host), is finished with the old.
  void SetActiveVoices(std::uint8_t value) {
    active_voices_reg = value;
    int n = ActiveVoices(value);
    Stretch& last = stretches.back();
    if (last.frame0 >= produced) {
      // A change that has not begun yet: replace it.
      if (stretches.size() == 1) {
        last.voices = n;
      } else {
        stretches.pop_back();
        const Stretch& before = stretches.back();
        if (before.voices != n) stretches.push_back({produced, before.Slot(produced), n});
      }
    } else if (last.voices != n) {
      stretches.push_back({produced, last.Slot(produced), n});
    }
    next_frame_clock = 0;  // recompute at the next access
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
      case kDramData: return (*dram)[dram_address];
      default: return 0xFF;
    }
  }

  void WriteMemory(std::uint32_t address, std::uint8_t value) {
    if (dram.use_count() > 1) dram = std::make_shared<std::vector<std::uint8_t>>(*dram);
    (*dram)[address] = value;
  }

  void Out8(std::uint16_t offset, std::uint8_t value) {
    switch (offset) {
      case kMixControl: mix_control = value; break;
      case kVoiceSelect: voice_select = value; break;
      case kRegisterSelect: register_select = value; break;
      case kDataLow: data_low = value; break;
      case kDataHigh: WriteRegister(std::uint16_t(value << 8 | data_low)); break;
      case kDramData: WriteMemory(dram_address, value); break;
      default: break;
    }
  }
};

Gf1::Gf1(Board& board, std::uint16_t base_port) : core_(std::make_unique<Core>(board, base_port)) {
  board.Attach(base_port, 0x10, this);
  board.Attach(std::uint16_t(base_port + 0x100), 0x10, this);
}

Gf1::~Gf1() = default;

Gf1::Gf1(const Gf1& other) : core_(std::make_unique<Core>(*other.core_)) {}

Gf1& Gf1::operator=(const Gf1& other) {
  const std::uint16_t base = core_->base;
  *core_ = *other.core_;
  core_->base = base;
  return *this;
}

std::uint8_t Gf1::In8(std::uint16_t port) {
  core_->AdvanceTo(core_->board->Now());
  return core_->In8(std::uint16_t(port - core_->base));
}

void Gf1::Out8(std::uint16_t port, std::uint8_t value) {
  core_->AdvanceTo(core_->board->Now());
  core_->Out8(std::uint16_t(port - core_->base), value);
}

std::uint16_t Gf1::In16(std::uint16_t port) {
  std::uint16_t offset = std::uint16_t(port - core_->base);
  if (offset != kDataLow) return Device::In16(port);
  core_->AdvanceTo(core_->board->Now());
  return core_->ReadRegister();
}

void Gf1::Out16(std::uint16_t port, std::uint16_t value) {
  std::uint16_t offset = std::uint16_t(port - core_->base);
  if (offset != kDataLow) return Device::Out16(port, value);
  core_->AdvanceTo(core_->board->Now());
  core_->data_low = std::uint8_t(value);
  core_->WriteRegister(value);
}

void Gf1::TakeOutput(Clocks t, Output& out) { core_->TakeOutput(t, out); }

bool Gf1::listening() const { return core_->listening; }

void Gf1::StopListening() {
  core_->listening = false;
  core_->pending.clear();
}

void Gf1::Output::clear() {
  left.clear();
  right.clear();
  stretches.clear();
}

const std::uint8_t* Gf1::memory() const { return core_->dram->data(); }

void Gf1::WriteMemory(std::uint32_t address, const std::uint8_t* bytes, std::size_t count) {
  // The frames up to now play what the memory held before, as they would
  // before a port access now.
  core_->AdvanceTo(core_->board->Now());
  if (count == 0) return;
  if (core_->dram.use_count() > 1) {
    core_->dram = std::make_shared<std::vector<std::uint8_t>>(*core_->dram);
  }
  std::uint8_t* memory = core_->dram->data();
  address &= kAddressMask;
  while (count > 0) {
    std::size_t piece = std::min<std::size_t>(count, kMemoryBytes - address);
    std::memcpy(memory + address, bytes, piece);
    bytes += piece;
    count -= piece;
    address = 0;
  }
}

void Gf1::Restore(const Gf1& other) {
  std::shared_ptr<std::vector<std::uint8_t>> own = core_->dram;
  *this = other;
  const std::shared_ptr<std::vector<std::uint8_t>>& theirs = core_->dram;
  if (own == theirs || own.use_count() > 1 || own->size() != theirs->size()) return;
  constexpr std::size_t kBlock = 16384;
  for (std::size_t at = 0; at < own->size(); at += kBlock) {
    std::size_t n = std::min(kBlock, own->size() - at);
    if (std::memcmp(own->data() + at, theirs->data() + at, n) != 0) {
      std::memcpy(own->data() + at, theirs->data() + at, n);
    }
  }
  core_->dram = std::move(own);
}

Gf1::VoiceView Gf1::voice(int n) const {
  const Voice& v = core_->voices[std::size_t(n & (kVoiceCount - 1))];
  return VoiceView{v.Running(), v.volume, v.position >> kFractionBits, v.frequency, v.pan};
}

int Gf1::active_voices() const { return ActiveVoices(core_->active_voices_reg); }

}  // namespace platform
