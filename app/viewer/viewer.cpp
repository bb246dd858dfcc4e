#include "app/viewer/viewer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/vga.h"

namespace app {

bool SamePicture(const platform::Frame& a, const platform::Frame& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels && a.rgb == b.rgb;
}

bool PictureChanges::Changed(const platform::Frame& f) {
  if (have_last_ && SamePicture(f, last_)) return false;
  last_.width = f.width;
  last_.height = f.height;
  last_.pixels = f.pixels;
  last_.rgb = f.rgb;
  have_last_ = true;
  return true;
}

void FrameQueue::Push(TimedFrame frame) {
  if (frames_.size() >= max_frames_) frames_.pop_front();
  frames_.push_back(std::move(frame));
}

std::optional<TimedFrame> FrameQueue::Pick(platform::Clocks due, std::uint64_t shown_run,
                                           std::uint64_t& missed) {
  std::optional<TimedFrame> pick;
  while (!frames_.empty()) {
    bool first_of_run = frames_.front().run != shown_run && !pick;
    if (!first_of_run && frames_.front().at > due) break;
    // Left out: its picture is lost when it was new and the next one
    // differs from it.
    if (pick && pick->changed && frames_.front().changed) ++missed;
    pick = std::move(frames_.front());
    frames_.pop_front();
    if (first_of_run) break;
  }
  return pick;
}

std::optional<platform::Clocks> FrameQueue::NextAt() const {
  if (frames_.empty()) return std::nullopt;
  return frames_.front().at;
}

std::optional<TimedFrame> FrameQueue::PickAfter(platform::Clocks after, std::uint64_t shown_run) {
  while (!frames_.empty()) {
    TimedFrame f = std::move(frames_.front());
    frames_.pop_front();
    if (f.run != shown_run || f.at > after) return f;
  }
  return std::nullopt;
}

SoundQueueLength::SoundQueueLength(double shortest, double longest, int rate)
    : shortest_(int(shortest * rate)),
      longest_(int(longest * rate)),
      step_(int(kShrinkStep * rate)),
      rate_(rate),
      frames_(shortest_) {}

void SoundQueueLength::Underrun(double now) {
  last_underrun_ = last_shrink_ = now;
  frames_ = std::min(longest_, int(frames_ * kGrowth));
}

void SoundQueueLength::Stall(double now, double seconds) {
  const int need = int(seconds * rate_);
  if (need < frames_ * 3 / 4) return;
  last_underrun_ = last_shrink_ = now;
  frames_ = std::clamp(need + need / 4, frames_, longest_);
}

void SoundQueueLength::Tick(double now) {
  if (frames_ > shortest_ && now - last_underrun_ > kCalmBeforeShrinking &&
      now - last_shrink_ > kShrinkEvery) {
    last_shrink_ = now;
    frames_ = std::max(shortest_, frames_ - step_);
  }
}

double VolumeGain(int volume, bool muted) { return muted ? 0 : std::pow(volume / 100.0, 3); }

int StepVolume(int volume, int step) {
  constexpr int kVolumeStep = 5;
  return std::clamp(volume + step * kVolumeStep, 0, 100);
}

std::size_t SceneAt(std::span<const SceneStart> scenes, platform::Clocks t,
                    platform::Clocks* start) {
  std::size_t index = std::size(kSceneNames);
  for (const SceneStart& s : scenes) {
    if (s.at > t) break;
    for (std::size_t i = 0; i < std::size(kSceneNames); ++i) {
      if (s.name == kSceneNames[i]) {
        index = i;
        if (start) *start = s.at;
      }
    }
  }
  return index;
}

InspectorFigures FiguresAt(const Inspection& inspection, platform::Clocks at,
                           std::span<const SceneStart> scenes) {
  InspectorFigures f;
  f.at = at;
  f.inspection = inspection;
  std::size_t scene = SceneAt(scenes, at, &f.scene_start);
  if (scene < std::size(kSceneNames)) f.scene = kSceneNames[scene];
  return f;
}

std::optional<StartPoint> SceneStep(std::span<const SceneStart> scenes, platform::Clocks shown,
                                    int step) {
  // Page Up within this long of a scene's start goes to the scene before.
  constexpr double kJustStartedSeconds = 2.0;
  platform::Clocks start = 0;
  std::size_t scene = SceneAt(scenes, shown, &start);
  bool known = scene < std::size(kSceneNames);
  StartPoint to;
  if (step > 0) {
    std::size_t next = known ? scene + 1 : 0;
    if (next >= std::size(kSceneNames)) return std::nullopt;
    to.scene = kSceneNames[next];
  } else if (known) {
    if (platform::ToSeconds(shown - start) >= kJustStartedSeconds) {
      to.scene = kSceneNames[scene];
    } else if (scene > 0) {
      to.scene = kSceneNames[scene - 1];
    }
  }
  return to;
}

StartPoint SeekBy(platform::Clocks shown, double seconds) {
  StartPoint to;
  to.seconds = std::max(0.0, platform::ToSeconds(shown) + seconds);
  return to;
}

// The VGA's retrace period in clocks.
constexpr double kFramePeriodClocks =
    double(platform::Vga::kFramePeriodNum) / double(platform::Vga::kFramePeriodDen);

std::optional<StartPoint> FrameSteps::Back(platform::Clocks shown) {
  const platform::Clocks from = back_to_.value_or(shown);
  forward_ = 0;
  if (double(from) < kFramePeriodClocks) return std::nullopt;  // the first retrace's
  back_to_ = from - platform::Clocks(std::llround(kFramePeriodClocks));
  // The first frame at or after a retrace and a half before: the frame one
  // retrace before, whatever the rounding of the times to whole clocks. A
  // start at 0 is power-on, whose first frame is the first retrace's.
  StartPoint to;
  to.seconds =
      std::max(0.0, platform::ToSeconds(from) - 1.5 * kFramePeriodClocks / platform::kPitHz);
  return to;
}

std::optional<TimedFrame> FrameSteps::Pick(FrameQueue& frames, platform::Clocks due, bool paused,
                                           std::uint64_t shown_run, platform::Clocks shown,
                                           std::uint64_t& missed) {
  if (!paused) held_ = false;
  std::optional<TimedFrame> pick;
  while (forward_ > 0) {
    std::optional<TimedFrame> next = frames.PickAfter(shown, shown_run);
    if (!next) break;
    --forward_;
    held_ = true;
    NewFrame(*next, shown_run);
    shown = next->at;
    shown_run = next->run;
    pick = std::move(next);
  }
  if (pick) return pick;
  // Held on a step's or a seek's frame, only another seek's first frame
  // comes; paused otherwise, the frame due when the sound stopped.
  pick = frames.Pick(held_ ? std::numeric_limits<platform::Clocks>::min() : due, shown_run, missed);
  if (pick && pick->run != shown_run) {
    held_ = paused;
    NewFrame(*pick, shown_run);
  }
  return pick;
}

void FrameSteps::NewFrame(const TimedFrame& f, std::uint64_t shown_run) {
  if (f.run == shown_run) {
    ahead_ = true;  // a step on: the sound stays where it stopped
  } else {
    // A replay's first frame: its sound starts there.
    ahead_ = false;
    back_to_.reset();
  }
}

std::optional<StartPoint> FrameSteps::Resume(platform::Clocks shown) {
  forward_ = 0;
  if (!ahead_) return std::nullopt;
  StartPoint to;
  to.seconds = platform::ToSeconds(shown);
  return to;
}

std::uint64_t Replays::run() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return run_;
}

