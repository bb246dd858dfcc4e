// The viewer's core without a display: the frame pick, the same-picture
// test, the sound queue's length, the scene steps, the overlay's lines and
// the runs replayed for seeks.
#include "app/viewer/viewer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vga.h"

namespace app {
namespace {

using platform::Clocks;
using platform::FromSeconds;

platform::Frame Picture(std::uint8_t colour) {
  platform::Frame f;
  f.width = 4;
  f.height = 2;
  f.pixels.assign(8, colour);
  return f;
}

TEST(FrameQueue, PicksTheNewestFrameDueAndCountsLostPictures) {
  FrameQueue q;
  std::uint64_t missed = 0;
  // Run 1: pictures A, A (the same), B, C at 0.1 s steps.
  const bool changed[] = {true, false, true, true};
  for (int i = 0; i < 4; ++i) q.Push({FromSeconds(0.1 * i), Picture(1), changed[i], 1});

  // A new run's first frame is shown at once, whatever its time.
  auto first = q.Pick(0, /*shown_run=*/0, missed);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at, 0);
  // Nothing more is due before 0.1 s.
  EXPECT_FALSE(q.Pick(FromSeconds(0.05), 1, missed));
  EXPECT_EQ(q.NextAt(), FromSeconds(0.1));
  // At 0.35 s three are due: the newest is shown; B, a new picture followed
  // by another new one, is lost; the repeated A is not counted.
  auto pick = q.Pick(FromSeconds(0.35), 1, missed);
  ASSERT_TRUE(pick);
  EXPECT_EQ(pick->at, FromSeconds(0.3));
  EXPECT_EQ(missed, 1u);
  EXPECT_TRUE(q.empty());
  EXPECT_FALSE(q.NextAt());

