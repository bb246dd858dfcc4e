// The intro's six instruments, synthesised.
//
// Pitches follow from the replay rate: a note of period p plays 3,579,364 / p
// bytes a second, so C-2 (428) plays 8363 bytes a second. A looped cycle of N
// bytes then sounds 8363 / N Hz at C-2:
//   bass    64-byte cycle    C-2 sounds C3 (130.7 Hz): one octave above the note name
//   lead    32-byte cycle    C-2 sounds C4: two octaves above
//   square  16-byte cycle    C-2 sounds C5: three octaves above
//   chord   378-byte loop    a major triad whose root is harmonic 21 of the loop:
//                            C-2 sounds an A#4 major chord, so the chord's root is
//                            a whole tone below the note name, one octave above
//   snare, kick: one-shots, made for C-1 (kick, 194 ms) and C-2 (snare, 92 ms);
//                the snare played at A-3 or D-3 is the hi-hat (27 or 41 ms)
//
// Only +, -, x, / and floor are used, never the library's sin or exp, so the
// bytes come out the same on every IEEE-754 machine built without contraction.
#include <algorithm>
#include <cmath>

#include "tools/modcompose/modcompose.h"

namespace assets::modcompose {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCardClock = 3579364.0;         // bytes a second x period
constexpr double kKickRate = kCardClock / 856;   // C-1, 4181 Hz
constexpr double kSnareRate = kCardClock / 428;  // C-2, 8363 Hz

// sin(2 pi turns): reduced to a quarter turn, then a Taylor series to x^15
// (error below 1e-9 at pi/2).
double SinTurns(double turns) {
  double t = turns - std::floor(turns);  // 0 <= t < 1
  if (t >= 0.5) t -= 1.0;                // -0.5 <= t < 0.5
  if (t > 0.25) {
    t = 0.5 - t;
  } else if (t < -0.25) {
    t = -0.5 - t;
  }
  const double x = 2 * kPi * t;
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int k = 1; k <= 7; ++k) {
    term = term * -x2 / ((2.0 * k) * (2.0 * k + 1));
    sum += term;
  }
  return sum;
}

// e^x: halved until |x| <= 1/2, a Taylor series, then squared back.
double Exp(double x) {
  int halvings = 0;
  while (x > 0.5 || x < -0.5) {
    x *= 0.5;
    ++halvings;
  }
  double term = 1;
  double sum = 1;
  for (int n = 1; n <= 14; ++n) {
    term = term * x / n;
    sum += term;
  }
  while (halvings-- > 0) sum *= sum;
  return sum;
}

// Falls from 1 at i = 0 to exactly 0 at i = end, exponentially with time
// constant tau (all in bytes); 0 from end on.
double DecayTo(double i, double end, double tau) {
  if (i >= end) return 0;
  const double floor_value = Exp(-end / tau);
  return (Exp(-i / tau) - floor_value) / (1 - floor_value);
}

// tanh(x) for |x| <= 3 (Pade approximant), +-1 beyond: a soft clipper.
double SoftClip(double x) {
  if (x >= 3) return 1;
  if (x <= -3) return -1;
  return x * (27 + x * x) / (27 + 9 * x * x);
}

// The fixed-seed noise source: xorshift32, uniform in [-1, 1).
class Noise {
 public:
  explicit Noise(std::uint32_t seed) : state_(seed) {}
  double Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return static_cast<double>(static_cast<std::int32_t>(state_)) / 2147483648.0;
  }

 private:
  std::uint32_t state_;  // never 0
};

// Scales the wave so that its largest magnitude is `peak` of full scale and
// rounds each value to the nearest signed byte.
std::vector<std::int8_t> ToBytes(const std::vector<double>& wave, double peak) {
  double largest = 0;
  for (const double v : wave) largest = std::max(largest, std::fabs(v));
  const double scale = largest > 0 ? peak * 127 / largest : 0;
  std::vector<std::int8_t> bytes;
  bytes.reserve(wave.size());
  for (const double v : wave) {
    const double rounded = std::floor(v * scale + 0.5);
    bytes.push_back(static_cast<std::int8_t>(std::clamp(rounded, -128.0, 127.0)));
  }
  return bytes;
}

