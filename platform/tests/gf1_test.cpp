#include "platform/gf1.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/resampler.h"

namespace platform {
namespace {

constexpr std::uint16_t B = 0x220;

void Select(std::uint8_t voice) { Out8(B + 0x102, voice); }
void W8(std::uint8_t reg, std::uint8_t value) {
  Out8(B + 0x103, reg);
  Out8(B + 0x105, value);
}
void W16(std::uint8_t reg, std::uint16_t value) {
  Out8(B + 0x103, reg);
  Out16(B + 0x104, value);
}
std::uint8_t R8(std::uint8_t reg) {
  Out8(B + 0x103, reg);
  return In8(B + 0x105);
}
std::uint16_t R16(std::uint8_t reg) {
  Out8(B + 0x103, reg);
  return In16(B + 0x104);
}
void WriteAddress(std::uint8_t high, std::uint8_t low, std::uint32_t a) {
  W16(high, std::uint16_t(a >> 7));
  W16(low, std::uint16_t((a & 0x7F) << 9));
}
std::uint32_t ReadAddress(std::uint8_t high, std::uint8_t low) {
  std::uint32_t h = R16(high), l = R16(low);
  return (h << 7) | ((l >> 9) & 0x7F);
}
void Poke(std::uint32_t a, std::uint8_t b) {
  W16(0x43, std::uint16_t(a));
  W8(0x44, std::uint8_t(a >> 16));
  Out8(B + 0x107, b);
}
std::uint8_t PeekCard(std::uint32_t a) {
  W16(0x43, std::uint16_t(a));
  W8(0x44, std::uint8_t(a >> 16));
  return In8(B + 0x107);
}
void Fill(std::uint32_t a, std::uint32_t count, std::uint8_t b) {
  for (std::uint32_t i = 0; i < count; ++i) Poke(a + i, b);
}

// The player's reset sequence: stopped voices, `voices` active, output on.
void ResetCard(int voices = 20) {
  Out8(B, 3);
  W8(0x4C, 0);
  W8(0x4C, 1);
  W8(0x0E, std::uint8_t(0xC0 + voices - 1));
  for (int v = 31; v >= 0; --v) {
    Select(std::uint8_t(v));
    W8(0x00, 3);
    W8(0x0D, 3);
  }
  W8(0x4C, 3);
  Out8(B, 0);
}

// Starts voice v at `start` running to `end` (looped from `loop`), at full
// volume and pan `pan`.
void StartVoice(int v, std::uint32_t start, std::uint32_t loop, std::uint32_t end,
                std::uint16_t frequency, std::uint8_t mode, std::uint8_t pan = 0,
                std::uint16_t volume = 0xFFF0) {
  Select(std::uint8_t(v));
  W8(0x00, 3);
  WriteAddress(0x0A, 0x0B, start);
  WriteAddress(0x02, 0x03, loop);
  WriteAddress(0x04, 0x05, end);
  W16(0x01, frequency);
  W8(0x0C, pan);
  W8(0x0D, 3);
  W16(0x09, volume);
  W8(0x00, mode);
}

double FrameSeconds(int voices) { return double(voices) / double(Gf1::kVoiceServiceHz); }

constexpr int kRate = 48000;

struct Card {
  explicit Card(MachineConfig cfg = {}) : m(cfg), scope(m), sound(*m.gf1(), kRate) {}
  // Starts listening to the output (frames before the first call are silent).
  void Listen() { sound.RenderUntil(m.Now(), out); }
  // The card's sound at 48 kHz over the next `seconds`.
  std::vector<std::int16_t> Render(double seconds) {
    Spin(FromSeconds(seconds));
    out.clear();
    sound.RenderUntil(m.Now(), out);
    return out;
  }
  // The card's own output over the next `seconds`, at its own rate.
  Gf1::Output Own(double seconds) {
    Spin(FromSeconds(seconds));
    Gf1::Output own;
    m.gf1()->TakeOutput(m.Now(), own);
    return own;
  }
  Machine m;
  MachineScope scope;
  CardSound sound;
  std::vector<std::int16_t> out;
};

TEST(Gf1, CardMemoryReadsBackAsWritten) {
  Card card;
  const std::uint32_t addresses[] = {0, 1, 0x7F, 0x80, 0xFFFF, 0x10000, 0x12345, 0xFFFFF};
  for (std::uint32_t a : addresses) Poke(a, std::uint8_t(a * 7 + 3));
  for (std::uint32_t a : addresses) {
    EXPECT_EQ(PeekCard(a), std::uint8_t(a * 7 + 3)) << a;
    EXPECT_EQ(card.m.gf1()->memory()[a], std::uint8_t(a * 7 + 3)) << a;
  }
  // Bits 4..7 of register 44h are not address bits.
  W16(0x43, 0x0000);
  W8(0x44, 0xF1);
  EXPECT_EQ(In8(B + 0x107), std::uint8_t(0x10000 * 7 + 3));
}

TEST(Gf1, RegistersReadBack) {
  Card card;
  ResetCard();
  Select(5);
  struct Case {
    std::uint8_t reg;
    std::uint16_t written, read;
    bool wide;
  } cases[] = {
      {0x01, 0x1234, 0x1234, true},  // frequency
      {0x02, 0x1FFF, 0x1FFF, true},  // loop start high
      {0x03, 0xFFE0, 0xFFE0, true},  // loop start low with its fraction
      {0x04, 0x0ABC, 0x0ABC, true},  // loop end high
      {0x05, 0x7E00, 0x7E00, true},  // loop end low
      {0x09, 0xABCD, 0xABC0, true},  // volume: 12 bits
      {0x0A, 0x0123, 0x0123, true},  // position high
      {0x0B, 0x4560, 0x4560, true},  // position low
      {0x06, 0x3F, 0x3F, false},     // ramp rate
      {0x07, 0x4E, 0x4E, false},     // ramp start
      {0x08, 0xDF, 0xDF, false},     // ramp end
      {0x0C, 0x0B, 0x0B, false},     // pan
      {0x0C, 0x1B, 0x0B, false},     // pan: 4 bits
  };
  for (const Case& c : cases) {
    if (c.wide) {
      W16(c.reg, c.written);
      EXPECT_EQ(R16(std::uint8_t(c.reg + 0x80)), c.read) << int(c.reg);
    } else {
      W8(c.reg, std::uint8_t(c.written));
      EXPECT_EQ(R8(std::uint8_t(c.reg + 0x80)), c.read) << int(c.reg);
    }
  }
  // A 16-bit register written as two bytes: low to B+104h, high to B+105h.
  Out8(B + 0x103, 0x01);
  Out8(B + 0x104, 0xCD);
  Out8(B + 0x105, 0xAB);
  EXPECT_EQ(R16(0x81), 0xABCD);
  // An 8-bit register takes the high byte of a 16-bit write.
  W16(0x0C, 0x0900);
  EXPECT_EQ(R8(0x8C), 9);
  // Active voices.
  EXPECT_EQ(R8(0x8E), 0xD3);
  // Card addresses round-trip through the address format.
  for (std::uint32_t a : {0u, 65u, 1604u, 0x7Fu, 0x80u, 0xFFFFFu, 0x54321u}) {
    WriteAddress(0x02, 0x03, a);
    EXPECT_EQ(ReadAddress(0x82, 0x83), a);
  }
}

TEST(Gf1, RunOnceVoiceStopsAtItsEnd) {
  Card card;
  ResetCard();
  StartVoice(0, 1000, 1000, 1100, 1024, 0x00);  // one byte a frame, 100 frames
  Spin(FromSeconds(FrameSeconds(20) * 90));
  Select(0);
  EXPECT_EQ(R8(0x80) & 1, 0);
  std::uint32_t p = ReadAddress(0x8A, 0x8B);
  EXPECT_GE(p, 1088u);
  EXPECT_LT(p, 1100u);
  Spin(FromSeconds(FrameSeconds(20) * 12));
  EXPECT_EQ(R8(0x80) & 1, 1);
  EXPECT_EQ(ReadAddress(0x8A, 0x8B), 1100u);
  Spin(FromSeconds(0.01));
  EXPECT_EQ(ReadAddress(0x8A, 0x8B), 1100u);  // and stays there
}

TEST(Gf1, LoopedVoiceWrapsKeepingTheOvershoot) {
  Card card;
  ResetCard();
  // Seven bytes a frame round a 100-byte loop: after f frames the position
  // is 1000 + 7 f mod 100, so every residue shows up.
  StartVoice(0, 1000, 1000, 1100, 7 * 1024, 0x08);
  Clocks started = card.m.Now();
  double frame_clocks = FrameSeconds(20) * kPitHz;
  std::vector<bool> seen(100, false);
  for (int i = 0; i < 300; ++i) {
    Spin(37 + (i * 13) % 29);
    Select(0);
    // The two halves are read one after the other while the voice runs:
    // read until two readings agree.
    std::uint32_t p = ReadAddress(0x8A, 0x8B), q;
    while ((q = ReadAddress(0x8A, 0x8B)) != p) p = q;
    ASSERT_GE(p, 1000u);
    ASSERT_LT(p, 1100u);
    ASSERT_EQ(R8(0x80) & 1, 0);
    double f = double(card.m.Now() - started) / frame_clocks;
    bool match = false;
    for (long k = long(f) - 2; k <= long(f) + 2; ++k) match |= (1000 + 7 * k % 100) == long(p);
    EXPECT_TRUE(match) << "frame " << f << " position " << p;
    seen[p - 1000] = true;
  }
  EXPECT_GT(std::count(seen.begin(), seen.end(), true), 90);
}

TEST(Gf1, PositionAdvancesInProportionToTheFrequency) {
  struct Case {
    int voices;
    std::uint16_t frequency;
    double rate_hz;  // bytes a second
  } cases[] = {
      {20, 276, 276 * 30.3},    // C-2 of the player's table
      {20, 1045, 1045 * 30.3},  // its highest note
      {20, 1, 30.3},
      {14, 276, 276 * 620544.0 / 14 / 1024},
      {32, 1000, 1000 * 620544.0 / 32 / 1024},
  };
  for (const Case& c : cases) {
    Card card;
    ResetCard(c.voices);
    StartVoice(3, 0, 0, 0xFFFFF, c.frequency, 0x00);
    Clocks t0 = card.m.Now();
    Spin(FromSeconds(1.0));
    Select(3);
    // Read the fraction too: 16ths of a byte in bits 8..5 of the low register.
    std::uint32_t high = R16(0x8A), low = R16(0x8B);
    double p = double((high << 7) | ((low >> 9) & 0x7F)) + ((low >> 5) & 0xF) / 16.0;
    double expected = c.rate_hz * ToSeconds(card.m.Now() - t0);
    EXPECT_NEAR(p, expected, 1.5 * c.frequency / 1024.0 + 0.1) << c.voices << " " << c.frequency;
  }
}

TEST(Gf1, RampsReachTheirBoundInTime) {
  struct Case {
    std::uint8_t rate;
    std::uint16_t from;       // volume word
    std::uint8_t start, end;  // ramp bounds
    std::uint8_t control;     // 0 up, 40h down
    int frames;               // frames to the bound
  } cases[] = {
      {0x3F, 0xDF80, 0x4E, 0xDF, 0x40, 37},      // the player's deepest fade: 3576 -> 1248
      {0x3F, 0x4E20, 0x4E, 0xDF, 0x00, 37},      // and back up: 1250 -> 3568
      {0x3F, 0xFFF0, 0x00, 0xFF, 0x40, 65},      // the whole range
      {0x7F, 0xDF80, 0x4E, 0xDF, 0x40, 8 * 37},  // every 8th frame
      {0x01, 0x8000, 0x7F, 0x80, 0x40, 16},      // one step a frame
  };
  for (const Case& c : cases) {
    Card card;
    ResetCard();
    Select(1);
    W8(0x06, c.rate);
    W16(0x09, c.from);
    W8(0x07, c.start);
    W8(0x08, c.end);
    W8(0x0D, c.control);
    Spin(FromSeconds(FrameSeconds(20) * (c.frames - 1.5)));
    Select(1);
    EXPECT_EQ(R8(0x8D) & 1, 0) << int(c.rate) << " " << c.frames;
    Spin(FromSeconds(FrameSeconds(20) * 3));
    Select(1);
    EXPECT_EQ(R8(0x8D) & 1, 1) << int(c.rate) << " " << c.frames;
    std::uint8_t bound = c.control ? c.start : c.end;
    EXPECT_EQ(R16(0x89), bound << 8) << int(c.rate);
  }
  // The player's fades end within about a millisecond.
  EXPECT_LT(37 * FrameSeconds(20), 1.2e-3);
}

TEST(Gf1, LoopedRampBouncesBetweenItsBounds) {
  Card card;
  ResetCard();
  Select(2);
  W8(0x06, 0x3F);
  W16(0x09, 0x4000);
  W8(0x07, 0x40);
  W8(0x08, 0x80);
  W8(0x0D, 0x0C);  // loop, bidirectional, up
  std::uint16_t lo = 0xFFFF, hi = 0;
  for (int i = 0; i < 500; ++i) {
    Spin(29);
    Select(2);
    std::uint16_t v = R16(0x89);
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    ASSERT_EQ(R8(0x8D) & 1, 0);
  }
  EXPECT_GE(lo, 0x4000);
  EXPECT_LE(hi, 0x8000);
  EXPECT_LT(lo, 0x4400);
  EXPECT_GT(hi, 0x7C00);
}

// A constant sample of value 64 on voice 0, looped: the steady output.
std::pair<int, int> SteadyLevel(std::uint16_t volume, std::uint8_t pan) {
  Card card;
  ResetCard();
  Fill(0, 64, 64);
  card.Listen();
  StartVoice(0, 0, 0, 32, 1024, 0x08, pan, volume);
  auto out = card.Render(0.01);
  return {out[out.size() - 2], out[out.size() - 1]};
}

TEST(Gf1, VolumeIsLogarithmicWithZeroSilent) {
  const double full = 64.0 / 128 * 32768;  // hard left at 0 dB: unity gain
  struct Case {
    std::uint16_t volume;
    double gain;
  } cases[] = {
      {0xFFF0, 1.0},  {0xEFF0, 0.5},          // 256 steps lower: half
      {0xDFF0, 0.25}, {0xF000, 256.0 / 511},  // the bottom of the top octave
      {0x0000, 0.0},
  };
  for (const Case& c : cases) {
    auto [l, r] = SteadyLevel(c.volume, 0);
    EXPECT_NEAR(l, full * c.gain, 1.0) << std::hex << c.volume;
    EXPECT_EQ(r, 0);
  }
}

TEST(Gf1, PanIsConstantPower) {
  const double full = 64.0 / 128 * 32768;
  const double pi = 3.14159265358979323846;
  for (int pan = 0; pan < 16; ++pan) {
    auto [l, r] = SteadyLevel(0xFFF0, std::uint8_t(pan));
    double a = pan * pi / 30;
    EXPECT_NEAR(l, full * std::cos(a), 1.0) << pan;
    EXPECT_NEAR(r, full * std::sin(a), 1.0) << pan;
  }
}

// A full-scale square wave, 16 bytes of -128 and 16 of +127, on `voices`
// voices in phase at full volume, hard left: the card's own output.
Gf1::Output SquareOnVoices(int voices) {
  Card card;
  ResetCard();
  for (int i = 0; i < 33; ++i) Poke(std::uint32_t(i), (i % 32) < 16 ? 0x80 : 0x7F);
  card.Own(0);  // listening from here
  for (int v = 0; v < voices; ++v) StartVoice(v, 0, 0, 32, 256, 0x08, 0);
  return card.Own(0.05);
}

TEST(Gf1, OneFullScaleVoiceIsFullScale) {
  Gf1::Output out = SquareOnVoices(1);
  ASSERT_GT(out.left.size(), 1000u);
  auto [lo, hi] = std::minmax_element(out.left.begin(), out.left.end());
  EXPECT_EQ(*lo, -32768);
  EXPECT_EQ(*hi, 127 * 256);
  EXPECT_EQ(*std::max_element(out.right.begin(), out.right.end()), 0);  // hard left
}

TEST(Gf1, TwoFullScaleVoicesInPhaseSaturateInsteadOfWrapping) {
  Gf1::Output out = SquareOnVoices(2);
  ASSERT_GT(out.left.size(), 1000u);
  int top = 0, bottom = 0;
  for (std::size_t i = 0; i < out.left.size(); ++i) {
    int x = out.left[i];
    top += x == 32767;
    bottom += x == -32768;
    // Between the steps the interpolation ramps; a wrapped sum would jump
    // to the other sign on a plateau.
    if (i > 0 && out.left[i - 1] == 32767) {
      EXPECT_GE(x, 0) << i;
    }
    if (i > 0 && out.left[i - 1] == -32768) {
      EXPECT_LE(x, 0) << i;
    }
  }
  EXPECT_GT(top, int(out.left.size()) / 3);
  EXPECT_GT(bottom, int(out.left.size()) / 3);
  // And the 48 kHz output of the filter's overshoot saturates once more.
  Card card;
  ResetCard();
  for (int i = 0; i < 33; ++i) Poke(std::uint32_t(i), (i % 32) < 16 ? 0x80 : 0x7F);
  card.Listen();
  for (int v = 0; v < 2; ++v) StartVoice(v, 0, 0, 32, 256, 0x08, 0);
  auto host = card.Render(0.05);
  int clipped = 0;
  for (std::size_t i = 0; i + 1 < host.size(); i += 2)
    clipped += host[i] == 32767 || host[i] == -32768;
  EXPECT_GT(clipped, int(host.size() / 2) / 3);
}

TEST(Gf1, ToneComesOutAtItsPitchAndClean) {
  Card card;
  ResetCard();
  // One cycle of a sine in 32 bytes, the 33rd repeating the first.
  const double pi = 3.14159265358979323846;
  for (int i = 0; i < 33; ++i) {
    Poke(std::uint32_t(i), std::uint8_t(std::int8_t(std::lround(100 * std::sin(2 * pi * i / 32)))));
  }
  card.Listen();
  const std::uint16_t fc = 1056;  // 32,000.8 bytes a second: a 1000.0 Hz tone
  StartVoice(0, 0, 0, 32, fc, 0x08, 0);
  card.Render(0.05);  // settle
  auto out = card.Render(1.0);
  const double f = fc * 30.3 / 32;
  // Least-squares fit of a sine and cosine at f to the left channel.
  std::size_t n = out.size() / 2;
  double sc = 0, ss = 0, energy = 0;
  for (std::size_t i = 0; i < n; ++i) {
    double x = out[2 * i], w = 2 * pi * f * double(i) / kRate;
    sc += x * std::cos(w);
    ss += x * std::sin(w);
    energy += x * x;
  }
  double a = 2 * sc / double(n), b = 2 * ss / double(n);
  double amplitude = std::hypot(a, b);
  double residual = energy / double(n) - amplitude * amplitude / 2;
  EXPECT_NEAR(amplitude, 100.0 / 128 * 32768, 180);  // less the interpolation's droop
  // What is not the tone (8-bit steps, interpolation, images) stays 40 dB down.
  EXPECT_LT(10 * std::log10(std::max(residual, 1e-9) / (amplitude * amplitude / 2)), -40);
}

// A fixed register script, rendered with the output pulled in pieces.
std::vector<std::int16_t> ScriptedRun(const std::vector<double>& pulls) {
  Card card;
  card.Listen();
  ResetCard(14);
  for (int i = 0; i < 200; ++i) Poke(std::uint32_t(i), std::uint8_t((i * 37) ^ (i >> 2)));
  std::vector<std::int16_t> all;
  auto pull = [&] {
    std::vector<std::int16_t> out;
    card.sound.RenderUntil(card.m.Now(), out);
    all.insert(all.end(), out.begin(), out.end());
  };
  std::size_t next = 0;
  for (int step = 0; step < 120; ++step) {
    if (step == 30) W8(0x0E, 0xD3);  // 20 voices from here
    if (step == 80) W8(0x0E, 0xDF);  // 32
    Select(std::uint8_t(step % 4));
    if (step % 4 == 0)
      StartVoice(step % 4, 0, 50, 199, std::uint16_t(300 + 13 * step), 0x08,
                 std::uint8_t(step % 16));
    W8(0x06, 0x3F);
    W8(0x07, 0x20);
    W8(0x08, 0xE0);
    W8(0x0D, step % 2 ? 0x40 : 0x00);
    W16(0x01, std::uint16_t(500 + 31 * step));
    Spin(FromSeconds(0.003));
    while (next < pulls.size() && pulls[next] <= ToSeconds(card.m.Now())) {
      pull();
      ++next;
    }
  }
  pull();
  return all;
}

TEST(Gf1, OutputDoesNotDependOnWhenTheHostPullsIt) {
  std::vector<double> rare = {0.1, 0.2};
  std::vector<double> often;
  for (double t = 0; t < 0.5; t += 0.0007) often.push_back(t);
  auto a = ScriptedRun({});
  auto b = ScriptedRun(rare);
  auto c = ScriptedRun(often);
  ASSERT_GT(a.size(), 30000u);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_GT(*std::max_element(a.begin(), a.end()), 1000);
}

TEST(Gf1, HostMayPullAheadOfTheProgram) {
  Card card;
  ResetCard();
  Fill(0, 64, 64);
  card.Listen();
  Clocks start = card.m.Now();
  StartVoice(0, 0, 0, 32, 1024, 0x08);
  std::vector<std::int16_t> out;
  card.sound.RenderUntil(start + FromSeconds(0.05), out);  // ahead of the machine's clock
  // Accesses from the past act at the card's time.
  W8(0x0E, 0xDF);
  Select(0);
  W16(0x01, 2048);
  Spin(FromSeconds(0.1));
  card.sound.RenderUntil(card.m.Now(), out);
  double seconds = ToSeconds(card.m.Now() - start);
  EXPECT_NEAR(double(out.size() / 2), seconds * kRate, 1.0);
  EXPECT_NE(out[out.size() - 2], 0);
}

TEST(Gf1, ResetStopsAndSilencesEveryVoiceButKeepsMemory) {
  Card card;
  ResetCard();
  Fill(0, 64, 64);
  card.Listen();
  StartVoice(0, 0, 0, 32, 1024, 0x08);
  auto playing = card.Render(0.01);
  EXPECT_NE(playing.back() | playing[playing.size() - 2], 0);
  W8(0x4C, 0);
  W8(0x4C, 1);
  Select(0);
  EXPECT_EQ(R8(0x80) & 3, 3);
  EXPECT_EQ(R8(0x8D) & 3, 3);
  EXPECT_EQ(R16(0x89), 0);
  EXPECT_EQ(R8(0x8E), 0xCD);  // back to 14 voices
  EXPECT_EQ(PeekCard(10), 64);
  auto after = card.Render(0.01);
  EXPECT_EQ(after.back(), 0);
}

TEST(Gf1, SilentWithoutRunDacOrLineOut) {
  struct Case {
    std::uint8_t reset, mix;
    bool sound;
  } cases[] = {{3, 0, true}, {1, 0, false}, {3, 2, false}, {3, 1, true}};
  for (const Case& c : cases) {
    Card card;
    ResetCard();
    Fill(0, 64, 64);
    card.Listen();
    StartVoice(0, 0, 0, 32, 1024, 0x08);
    W8(0x4C, c.reset);
    Out8(B, c.mix);
    auto out = card.Render(0.01);
    EXPECT_EQ(out[out.size() - 2] != 0, c.sound) << int(c.reset) << " " << int(c.mix);
  }
}

TEST(Gf1, NoCardAtThePort) {
  MachineConfig cfg;
  cfg.sound_card = false;
  Machine m(cfg);
  MachineScope scope(m);
  EXPECT_EQ(m.gf1(), nullptr);
  Out8(B + 0x103, 0x80);
  EXPECT_EQ(In8(B + 0x105), 0xFF);
  EXPECT_EQ(In16(B + 0x104), 0xFFFF);
  Poke(5, 1);
  EXPECT_EQ(In8(B + 0x107), 0xFF);
}

TEST(Gf1, AnswersAtItsConfiguredPort) {
  MachineConfig cfg;
  cfg.gus_port = 0x240;
  Machine m(cfg);
  MachineScope scope(m);
  Out8(0x240 + 0x103, 0x43);
  Out16(0x240 + 0x104, 0x0123);
  Out8(0x240 + 0x107, 0x5A);
  EXPECT_EQ(In8(0x240 + 0x107), 0x5A);
  EXPECT_EQ(In8(0x220 + 0x107), 0xFF);
  EXPECT_EQ(m.gf1()->memory()[0x0123], 0x5A);
}

}  // namespace
}  // namespace platform