  // The queue keeps its newest frames only.
  for (std::size_t i = 0; i < FrameQueue::kMaxFrames + 5; ++i)
    q.Push({Clocks(i), Picture(2), true, 2});
  auto oldest = q.Pick(0, 1, missed);
  ASSERT_TRUE(oldest);
  EXPECT_EQ(oldest->at, Clocks(5));
}

TEST(PictureChanges, TellsANewPictureFromARepeat) {
  PictureChanges changes;
  platform::Frame a = Picture(1), b = Picture(1);
  EXPECT_TRUE(changes.Changed(a));
  EXPECT_FALSE(changes.Changed(b));
  b.rgb[1] = 0x123456;  // the same pixels in another colour
  EXPECT_TRUE(changes.Changed(b));
  b.height = 1;
  b.pixels.resize(4);
  EXPECT_TRUE(changes.Changed(b));
  EXPECT_TRUE(SamePicture(a, Picture(1)));
  EXPECT_FALSE(SamePicture(a, b));
}

TEST(SoundQueueLength, GrowsAfterUnderrunsAndShrinksWhenCalm) {
  SoundQueueLength q(0.030, 0.150, 48000);
  EXPECT_EQ(q.frames(), 1440);
  q.Underrun(1.0);
  EXPECT_EQ(q.frames(), 2160);  // half as long again
  for (int i = 0; i < 10; ++i) q.Underrun(1.0);
  EXPECT_EQ(q.frames(), 7200);  // at most the longest
  q.Tick(5.0);
  EXPECT_EQ(q.frames(), 7200);  // not calm yet
  q.Tick(11.5);
  EXPECT_EQ(q.frames(), 7200 - 240);  // 5 ms shorter
  q.Tick(12.0);
  EXPECT_EQ(q.frames(), 7200 - 240);  // a step every 2 s
  for (double t = 14; t < 200; t += 2.5) q.Tick(t);
  EXPECT_EQ(q.frames(), 1440);  // never below the shortest
}

TEST(SoundQueueLength, GrowsToHoldTheStallsOfTheMachine) {
  SoundQueueLength q(0.030, 0.500, 48000);
  q.Stall(1.0, 0.020);  // held by 30 ms
  EXPECT_EQ(q.frames(), 1440);
  q.Stall(1.0, 0.200);
  EXPECT_EQ(q.frames(), 12000);  // 200 ms and a quarter
  q.Stall(2.0, 0.100);
  EXPECT_EQ(q.frames(), 12000);  // never shorter for a shorter stall
  q.Stall(3.0, 2.0);
  EXPECT_EQ(q.frames(), 24000);  // at most the longest
  q.Tick(12.5);
  EXPECT_EQ(q.frames(), 24000);  // calm counts from the last stall
  q.Tick(13.5);
  EXPECT_EQ(q.frames(), 24000 - 240);
}

TEST(Volume, StepsAndGain) {
  EXPECT_EQ(StepVolume(100, 1), 100);
  EXPECT_EQ(StepVolume(3, -1), 0);
  EXPECT_EQ(StepVolume(50, 1), 55);
  EXPECT_DOUBLE_EQ(VolumeGain(50, false), 0.125);
  EXPECT_EQ(VolumeGain(100, true), 0);
}

TEST(SceneStep, FollowsTheTableAndTheTwoSecondRule) {
  // A run's scenes as announced: title at 0 s, credits at 3 s, face at 8 s.
  std::vector<SceneStart> scenes = {
      {"title", 0}, {"credits", FromSeconds(3)}, {"face", FromSeconds(8)}};
  struct Case {
    double shown;
    int step;
    std::optional<std::string> to;  // a scene, "" for the start, none for no seek
  } cases[] = {
      {1.0, 1, "credits"},  {4.0, 1, "face"},   {20.0, 1, "terrain"},  // the table's next
      {6.0, -1, "credits"}, {4.0, -1, "title"},  // back to the start, or the one before
      {1.0, -1, ""},                             // the first scene just begun: the start
  };
  for (const Case& c : cases) {
    std::optional<StartPoint> to = SceneStep(scenes, FromSeconds(c.shown), c.step);
    ASSERT_TRUE(to) << c.shown << " " << c.step;
    EXPECT_EQ(to->scene, *c.to) << c.shown << " " << c.step;
    EXPECT_EQ(to->seconds, 0);
  }
  // Before any scene: Page Down goes to the first, Page Up to the start.
  EXPECT_EQ(SceneStep({}, 0, 1)->scene, "title");
  EXPECT_TRUE(SceneStep({}, 0, -1)->AtPowerOn());
  // After the last scene there is no next one.
  std::vector<SceneStart> last = {{"end", FromSeconds(90)}};
  EXPECT_FALSE(SceneStep(last, FromSeconds(91), 1));
  EXPECT_EQ(SceneAt(last, FromSeconds(91)), std::size(kSceneNames) - 1);

  EXPECT_EQ(SeekBy(FromSeconds(3), -5).seconds, 0);
  EXPECT_NEAR(SeekBy(FromSeconds(3), 5).seconds, 8, 1e-6);
}

TEST(FrameSteps, ForwardShowsTheNextFrameQueuedOrMade) {
  FrameQueue q;
  FrameSteps steps;
  std::uint64_t missed = 0;
  // Paused where the sound stopped, the frame due then is shown.
  q.Push({-FromSeconds(0.2), Picture(9), true, 1});
  q.Push({-FromSeconds(0.1), Picture(8), true, 1});
  auto due = steps.Pick(q, -FromSeconds(0.2), /*paused=*/false, /*shown_run=*/0, 0, missed);
  ASSERT_TRUE(due);
  EXPECT_EQ(steps.Pick(q, -FromSeconds(0.1), true, 1, due->at, missed)->at, -FromSeconds(0.1));
  // A seek's first frame, paused: frames long due are not shown after it.
  q.Clear();
  for (int i = 0; i < 3; ++i) q.Push({FromSeconds(0.1 * i), Picture(std::uint8_t(i)), true, 2});
  auto first = steps.Pick(q, 0, true, 1, 0, missed);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->at, 0);
  EXPECT_FALSE(steps.Pick(q, FromSeconds(1), true, 2, first->at, missed));
  // Two steps: the frame after the next one.
  steps.Forward();
  steps.Forward();
  auto two = steps.Pick(q, 0, true, 2, first->at, missed);
  ASSERT_TRUE(two);
  EXPECT_EQ(two->at, FromSeconds(0.2));
  // A third: none is queued, so the paused run makes one, shown when it comes.
  steps.Forward();
  EXPECT_FALSE(steps.Pick(q, 0, true, 2, two->at, missed));
  EXPECT_EQ(steps.frames_wanted(), 1);
  q.Push({FromSeconds(0.3), Picture(3), true, 2});
  auto three = steps.Pick(q, 0, true, 2, two->at, missed);
  ASSERT_TRUE(three);
  EXPECT_EQ(three->at, FromSeconds(0.3));
  EXPECT_EQ(steps.frames_wanted(), 0);
  EXPECT_EQ(missed, 0u);
  // The sound stopped at the first frame: play resumes after a replay to
  // the frame shown, whose first frame brings sound and picture together.
  auto resume = steps.Resume(three->at);
  ASSERT_TRUE(resume);
  EXPECT_EQ(FromSeconds(resume->seconds), three->at);
  q.Push({three->at, Picture(3), true, 3});
  EXPECT_TRUE(steps.Pick(q, 0, true, 2, three->at, missed));
  EXPECT_FALSE(steps.Resume(three->at));
}