void Replays::Seek(StartPoint to) {
  std::lock_guard<std::mutex> lock(mutex_);
  seek_ = std::move(to);
  ++run_;  // what the stopping run still makes is not shown
  if (harness_) harness_->RequestStop(0);
}

void Replays::Quit() {
  std::lock_guard<std::mutex> lock(mutex_);
  quit_ = true;
  if (harness_) harness_->RequestStop(0);
}

bool Replays::quitting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return quit_;
}

IntroResult Replays::Play(const Options& options, RunSettings settings, const MakeHost& make_host) {
  {
    // A seek asked for before this play is its start, not a replay after
    // it; the play's first run is a new one, its first frame shown at once.
    std::lock_guard<std::mutex> lock(mutex_);
    seek_.reset();
    ++run_;
  }
  for (;;) {
    std::uint64_t run;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      run = run_;
    }
    std::unique_ptr<Host> host = make_host(run);
    Harness harness(options, *host, settings);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      harness_ = &harness;
      // A seek or a quit while the run was being made.
      if (quit_ || run_ != run) harness.RequestStop(0);
    }
    IntroResult result = harness.Run();
    std::lock_guard<std::mutex> lock(mutex_);
    harness_ = nullptr;
    if (seek_ && !quit_) {
      settings.start = *seek_;
      seek_.reset();
      continue;
    }
    return result;
  }
}

std::vector<std::string> OverlayLines(const OverlayFigures& f) {
  std::vector<std::string> lines;
  char line[96];
  std::snprintf(line, sizeof line, "%8.3f s  %.*s%s", f.seconds,
                f.scene.empty() ? 5 : int(f.scene.size()),
                f.scene.empty() ? "start" : f.scene.data(),
                f.paused  ? "  (paused)"
                : f.ended ? "  (ended)"
                          : "");
  lines.push_back(line);
  std::snprintf(line, sizeof line, "frames %llu shown, %llu missed", (unsigned long long)f.shown,
                (unsigned long long)f.missed);
  lines.push_back(line);
  if (!f.sound) {
    lines.push_back("no sound");
    return lines;
  }
  std::snprintf(line, sizeof line, "sound queue %3d ms (%d ms), %llu underruns", f.queued_ms,
                f.target_ms, (unsigned long long)f.underruns);
  lines.push_back(line);
  std::snprintf(line, sizeof line, "volume %d%%%s", f.volume, f.muted ? " (muted)" : "");
  lines.push_back(line);
  return lines;
}

}  // namespace app