void RequireWholeLoop(const SampleDesc& desc) {
  if (desc.loop_start != 0 || desc.loop_words != desc.words) {
    throw ComposeError(desc.generator + ": the loop must be the whole sample");
  }
}

// A round, slightly hollow bass: a saw with its upper harmonics rolled off
// and its even harmonics softened.
std::vector<std::int8_t> Bass(const SampleDesc& desc) {
  RequireWholeLoop(desc);
  const std::size_t n = 2u * desc.words;
  std::vector<double> wave(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = static_cast<double>(i) / n;
    double v = 0;
    for (int h = 1; h <= 24 && 2 * h < static_cast<int>(n); ++h) {
      double a = 1.0 / h / (1 + (h / 10.0) * (h / 10.0));
      if (h % 2 == 0) a *= 0.55;
      v += a * SinTurns(h * phase);
    }
    wave[i] = v;
  }
  return ToBytes(wave, 0.95);
}

// One cycle of the lead's sustain: saw and square blended, brass-like, its
// upper harmonics rolled off.
double LeadSustain(double phase) {
  double v = 0;
  for (int h = 1; h <= 15; ++h) {
    const double a = (h % 2 == 1 ? 1.0 : 0.6) / h / (1 + (h / 9.0) * (h / 9.0));
    v += a * SinTurns(h * phase);
  }
  return v;
}

// One cycle of the lead's attack: a bright saw.
double LeadAttack(double phase) {
  double v = 0;
  for (int h = 1; h <= 15; ++h) v += SinTurns(h * phase) / h;
  return v;
}

// A lead with a bright, loud attack that mellows into the looped pulse
// cycles at the end: 32-byte cycles throughout, so the loop (a whole number
// of cycles) joins the attack and itself without a seam.
std::vector<std::int8_t> Lead(const SampleDesc& desc) {
  constexpr int kCycle = 32;
  const std::size_t n = 2u * desc.words;
  const double loop_start = 2.0 * desc.loop_start;
  if (desc.loop_words == 0 || (2 * desc.loop_words) % kCycle != 0 ||
      desc.loop_start + desc.loop_words != desc.words) {
    throw ComposeError("lead: the loop must end the sample and hold whole 32-byte cycles");
  }
  double sustain_peak = 0;
  double attack_peak = 0;
  for (int i = 0; i < kCycle; ++i) {
    sustain_peak = std::max(sustain_peak, std::fabs(LeadSustain(i / double{kCycle})));
    attack_peak = std::max(attack_peak, std::fabs(LeadAttack(i / double{kCycle})));
  }
  constexpr double kSustainLevel = 0.8;
  std::vector<double> wave(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = static_cast<double>(i % kCycle) / kCycle;
    const double bright = DecayTo(i, loop_start, 260);
    const double level = kSustainLevel + (1 - kSustainLevel) * DecayTo(i, loop_start, 420);
    const double onset = std::min(1.0, (i + 1) / 6.0);
    wave[i] = onset * level *
              (bright * LeadAttack(phase) / attack_peak +
               (1 - bright) * LeadSustain(phase) / sustain_peak);
  }
  return ToBytes(wave, 0.97);
}

// A square wave of 16-byte cycles: the chip voice of the arpeggios.
std::vector<std::int8_t> Square(const SampleDesc& desc) {
  constexpr int kCycle = 16;
  if ((2 * desc.loop_start) % kCycle != 0 || (2 * desc.loop_words) % kCycle != 0) {
    throw ComposeError("square: the loop must hold whole 16-byte cycles");
  }
  std::vector<double> wave(2u * desc.words);
  for (std::size_t i = 0; i < wave.size(); ++i) wave[i] = (i % kCycle) < kCycle / 2 ? 1 : -1;
  return ToBytes(wave, 0.70);
}

