#include "platform/resampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gf1.h"
#include "platform/machine.h"

namespace platform {
namespace {

constexpr std::int64_t kSlots = Gf1::kVoiceServiceHz;
const double kPi = 3.14159265358979323846;

// `frames` source frames of a sine of `hz` at `amplitude`, one every
// `voices` slots from slot 0, resampled to `rate` in pieces of `piece`.
std::vector<double> SineThrough(int rate, int voices, double hz, double amplitude,
                                std::size_t frames, std::size_t piece = 1000) {
  double src_rate = double(kSlots) / voices;
  std::vector<std::int16_t> l(frames), r(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    l[i] = r[i] =
        std::int16_t(std::lround(amplitude * std::sin(2 * kPi * hz * double(i) / src_rate)));
  }
  Resampler resampler(rate, kSlots);
  std::vector<std::int16_t> out;
  for (std::size_t at = 0; at < frames; at += piece) {
    std::size_t n = std::min(piece, frames - at);
    resampler.Push(&l[at], &r[at], n, std::int64_t(at) * voices, voices);
    // Every output frame whose newest tap has been pushed.
    std::int64_t end = (std::int64_t(at + n) * voices * rate) / kSlots;
    resampler.Render(end, out);
  }
  std::vector<double> left;
  for (std::size_t i = 0; i < out.size(); i += 2) {
    EXPECT_EQ(out[i], out[i + 1]);
    left.push_back(out[i]);
  }
  return left;
}

struct Fit {
  double amplitude, residual_db;
};
// Least-squares fit of a sine at `hz` to x (after its first `skip` frames):
// its amplitude, and what is left, relative to the sine.
Fit FitSine(const std::vector<double>& x, int rate, double hz, std::size_t skip) {
  double cc = 0, cs = 0, ss = 0, xc = 0, xs = 0;
  for (std::size_t i = skip; i < x.size(); ++i) {
    double w = 2 * kPi * hz * double(i) / rate, c = std::cos(w), s = std::sin(w);
    cc += c * c;
    cs += c * s;
    ss += s * s;
    xc += x[i] * c;
    xs += x[i] * s;
  }
  double det = cc * ss - cs * cs;
  double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
  double residual = 0;
  for (std::size_t i = skip; i < x.size(); ++i) {
    double w = 2 * kPi * hz * double(i) / rate;
    double e = x[i] - a * std::cos(w) - b * std::sin(w);
    residual += e * e;
  }
  double amplitude = std::hypot(a, b);
  residual = std::max(residual / double(x.size() - skip), 1e-9);
  return {amplitude, 10 * std::log10(residual / (amplitude * amplitude / 2))};
}

TEST(Resampler, TonesPassCleanAtEveryRate) {
  struct Case {
    int rate, voices;
    double hz;
  } cases[] = {
      {48000, 20, 1000},   {48000, 20, 9000},  {48000, 14, 15000}, {48000, 32, 6000},
      {44100, 20, 1000},   {44100, 14, 17000}, {22050, 20, 5000},  {8000, 20, 1000},
      {192000, 20, 11000}, {96000, 14, 3000},
  };
  for (const Case& c : cases) {
    auto out = SineThrough(c.rate, c.voices, c.hz, 20000, 60000);
    Fit fit = FitSine(out, c.rate, c.hz, std::size_t(c.rate / 100));
    EXPECT_NEAR(fit.amplitude, 20000, 20000 * 0.012) << c.rate << " " << c.voices << " " << c.hz;
    // Images, 16-bit rounding, the 14-bit weights and the phase grid stay
    // 70 dB down.
    EXPECT_LT(fit.residual_db, -70) << c.rate << " " << c.voices << " " << c.hz;
  }
}

TEST(Resampler, KeepsOutWhatTheOutputCannotCarry) {
  // Above the output's Nyquist frequency: filtered out, not folded back.
  struct Case {
    int rate, voices;
    double hz;
  } cases[] = {{22050, 14, 15000}, {8000, 20, 6000}, {8000, 14, 12000}};
  for (const Case& c : cases) {
    auto out = SineThrough(c.rate, c.voices, c.hz, 20000, 60000);
    double energy = 0;
    for (std::size_t i = std::size_t(c.rate / 100); i < out.size(); ++i) energy += out[i] * out[i];
    double rms = std::sqrt(energy / double(out.size() - std::size_t(c.rate / 100)));
    EXPECT_LT(20 * std::log10(std::max(rms, 1e-9) / (20000 / std::sqrt(2.0))), -60) << c.rate;
  }
}

TEST(Resampler, ConstantPassesExactlyAndFullScaleOvershootSaturates) {
  Resampler resampler(48000, kSlots);
  std::vector<std::int16_t> dc(4000, -12345);
  resampler.Push(dc.data(), dc.data(), dc.size(), 0, 20);
  std::vector<std::int16_t> out;
  resampler.Render(6000, out);
  for (std::size_t i = 200; i < out.size(); ++i) ASSERT_EQ(out[i], -12345) << i;
  // A full-scale square wave overshoots at its edges: clipped, not wrapped.
  Resampler square(48000, kSlots);
  std::vector<std::int16_t> sq(4000);
  for (std::size_t i = 0; i < sq.size(); ++i) sq[i] = (i / 8) % 2 ? 32767 : -32768;
  square.Push(sq.data(), sq.data(), sq.size(), 0, 20);
  out.clear();
  square.Render(6000, out);
  int highest = 0, lowest = 0;
  for (std::size_t i = 400; i < out.size(); ++i) {
    highest = std::max<int>(highest, out[i]);
    lowest = std::min<int>(lowest, out[i]);
    // Between two clipped frames of one channel: a wrapped overshoot would
    // turn negative there.
    if (out[i - 2] == 32767 && i + 2 < out.size() && out[i + 2] == 32767) {
      ASSERT_GT(out[i], 0) << i;
    }
  }
  EXPECT_EQ(highest, 32767);
  EXPECT_EQ(lowest, -32768);
}

TEST(Resampler, OutputDoesNotDependOnThePieces) {
  auto whole = SineThrough(44100, 20, 3000, 15000, 40000, 40000);
  auto bits = SineThrough(44100, 20, 3000, 15000, 40000, 7);
  ASSERT_EQ(whole.size(), bits.size());
  EXPECT_EQ(whole, bits);
}

TEST(Resampler, SilentBeforeTheSourceAndAcrossARateChange) {
  // The source begins at slot 620,544 (1 s) at 14 voices, then goes on at 20.
  Resampler resampler(48000, kSlots);
  std::vector<std::int16_t> a(44324, 1000), b(31027, 1000);
  resampler.Push(a.data(), a.data(), a.size(), kSlots, 14);
  resampler.Push(b.data(), b.data(), b.size(), kSlots + 14 * std::int64_t(a.size()), 20);
  std::vector<std::int16_t> out;
  resampler.Render(3 * 48000 - 100, out);
  ASSERT_EQ(out.size(), 2u * (3 * 48000 - 100));
  for (int i = 0; i < 2 * 48000; ++i) ASSERT_EQ(out[std::size_t(i)], 0) << i;
  // Time runs on across the change: the constant holds on both sides.
  for (std::size_t i = 2 * 48100; i < out.size(); ++i) ASSERT_EQ(out[i], 1000) << i;
  EXPECT_EQ(resampler.rendered(), 3 * 48000 - 100);
  // Output that would need frames not pushed yet is refused.
  EXPECT_THROW(resampler.Render(3 * 48000 + 10, out), FatalError);
}

TEST(Resampler, ACopyGoesOnAsTheOriginal) {
  // At and below the card's rate (8 kHz: a filter of its own, which the
  // copy shares), across a change of the source's rate.
  for (int rate : {48000, 8000}) {
    std::vector<std::int16_t> a(20000), b(20000);
    for (std::size_t i = 0; i < a.size(); ++i) {
      a[i] = std::int16_t(std::lround(12000 * std::sin(0.05 * double(i))));
      b[i] = std::int16_t(std::lround(9000 * std::sin(0.21 * double(i))));
    }
    auto original = std::make_unique<Resampler>(rate, kSlots);
    original->Push(a.data(), a.data(), a.size(), 0, 20);
    std::vector<std::int16_t> before;
    original->Render(std::int64_t(a.size()) * 20 * rate / kSlots / 2, before);
    Resampler copy(*original);
    auto go_on = [&](Resampler& r) {
      std::vector<std::int16_t> out;
      r.Push(b.data(), b.data(), b.size(), 20 * std::int64_t(a.size()), 14);
      r.Render((20 * std::int64_t(a.size()) + 14 * std::int64_t(b.size())) * rate / kSlots, out);
      return out;
    };
    const std::vector<std::int16_t> want = go_on(*original);
    original.reset();
    EXPECT_EQ(go_on(copy), want) << rate;
  }
}

}  // namespace
}  // namespace platform
