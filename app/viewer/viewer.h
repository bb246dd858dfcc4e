// What a viewer of the intro does, the same in the window and in the page:
// the queue of frames and the pick of the one to show, the same-picture
// test, the length of the sound queue, the runs replayed for every seek,
// the scene keys' steps, the frame steps and the overlay's figures. The
// window and the page add only their screen, their sound device and their
// keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/harness.h"
#include "app/run/options.h"
#include "app/viewer/inspector.h"
#include "platform/clock.h"
#include "platform/frame.h"

namespace app {

// --- Frames -------------------------------------------------------------------

// Whether two frames show the same picture (size, pixels and colours).
bool SamePicture(const platform::Frame& a, const platform::Frame& b);

// One frame of a run, at its virtual time.
struct TimedFrame {
  platform::Clocks at = 0;
  platform::Frame frame;
  bool changed = true;  // another picture than the frame before it
  std::uint64_t run = 0;
  Inspection inspection{};  // the machine when the frame was made, for the inspector
};

// Tells, frame by frame, whether a run's picture changed.
class PictureChanges {
 public:
  bool Changed(const platform::Frame& frame);

 private:
  platform::Frame last_;
  bool have_last_ = false;
};

// The frames made ahead of the picture, oldest first; not thread-safe (the
// window keeps it under its lock).
class FrameQueue {
 public:
  // By default more than 250 ms of frames (the page's longest sound queue);
  // a viewer whose sound queue may be longer keeps more.
  static constexpr std::size_t kMaxFrames = 24;
  explicit FrameQueue(std::size_t max_frames = kMaxFrames) : max_frames_(max_frames) {}

  // A new frame; the oldest goes when the queue is full.
  void Push(TimedFrame frame);
  // The frame to show at virtual time `due`: the newest one due, or a new
  // run's first frame at once (a run other than `shown_run`). Each frame
  // left out that was a new picture followed by another new one counts in
  // `missed`.
  std::optional<TimedFrame> Pick(platform::Clocks due, std::uint64_t shown_run,
                                 std::uint64_t& missed);
  // The time of the next frame queued.
  std::optional<platform::Clocks> NextAt() const;
  // The frame after virtual time `after` (or a new run's first frame): the
  // frames before it go. None when it is not queued yet.
  std::optional<TimedFrame> PickAfter(platform::Clocks after, std::uint64_t shown_run);
  bool empty() const { return frames_.empty(); }
  void Clear() { frames_.clear(); }

 private:
  std::deque<TimedFrame> frames_;
  std::size_t max_frames_;
};

// --- Sound --------------------------------------------------------------------

// How much sound a viewer queues ahead of its device: its shortest length
// while the machine keeps up, half as much again after each underrun, as
// long as the stalls of the machine's thread need, up to its longest, and a
// step shorter every two seconds after ten calm ones.
class SoundQueueLength {
 public:
  static constexpr double kGrowth = 1.5;
  static constexpr double kCalmBeforeShrinking = 10.0;  // seconds without an underrun
  static constexpr double kShrinkEvery = 2.0, kShrinkStep = 0.005;

  // Lengths in seconds, at `rate` sound frames a second.
  SoundQueueLength(double shortest, double longest, int rate);
  // An underrun at host time `now` (seconds).
  void Underrun(double now);
  // At host time `now` the queue went `seconds` without being filled (the
  // machine's thread was not run): it grows to hold that and a quarter as
  // much again, up to its longest, and counts as an underrun for the calm.
  // A stall the queue held comfortably (under 3/4 of its length) is no news.
  void Stall(double now, double seconds);
  // At host time `now`: a calm queue shortens.
  void Tick(double now);
  // The queue's length in sound frames.
  int frames() const { return frames_; }
  int rate() const { return rate_; }

