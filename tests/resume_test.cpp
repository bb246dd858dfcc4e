// Runs continued from resume points against the reference run: from every
// point a store holds, from scene starts and from times inside scenes, with
// stores filled with the sound, without it and at another rate, and with a
// store a run cut short left behind, each run's frames are the reference
// run's from its start point on and its sound the whole run's at the same
// times.
#include "app/run/resume.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/run/harness.h"
#include "app/run/options.h"
#include "app/run/run.h"

namespace {

// The reference run's frames: each frame's time and hash, as
// --frame-hashes writes them.
struct FrameLine {
  double seconds;
  std::string hash;
};
std::vector<FrameLine> ReadFrames(std::istream& in) {
  std::vector<FrameLine> frames;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#' || line.rfind("audio", 0) == 0) continue;
    std::istringstream fields(line);
    std::uint64_t n = 0;
    FrameLine f;
    fields >> n >> f.seconds >> f.hash;
    frames.push_back(f);
  }
  return frames;
}

const std::vector<FrameLine>& ReferenceFrames() {
  static const std::vector<FrameLine> frames = [] {
    std::ifstream in(INTRO_SOURCE_DIR "/tests/reference/frame_hashes.txt");
    return ReadFrames(in);
  }();
  return frames;
}

std::string ReferenceAudioLine() {
  std::ifstream in(INTRO_SOURCE_DIR "/tests/reference/frame_hashes.txt");
  std::string line, audio;
  while (std::getline(in, line)) {
    if (line.rfind("audio", 0) == 0) audio = line + "\n";
  }
  return audio;
}

// What a run hands its host: the frames' lines, the sound, the scenes.
struct Seen {
  std::vector<FrameLine> frames;
  std::vector<std::int16_t> sound;
  std::vector<app::AnnouncedScene> scenes;
  double start_seconds = -1;
  std::optional<platform::Clocks> resumed_at;
};

class Recorder final : public app::Host {
 public:
  Recorder(Seen& seen, bool sound) : seen_(seen), sound_(sound) {}
  bool WantsSound() const override { return sound_; }
  void OnStart(platform::Clocks t) override { seen_.start_seconds = platform::ToSeconds(t); }
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks) override {
    seen_.sound.insert(seen_.sound.end(), samples.begin(), samples.end());
  }
  void OnFrame(const platform::Frame& frame, platform::Clocks t) override {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", (unsigned long long)app::FrameHashes::Hash(frame));
    seen_.frames.push_back({platform::ToSeconds(t), hash});
  }
  void OnScene(std::string_view name, platform::Clocks t) override {
    seen_.scenes.push_back({std::string(name), t});
  }

 private:
  Seen& seen_;
  bool sound_;
};

Seen RunFrom(const app::StartPoint& start, app::ResumePoints* store, bool sound = true,
             std::optional<double> stop_at = {}) {
  Seen seen;
  app::Options options;
  options.quiet = true;
  Recorder host(seen, sound);
  app::RunSettings settings;
  settings.start = start;
  settings.resume_points = store;
  settings.stop_at = stop_at;
  app::Harness harness(options, host, settings);
  EXPECT_EQ(harness.Run().complete, !stop_at);
  seen.resumed_at = harness.resumed_at();
  return seen;
}

std::string Describe(const app::StartPoint& start) {
  return start.scene.empty() ? std::to_string(start.seconds) + " s" : start.scene;
}

// The run from power-on, once: its sound, checked against the reference's.
const Seen& WholeRun() {
  static const Seen whole = [] {
    Seen s = RunFrom({}, nullptr);
    app::FrameHashes hashes;
    hashes.AddSound(s.sound);
    const std::string audio = hashes.AudioLine();
    EXPECT_EQ(audio.substr(audio.rfind("audio")), ReferenceAudioLine()) << "the run from power-on";
    return s;
  }();
  return whole;
}

// The reference's frames from the first at or after the start point (a
// scene's first frame: the first after its announcement).
void ExpectReferenceFrames(const app::StartPoint& start, const Seen& seen,
                           const std::string& what) {
  const std::vector<FrameLine>& ref = ReferenceFrames();
  double from = start.seconds;
  if (!start.scene.empty()) {
    for (const app::AnnouncedScene& s : WholeRun().scenes) {
      if (s.name == start.scene) from = platform::ToSeconds(s.time);
    }
  }
  std::size_t first = 0;
  while (first < ref.size() && ref[first].seconds < from) ++first;
  ASSERT_EQ(seen.frames.size(), ref.size() - first) << what;
  for (std::size_t i = 0; i < seen.frames.size(); ++i) {
    ASSERT_EQ(seen.frames[i].hash, ref[first + i].hash)
        << what << ": frame " << i << " at " << seen.frames[i].seconds << " s";
  }
}

// The reference's frames, the sound from the same time, and the scenes told
// as the run from power-on told them.
void ExpectSameAsFromPowerOn(const app::StartPoint& start, const Seen& seen,
                             const std::string& what) {
  const Seen& whole = WholeRun();
  ExpectReferenceFrames(start, seen, what);
  // The sound: the whole run's from the start on, sample for sample.
  ASSERT_LE(seen.sound.size(), whole.sound.size()) << what;
  const std::size_t offset = whole.sound.size() - seen.sound.size();
  EXPECT_NEAR(double(offset / 2) / app::kSoundRate, seen.start_seconds, 1.0 / app::kSoundRate)
      << what;
  std::size_t differ = 0;
  for (std::size_t i = 0; i < seen.sound.size(); ++i)
    differ += seen.sound[i] != whole.sound[offset + i];
  EXPECT_EQ(differ, 0u) << what << ": samples that differ";
  EXPECT_EQ(seen.scenes, whole.scenes) << what;
}

