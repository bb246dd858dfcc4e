#include "app/viewer/sound_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace app {
namespace {

constexpr int kRate = 48000;
constexpr int kBuffer = 512;

// A sound device that takes a buffer every `kBuffer` frames of its own
// clock, which runs `speed` times the host's, each callback up to `jitter`
// host nanoseconds early or late.
struct Device {
  SoundClock clock{kRate, kBuffer};
  double speed = 1.0;
  std::int64_t jitter = 0;
  std::int64_t start_ns = 1'000'000'000;
  std::int64_t callbacks = 0;
  std::mt19937 random{7};

  std::int64_t NextCallbackNs() const {
    return start_ns + std::int64_t(double(callbacks) * kBuffer / kRate / speed * 1e9);
  }
  // Runs the callbacks due by `until_ns`; `sound(k)` says how many of the
  // k-th callback's frames are sound.
  template <typename Sound>
  void RunUntil(std::int64_t until_ns, Sound sound) {
    while (NextCallbackNs() <= until_ns) {
      std::int64_t at = NextCallbackNs();
      if (jitter) at += std::uniform_int_distribution<std::int64_t>(-jitter, jitter)(random);
      clock.Take(at, kBuffer, sound(callbacks));
      ++callbacks;
    }
  }
  void RunUntil(std::int64_t until_ns) {
    RunUntil(until_ns, [](std::int64_t) { return kBuffer; });
  }
};

double Seconds(platform::Clocks c) { return platform::ToSeconds(c); }

// The picture's clock against the host's, sampled every 5 ms between
// `from` and `to` (ns after the device started): how far it strays from a
// straight line of slope `expected`, and whether it ever went back.
struct Track {
  double worst = 0;
  bool monotonic = true;
};
Track Follow(Device& d, std::int64_t from, std::int64_t to, double expected) {
  Track t;
  double first = -1;
  platform::Clocks last = 0;
  for (std::int64_t ns = d.start_ns + from; ns <= d.start_ns + to; ns += 5'000'000) {
    d.RunUntil(ns);
    platform::Clocks heard = d.clock.HeardAt(ns);
    if (heard < last) t.monotonic = false;
    last = heard;
    double line = double(ns - d.start_ns - from) / 1e9 * expected;
    if (first < 0) first = Seconds(heard) - line;
    t.worst = std::max(t.worst, std::abs(Seconds(heard) - line - first));
  }
  return t;
}

TEST(SoundClock, FollowsTheDeviceSmoothlyWhateverItsRate) {
  struct Case {
    double speed;
    std::int64_t jitter_ns;
  } cases[] = {
      {1.0, 0}, {1.0, 2'000'000}, {1.00025, 1'000'000}, {1.05, 1'000'000}, {0.98, 500'000}};
  for (const Case& c : cases) {
    Device d;
    d.speed = c.speed;
    d.jitter = c.jitter_ns;
    d.clock.Restart(platform::FromSeconds(10.0));
    // After four seconds to learn the rate, the picture moves with the
    // device's rate and strays from its line by well under a frame.
    d.RunUntil(d.start_ns + 4'000'000'000);
    Track t = Follow(d, 4'000'000'000, 12'000'000'000, c.speed);
    EXPECT_TRUE(t.monotonic) << c.speed;
    EXPECT_LT(t.worst, 0.002) << "speed " << c.speed << ", jitter " << c.jitter_ns;
  }
}

TEST(SoundClock, HoldsWhileTheDevicePlaysSilenceAndGoesOnWhereTheSoundStopped) {
  Device d;
  d.clock.Restart(platform::FromSeconds(5.0));
  // Nothing heard before the sound begins: the stretch's start.
  d.RunUntil(d.start_ns + 50'000'000, [](std::int64_t) { return 0; });
  EXPECT_EQ(d.clock.HeardAt(d.start_ns + 50'000'000), platform::FromSeconds(5.0));
  // Sound for 2 s, then 10 callbacks (107 ms) of silence, then sound again.
  std::int64_t first_sound = d.callbacks;
  auto pattern = [&](std::int64_t k) {
    std::int64_t i = k - first_sound;
    return i >= 188 && i < 198 ? 0 : kBuffer;
  };
  std::int64_t gap_start = d.start_ns + std::int64_t((first_sound + 188) * kBuffer * 1e9 / kRate);
  d.RunUntil(gap_start - 1, pattern);
  // Heard one buffer after it was taken: the sound's end is heard then.
  double end_of_sound = 5.0 + 188.0 * kBuffer / kRate;
  std::int64_t held_from = gap_start + std::int64_t(kBuffer * 1e9 / kRate) + 1'000'000;
  std::int64_t held_to = held_from + 90'000'000;
  d.RunUntil(held_from, pattern);
  platform::Clocks a = d.clock.HeardAt(held_from);
  d.RunUntil(held_to, pattern);
  platform::Clocks b = d.clock.HeardAt(held_to);
  EXPECT_EQ(a, b) << "the picture moved during the silence";
  EXPECT_NEAR(Seconds(a), end_of_sound, 0.0005);
  // The sound goes on from where it stopped, without a jump.
  std::int64_t after = held_to + 100'000'000;
  d.RunUntil(after, pattern);
  EXPECT_GT(d.clock.HeardAt(after), b);
  EXPECT_LT(Seconds(d.clock.HeardAt(after)) - Seconds(b), 0.1);
}

TEST(SoundClock, NeverRunsPastWhatTheDeviceTookWhenItStalls) {
  Device d;
  d.clock.Restart(0);
  d.RunUntil(d.start_ns + 2'000'000'000);
  platform::Clocks before = d.clock.HeardAt(d.start_ns + 2'000'000'000);
  // The device takes nothing for half a second: the picture stops within a
  // buffer of the last frame taken.
  std::int64_t stalled = d.start_ns + 2'500'000'000;
  platform::Clocks during = d.clock.HeardAt(stalled);
  EXPECT_LT(Seconds(during) - Seconds(before), 0.025);
  // It comes back on its own clock, later: the picture never goes back.
  d.start_ns += 500'000'000;
  d.RunUntil(stalled + 600'000'000);
  platform::Clocks after = d.clock.HeardAt(stalled + 600'000'000);
  EXPECT_GE(after, during);
}

TEST(SoundClock, HostTimeOfIsWhenThatTimeIsHeard) {
  Device d;
  d.jitter = 1'000'000;
  d.clock.Restart(platform::FromSeconds(20.0));
  d.RunUntil(d.start_ns + 3'000'000'000);
  for (double t : {23.0, 23.1, 23.25}) {
    std::int64_t when = d.clock.HostTimeOf(platform::FromSeconds(t));
    d.RunUntil(when);
    EXPECT_NEAR(Seconds(d.clock.HeardAt(when)), t, 0.0005) << t;
  }
}

}  // namespace
}  // namespace app