// A major triad as one looped period: root (harmonic 21 of the loop) with its
// octave, the third an octave up (53) and the fifth an octave up (63); each
// voice a soft saw. 21 : 53 : 63 lies within 4 cents of equal temperament.
std::vector<std::int8_t> Chord(const SampleDesc& desc) {
  RequireWholeLoop(desc);
  struct Voice {
    int harmonic;  // of the loop's own frequency
    double level;
    int partials;
  };
  constexpr Voice kVoices[] = {{21, 1.0, 8}, {42, 0.45, 4}, {53, 0.8, 3}, {63, 0.7, 2}};
  const std::size_t n = 2u * desc.words;
  Noise phases(0x5EED0005);
  struct Partial {
    int harmonic;
    double level, phase;
  };
  std::vector<Partial> partials;
  for (const Voice& voice : kVoices) {
    for (int k = 1; k <= voice.partials; ++k) {
      const int h = voice.harmonic * k;
      if (2 * h >= static_cast<int>(n)) break;
      partials.push_back({h, voice.level / k / (1 + (k / 3.0) * (k / 3.0)), phases.Next()});
    }
  }
  std::vector<double> wave(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double phase = static_cast<double>(i) / n;
    double v = 0;
    for (const Partial& p : partials) v += p.level * SinTurns(p.harmonic * phase + p.phase);
    wave[i] = v;
  }
  return ToBytes(wave, 0.95);
}

// Silence over the last `fraction` of the sample, falling linearly, so a
// one-shot ends at 0.
double TailFade(std::size_t i, std::size_t n, double fraction) {
  const double start = n * (1 - fraction);
  return i < start ? 1.0 : (n - static_cast<double>(i)) / (n - start);
}

// A snare: a drum head's tone falling to 180 Hz and its shell's overtone
// under bright noise that rings on longer than the tone. Played high it is
// the hi-hat: the noise then reaches 14 kHz and the tone becomes a tick.
std::vector<std::int8_t> Snare(const SampleDesc& desc) {
  const std::size_t n = 2u * desc.words;
  Noise noise(0x5EED0003);
  std::vector<double> wave(n);
  double head = 0;
  double shell = 0;
  double previous = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = i / kSnareRate;
    const double tone =
        0.7 * SinTurns(head) * Exp(-t / 0.030) + 0.3 * SinTurns(shell) * Exp(-t / 0.018);
    head += (180 + 120 * Exp(-t / 0.006)) / kSnareRate;
    shell += 335 / kSnareRate;
    const double white = noise.Next();
    const double bright = white - 0.6 * previous;  // tilted towards the highs
    previous = white;
    const double onset = std::min(1.0, t / 0.0015);
    const double hiss = 1.0 * bright * (0.35 * Exp(-t / 0.006) + 0.65 * Exp(-t / 0.050));
    wave[i] = onset * (tone + hiss) * TailFade(i, n, 0.25);
  }
  return ToBytes(wave, 0.98);
}

// A kick: a sine falling from about 210 Hz to 46 Hz, with a knock of noise
// at its start, softly clipped for weight; made for C-1, so its 812 bytes
// last 194 ms.
std::vector<std::int8_t> Kick(const SampleDesc& desc) {
  const std::size_t n = 2u * desc.words;
  Noise noise(0x5EED0007);
  std::vector<double> wave(n);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = i / kKickRate;
    const double body = SinTurns(phase) * Exp(-t / 0.110);
    phase += (46 + 120 * Exp(-t / 0.030) + 45 * Exp(-t / 0.005)) / kKickRate;
    const double knock = 0.35 * noise.Next() * Exp(-t / 0.003);
    wave[i] = SoftClip(2.2 * (body + knock)) * TailFade(i, n, 0.2);
  }
  return ToBytes(wave, 0.98);
}

struct Generator {
  std::string_view name;
  std::vector<std::int8_t> (*make)(const SampleDesc&);
};
constexpr Generator kGenerators[] = {{"bass", Bass},     {"lead", Lead},   {"snare", Snare},
                                     {"square", Square}, {"chord", Chord}, {"kick", Kick}};

const Generator* FindGenerator(std::string_view name) {
  for (const Generator& g : kGenerators) {
    if (g.name == name) return &g;
  }
  return nullptr;
}

}  // namespace

bool KnownGenerator(std::string_view name) { return FindGenerator(name) != nullptr; }

std::vector<std::int8_t> Synthesize(const SampleDesc& desc) {
  const Generator* g = FindGenerator(desc.generator);
  if (!g) throw ComposeError("unknown generator '" + desc.generator + "'");
  return g->make(desc);
}

}  // namespace assets::modcompose