 private:
  int shortest_, longest_, step_, rate_;
  int frames_;
  double last_underrun_ = 0, last_shrink_ = 0;
};

// The loudness of a volume from 0 to 100: the amplitude goes with its cube.
double VolumeGain(int volume, bool muted);
// A volume key's step (+1 or -1): 5 up or down, within 0 to 100.
int StepVolume(int volume, int step);

// --- Runs, seeks and scenes ---------------------------------------------------

// A scene's start in the run shown.
struct SceneStart {
  std::string name;
  platform::Clocks at = 0;
};

// The scene of the table shown at `t`: its index in kSceneNames (the
// table's size before the first scene), its start in `start`.
std::size_t SceneAt(std::span<const SceneStart> scenes, platform::Clocks t,
                    platform::Clocks* start = nullptr);
// What the inspector shows for the frame at `at` with its snapshot: the
// snapshot and the scene of the table at that time.
InspectorFigures FiguresAt(const Inspection& inspection, platform::Clocks at,
                           std::span<const SceneStart> scenes);
// Page Down (`step` 1): the next scene of the table; Page Up (-1): back to
// the start of the scene shown, or to the scene before when it began less
// than two seconds ago. Nothing after the last scene.
std::optional<StartPoint> SceneStep(std::span<const SceneStart> scenes, platform::Clocks shown,
                                    int step);
// Left and Right: `seconds` back or forward of the time shown, from 0 on.
StartPoint SeekBy(platform::Clocks shown, double seconds);
inline constexpr double kSeekStepSeconds = 5.0;
// Shift+Left and Shift+Right: one second back or forward.
inline constexpr double kSecondStepSeconds = 1.0;

// --- Frame steps --------------------------------------------------------------

// The steps of `.` and `,` while paused, the same in the window and the
// page. A step forward shows the frame after the one shown: one the run has
// already queued, or the next it makes (the paused run makes frames while
// `frames_wanted()`). A step back replays the run from power-on to the
// frame before (one retrace earlier: the VGA scans out a frame at every
// retrace). The sound stays silent; forward steps take the picture away
// from where the sound stopped, so before it plays on the run is replayed
// to the frame shown (`Resume`), and play goes on once that replay's first
// frame is shown.
class FrameSteps {
 public:
  // `.`: one frame forward from the frame shown.
  void Forward() { ++forward_; }
  // `,`: the replay to the frame before the one shown at `shown` (or before
  // the one a step back on its way goes to); none from the first frame.
  std::optional<StartPoint> Back(platform::Clocks shown);
  // The frame to show now, instead of FrameQueue::Pick: the frame a step
  // forward goes to, once queued; paused on a step's or a seek's frame,
  // only a new run's first frame; otherwise the newest frame due (paused,
  // `due` is where the sound stopped).
  std::optional<TimedFrame> Pick(FrameQueue& frames, platform::Clocks due, bool paused,
                                 std::uint64_t shown_run, platform::Clocks shown,
                                 std::uint64_t& missed);
  // Frames the paused run is still to make for the steps forward asked for.
  int frames_wanted() const { return forward_; }
  // Play resumes from the frame shown at `shown`: the replay to it when
  // steps took the picture away from the sound (then play resumes once its
  // first frame is shown), none when the sound is where the picture is.
  std::optional<StartPoint> Resume(platform::Clocks shown);

 private:
  // The step or replay that brought frame `f` (shown after `shown_run`'s).
  void NewFrame(const TimedFrame& f, std::uint64_t shown_run);

  int forward_ = 0;                          // steps forward still to show
  bool ahead_ = false;                       // the picture was stepped away from the sound
  bool held_ = false;                        // paused on a step's or a seek's frame
  std::optional<platform::Clocks> back_to_;  // a step back's frame, until its replay shows
};

// The runs of a viewer: the first from a start point, then one from
// power-on to the target of every seek (the run is deterministic, so a
// replay to the target is the same machine there). Seek and Quit may come
// from any thread; Play runs on the emulation's.
class Replays {
 public:
  // Makes the host of run `run`, at its start.
  using MakeHost = std::function<std::unique_ptr<Host>(std::uint64_t run)>;

  // The run whose frames and sound are current: each seek starts another.
  std::uint64_t run() const;
  // The run in progress stops; the next starts at `to`.
  void Seek(StartPoint to);
  // The run in progress stops and none follows.
  void Quit();
  bool quitting() const;
  // Runs from `settings.start`, and again for every seek, until a run
  // ends by itself or Quit; each run has a number of its own. Returns the
  // last run's result.
  IntroResult Play(const Options& options, RunSettings settings, const MakeHost& make_host);
  // The harness of the run in progress, for its host (on Play's thread).
  Harness* harness() { return harness_; }

 private:
  mutable std::mutex mutex_;
  Harness* harness_ = nullptr;
  std::uint64_t run_ = 0;
  std::optional<StartPoint> seek_;
  bool quit_ = false;
};

// --- The overlay --------------------------------------------------------------

struct OverlayFigures {
  double seconds = 0;      // the frame shown
  std::string_view scene;  // its scene, empty before the first
  bool paused = false, ended = false;
  std::uint64_t shown = 0, missed = 0;
  bool sound = false;
  int queued_ms = 0, target_ms = 0;
  std::uint64_t underruns = 0;
  int volume = 100;
  bool muted = false;
};
// The overlay's lines: time and scene, frames, the sound queue, the volume.
std::vector<std::string> OverlayLines(const OverlayFigures& figures);

}  // namespace app