TEST(FrameSteps, BackGoesOneRetraceEarlier) {
  using platform::Vga;
  FrameSteps steps;
  EXPECT_FALSE(steps.Back(Vga::RetraceStart(0)));  // nothing before the first frame
  for (std::int64_t k : {1, 2, 1000, 6000}) {
    auto to = steps.Back(Vga::RetraceStart(k));
    ASSERT_TRUE(to);
    // A start point takes the first frame at or after its time.
    EXPECT_GT(to->seconds, platform::ToSeconds(Vga::RetraceStart(k - 2))) << k;
    EXPECT_LE(to->seconds, platform::ToSeconds(Vga::RetraceStart(k - 1))) << k;
    // A second step before the replay's frame is there: one more retrace.
    auto again = steps.Back(Vga::RetraceStart(k));
    if (k == 1) {
      EXPECT_FALSE(again);
    } else {
      ASSERT_TRUE(again);
      EXPECT_LE(again->seconds, platform::ToSeconds(Vga::RetraceStart(k - 2))) << k;
      EXPECT_GT(again->seconds, platform::ToSeconds(Vga::RetraceStart(k - 3))) << k;
    }
    // The replay's first frame ends the step.
    FrameQueue q;
    std::uint64_t missed = 0;
    q.Push({Vga::RetraceStart(k - 1), Picture(1), true, 7});
    EXPECT_TRUE(steps.Pick(q, 0, true, 6, Vga::RetraceStart(k), missed));
  }
}

// A host that records the times of a run's first frames, then quits.
class FrameTimesHost : public Host {
 public:
  FrameTimesHost(Replays& replays, std::vector<Clocks>& times, std::size_t n)
      : replays_(replays), times_(times), n_(n) {}
  bool WantsSound() const override { return false; }
  void OnFrame(const platform::Frame&, Clocks t) override {
    times_.push_back(t);
    if (times_.size() == n_) replays_.Quit();
  }

 private:
  Replays& replays_;
  std::vector<Clocks>& times_;
  std::size_t n_;
};

std::vector<Clocks> FirstFrames(StartPoint from, std::size_t n) {
  Replays replays;
  std::vector<Clocks> times;
  RunSettings settings;
  settings.start = from;
  replays.Play(Options{}, settings,
               [&](std::uint64_t) { return std::make_unique<FrameTimesHost>(replays, times, n); });
  return times;
}

