// Runs after runs in one process, as the window's and the page's seeks and
// modrender's passes make them: each run starts from the program's load
// image on a new machine, whatever the runs before it did or where they
// stopped, and two machines can take turns, each keeping its own state.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/run/harness.h"
#include "app/run/options.h"
#include "app/run/run.h"
#include "driver/frame_clock.h"
#include "music/song.h"
#include "platform/machine.h"

namespace {

std::string Reference() {
  std::ifstream in(INTRO_SOURCE_DIR "/tests/reference/frame_hashes.txt");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// What --frame-hashes writes, for a run through the harness; `on_frame` is
// called after each frame's line.
class HashHost final : public app::Host {
 public:
  explicit HashHost(std::function<void(double)> on_frame = {}) : on_frame_(std::move(on_frame)) {}
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks) override {
    hashes_.AddSound(samples);
  }
  void OnFrame(const platform::Frame& frame, platform::Clocks t) override {
    text_ += hashes_.FrameLine(frame, platform::ToSeconds(t));
    if (on_frame_) on_frame_(platform::ToSeconds(t));
  }
  std::string Text() const { return text_ + hashes_.AudioLine(); }

 private:
  std::function<void(double)> on_frame_;
  app::FrameHashes hashes_;
  std::string text_;
};

// One run from power-on; stopped at `stop_at` seconds as Ctrl+C stops it.
std::string HashedRun(std::optional<double> stop_at = {},
                      std::function<void(double)> on_frame = {}) {
  app::Options options;
  HashHost host(std::move(on_frame));
  app::RunSettings settings;
  settings.stop_at = stop_at;
  app::Harness harness(options, host, settings);
  app::IntroResult result = harness.Run();
  EXPECT_EQ(result.complete, !stop_at);
  return host.Text();
}

// Whether two hash texts are equal, and if not the first line that differs.
testing::AssertionResult SameHashes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  std::istringstream a(got), b(want);
  std::string la, lb;
  for (int line = 1;; ++line) {
    bool more_a = bool(std::getline(a, la)), more_b = bool(std::getline(b, lb));
    if (!more_a || !more_b || la != lb) {
      return testing::AssertionFailure() << "line " << line << ": got \"" << (more_a ? la : "(end)")
                                         << "\", want \"" << (more_b ? lb : "(end)") << "\"";
    }
  }
}

TEST(Replay, EveryWholeRunIsTheReferenceRun) {
  const std::string reference = Reference();
  ASSERT_FALSE(reference.empty());
  EXPECT_TRUE(SameHashes(HashedRun(), reference)) << "the first run";
  // Stopped in the middle of the face (its handler on vector 8), of the
  // flight's typing, of the plasma's tweaked mode.
  for (double stop : {15.0, 42.3, 77.0}) {
    HashedRun(stop);
    EXPECT_TRUE(SameHashes(HashedRun(), reference))
        << "the run after one stopped at " << stop << " s";
  }
}

TEST(Replay, TwoMachinesTakeTurns) {
  // A run that, in the middle of the flight, has a whole other run made:
  // both are the reference run (the other's state comes and goes with its
  // machine).
  const std::string reference = Reference();
  std::string inner;
  std::string outer = HashedRun({}, [&](double t) {
    if (inner.empty() && t >= 45.0) inner = HashedRun();
  });
  EXPECT_TRUE(SameHashes(inner, reference)) << "the run made inside the other";
  EXPECT_TRUE(SameHashes(outer, reference)) << "the run around it";
}

// The sound of a run from a start point, and where it begins.
struct Sound {
  std::vector<std::int16_t> samples;  // stereo, at the harness's rate
  double start_seconds = 0;
};

Sound SoundFrom(app::StartPoint start) {
  class SoundHost final : public app::Host {
   public:
    explicit SoundHost(Sound& sound) : sound_(sound) {}
    bool WantsFrames() const override { return false; }
    void OnStart(platform::Clocks t) override { sound_.start_seconds = platform::ToSeconds(t); }
    void OnSound(std::span<const std::int16_t> samples, platform::Clocks) override {
      sound_.samples.insert(sound_.samples.end(), samples.begin(), samples.end());
    }

   private:
    Sound& sound_;
  };
  Sound sound;
  app::Options options;
  SoundHost host(sound);
  app::RunSettings settings;
  settings.start = std::move(start);
  app::Harness harness(options, host, settings);
  EXPECT_TRUE(harness.Run().complete);
  return sound;
}

TEST(Replay, SoundFromAStartPointIsTheWholeRunsSound) {
  // Sample for sample from the first one on: the resampler meets the start
  // with the card's own sound behind it, as in the run from power-on.
  const Sound whole = SoundFrom({});
  for (const app::StartPoint& start :
       {app::StartPoint{12.345, ""}, app::StartPoint{0, "plasma"}, app::StartPoint{0, "face"}}) {
    const Sound part = SoundFrom(start);
    const std::size_t offset = whole.samples.size() - part.samples.size();
    EXPECT_NEAR(double(offset / 2) / app::kSoundRate, part.start_seconds, 1.0 / app::kSoundRate)
        << start.scene << start.seconds;
    std::size_t differ = 0;
    for (std::size_t i = 0; i < part.samples.size(); ++i)
      differ += part.samples[i] != whole.samples[offset + i];
    EXPECT_EQ(differ, 0u) << "from " << start.scene << start.seconds;
  }
}

TEST(Replay, MachineScopeKeepsEachMachinesVariables) {
  // The values outside any machine, and each machine's own, swapped with the
  // machine that is current.
  driver::TickCount = 7;
  {
    platform::Machine a, b;
    platform::MachineScope in_a(a);
    EXPECT_EQ(driver::TickCount, 0) << "a new machine starts from the load image";
    driver::TickCount = 100;
    music::IntroPlayer.Song.Speed = 3;
    {
      platform::MachineScope in_b(b);
      EXPECT_EQ(driver::TickCount, 0);
      EXPECT_EQ(music::IntroPlayer.Song.Speed, 6);
      driver::TickCount = 200;
      {
        platform::MachineScope again_a(a);
        EXPECT_EQ(driver::TickCount, 100);
        EXPECT_EQ(music::IntroPlayer.Song.Speed, 3);
      }
      EXPECT_EQ(driver::TickCount, 200);
    }
    EXPECT_EQ(driver::TickCount, 100);
  }
  EXPECT_EQ(driver::TickCount, 7);
  driver::TickCount = 0;
}

}  // namespace