app::ResumePoints Store() { return app::ResumePoints(app::MachineConfigFor(app::Options{})); }

TEST(Resume, EveryPointGoesOnAsTheRunFromPowerOn) {
  // A store filled with the sound at the harness's rate: each point's run
  // hears the point's own sound on.
  app::ResumePoints store = Store();
  const app::FillReport fill = app::FillResumePoints(app::Options{}, store);
  EXPECT_TRUE(fill.result.complete);
  const auto points = store.Points();
  EXPECT_EQ(fill.added, points.size());
  std::size_t scene_starts = 0, in_loops = 0;
  for (const auto& point : points) {
    app::StartPoint start;
    if (point->at.in_frame_loop) {
      start.seconds = platform::ToSeconds(point->time);
      ++in_loops;
    } else {
      start.scene = point->scenes.back().name;
      ++scene_starts;
    }
    const Seen seen = RunFrom(start, &store);
    ASSERT_EQ(seen.resumed_at, point->time) << Describe(start);
    ExpectSameAsFromPowerOn(start, seen, "from the point at " + Describe(start));
  }
  EXPECT_EQ(scene_starts, driver::kSceneCount);
  EXPECT_GT(in_loops, 20u);  // the face, the flight, the rotozoomer
  EXPECT_EQ(store.size(), points.size()) << "the runs found every point they passed";
}

TEST(Resume, StoresOfEveryKindGiveTheRunFromPowerOn) {
  // With the sound of the run's rate, without sound (the runs listen from
  // the resampler's lead before the start), with the sound of another rate
  // (of no use to them); from scenes and from times inside them.
  struct Kind {
    const char* what;
    int sound_rate;
  } kinds[] = {{"sound", app::kSoundRate}, {"silent", 0}, {"44.1 kHz", 44100}};
  const app::StartPoint starts[] = {{0, "face"}, {0, "greetings"}, {0, "cube"},   {12.345, ""},
                                    {40.5, ""},  {66.6, ""},       {80.0501, ""}, {89.0, ""}};
  for (const Kind& kind : kinds) {
    app::ResumePoints store = Store();
    app::FillResumePoints(app::Options{}, store, kind.sound_rate);
    const std::size_t filled = store.size();
    for (const app::StartPoint& start : starts) {
      const Seen seen = RunFrom(start, &store);
      EXPECT_TRUE(seen.resumed_at) << kind.what << " " << Describe(start);
      ExpectSameAsFromPowerOn(start, seen, std::string(kind.what) + " store, " + Describe(start));
    }
    EXPECT_EQ(store.size(), filled) << kind.what;
  }
}

TEST(Resume, PointsOfRunsThatStartedFromOthersServeLaterRuns) {
  // A run cut short at 30 s leaves the points up to the terrain; a run to
  // a scene beyond them starts from the last, and those it passes serve the
  // next runs.
  app::ResumePoints store = Store();
  RunFrom({}, &store, true, 30.0);
  ASSERT_FALSE(store.SceneStart("flight"));
  const std::size_t early = store.size();
  const struct {
    app::StartPoint start;
    double resumed_at;  // at or before
  } runs[] = {{{0, "greetings"}, 26.8}, {{60.0, ""}, 59.9}, {{0, "rotozoomer"}, 61.452}};
  for (const auto& run : runs) {
    const Seen seen = RunFrom(run.start, &store);
    ASSERT_TRUE(seen.resumed_at) << Describe(run.start);
    EXPECT_LE(platform::ToSeconds(*seen.resumed_at), run.resumed_at) << Describe(run.start);
    ExpectSameAsFromPowerOn(run.start, seen, "after a cut run, " + Describe(run.start));
  }
  EXPECT_GT(store.size(), early + 20);
  // Frames alone, without the sound.
  const Seen frames = RunFrom({45.0, ""}, &store, false);
  EXPECT_GE(platform::ToSeconds(*frames.resumed_at), 44.0);
  EXPECT_TRUE(frames.sound.empty());
  ExpectReferenceFrames({45.0, ""}, frames, "frames alone from 45 s");
}

TEST(Resume, TheCardIsNotMixedBeforeTheLead) {
  // Until the resampler's lead before the start, the card's voices play on
  // unmixed: also on a machine made from a point saved while listening.
  app::ResumePoints store = Store();
  app::FillResumePoints(app::Options{}, store);
  for (app::ResumePoints* with : {static_cast<app::ResumePoints*>(nullptr), &store}) {
    class Probe final : public app::Host {
     public:
      app::Harness* harness = nullptr;
      std::vector<bool> listening;
      void OnScene(std::string_view, platform::Clocks) override {
        listening.push_back(harness->machine()->gf1()->listening());
      }
    } host;
    app::Options options;
    options.quiet = true;
    app::RunSettings settings;
    settings.start.seconds = 80.0;
    settings.resume_points = with;
    settings.stop_at = 80.5;
    app::Harness harness(options, host, settings);
    host.harness = &harness;
    harness.Run();
    ASSERT_EQ(host.listening.size(), 8u);  // title .. plasma
    for (bool l : host.listening) EXPECT_FALSE(l) << (with ? "with" : "without") << " a store";
  }
}

TEST(Resume, AStoreOfAnotherMachineIsLeftAlone) {
  app::Options slow;
  slow.fps = 35;
  app::ResumePoints store = Store();
  EXPECT_FALSE(store.Serves(app::MachineConfigFor(slow)));
  app::FillResumePoints(slow, store);
  EXPECT_EQ(store.size(), 0u);
}

}  // namespace