TEST(FrameSteps, ReplaysReachTheFrameBeforeAndTheOneShown) {
  // Frames of a run from 30 s; a step back from the third replays to the
  // second, and a resume from the third starts at the third.
  std::vector<Clocks> run = FirstFrames(StartPoint{30.0, ""}, 3);
  ASSERT_EQ(run.size(), 3u);
  FrameSteps steps;
  std::optional<StartPoint> back = steps.Back(run[2]);
  ASSERT_TRUE(back);
  EXPECT_EQ(FirstFrames(*back, 1), std::vector<Clocks>{run[1]});
  FrameQueue q;
  std::uint64_t missed = 0;
  q.Push({run[1], Picture(1), true, 1});
  q.Push({run[2], Picture(2), true, 1});
  steps.Forward();
  ASSERT_TRUE(steps.Pick(q, 0, true, 1, run[1], missed));
  std::optional<StartPoint> resume = steps.Resume(run[2]);
  ASSERT_TRUE(resume);
  EXPECT_EQ(FirstFrames(*resume, 1), std::vector<Clocks>{run[2]});
}

TEST(Overlay, LinesOfTheFigures) {
  OverlayFigures f;
  f.seconds = 12.3456;
  f.scene = "face";
  f.paused = true;
  f.shown = 700;
  f.missed = 2;
  f.sound = true;
  f.queued_ms = 31;
  f.target_ms = 45;
  f.underruns = 1;
  f.volume = 55;
  f.muted = true;
  EXPECT_EQ(OverlayLines(f), (std::vector<std::string>{
                                 "  12.346 s  face  (paused)", "frames 700 shown, 2 missed",
                                 "sound queue  31 ms (45 ms), 1 underruns", "volume 55% (muted)"}));
  OverlayFigures silent;
  EXPECT_EQ(
      OverlayLines(silent),
      (std::vector<std::string>{"   0.000 s  start", "frames 0 shown, 0 missed", "no sound"}));
}

// A host that records its run's first frame time and asks for a seek at
// its first frame, once.
class SeekingHost : public Host {
 public:
  SeekingHost(Replays& replays, std::uint64_t run,
              std::vector<std::pair<std::uint64_t, double>>& log, bool seek)
      : replays_(replays), run_(run), log_(log), seek_(seek) {}
  bool WantsSound() const override { return false; }
  void OnFrame(const platform::Frame&, Clocks t) override {
    if (logged_) return;
    logged_ = true;
    log_.push_back({run_, platform::ToSeconds(t)});
    if (seek_) {
      StartPoint to;
      to.scene = "cube";
      replays_.Seek(to);
    }
  }

 private:
  Replays& replays_;
  std::uint64_t run_;
  std::vector<std::pair<std::uint64_t, double>>& log_;
  bool seek_, logged_ = false;
};

TEST(Replays, ASeekReplaysFromPowerOnToItsTarget) {
  Replays replays;
  Options options;
  RunSettings settings;
  settings.start.seconds = 60;
  std::vector<std::pair<std::uint64_t, double>> log;
  int runs = 0;
  IntroResult result = replays.Play(options, settings, [&](std::uint64_t run) {
    return std::make_unique<SeekingHost>(replays, run, log, runs++ == 0);
  });
  EXPECT_TRUE(result.complete);
  // Two runs, each a number of its own: the first from 60 s, the second
  // (the seek's) from the cube's first frame.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].first, log[1].first);
  EXPECT_EQ(log[1].first, replays.run());
  EXPECT_GE(log[0].second, 60);
  EXPECT_LT(log[0].second, 60.1);
  EXPECT_NEAR(log[1].second, 86.06, 0.05);
  EXPECT_EQ(replays.harness(), nullptr);

  // Quit before a play: its run stops at once and no other follows.
  Replays quit;
  quit.Quit();
  int made = 0;
  IntroResult stopped = quit.Play(options, settings, [&](std::uint64_t run) {
    ++made;
    return std::make_unique<SeekingHost>(quit, run, log, false);
  });
  EXPECT_TRUE(stopped.stopped);
  EXPECT_EQ(made, 1);
}

}  // namespace
}  // namespace app
