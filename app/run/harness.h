// One run of the intro, the same for every host: the harness builds the
// machine, fast-forwards to the start point, pulls the card's sound, reports
// progress and handles Ctrl+C. A host only says what to do with a frame, a
// block of sound and a scene start, and how to pace.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/run/options.h"
#include "app/run/run.h"
#include "platform/frame.h"
#include "platform/machine.h"
#include "platform/resampler.h"

namespace app {

class ResumePoints;
struct AnnouncedScene;
struct ResumePoint;

// The rate of the sound every host of the intro hands on: the window's
// device, the recorder and the sound files.
inline constexpr int kSoundRate = 48000;

// Where the part of a run that a host sees begins: at power-on, at the first
// frame at or after a virtual time, or at the first frame of a scene. Before
// it the machine runs as fast as it can, the card's voices playing on
// unmixed (from a resume point, when the run has a store of them).
struct StartPoint {
  double seconds = 0;
  std::string scene;
  bool AtPowerOn() const { return scene.empty() && seconds <= 0; }
};
// The intro's length at the default frame budget (when its end is announced,
// from the scene table), for estimates only (the progress, a recording's
// size); a run's closing-screen tail comes on top.
constexpr double kIntroSeconds = driver::kRunSeconds;

// The start point a command line asks for (--seek, --start-at).
StartPoint StartPointFor(const Options& options);

class Host {
 public:
  virtual ~Host() = default;
  // What the host wants; a run that wants neither scans out no frame and
  // mixes no sound.
  virtual bool WantsFrames() const { return true; }
  virtual bool WantsSound() const { return true; }
  // The start point is reached at virtual time `t`: the first frame (when
  // frames are wanted) and the sound begin here.
  virtual void OnStart(platform::Clocks /*t*/) {}
  // The card's sound at the run's rate (RunSettings::sound_rate), 16-bit
  // stereo interleaved, continuing from the last block, up to virtual time
  // `until`. The sound up to a frame's time comes before the frame.
  virtual void OnSound(std::span<const std::int16_t> /*samples*/, platform::Clocks /*until*/) {}
  virtual void OnFrame(const platform::Frame& /*frame*/, platform::Clocks /*t*/) {}
  // A scene of the sequence begins (also before the start point).
  virtual void OnScene(std::string_view /*name*/, platform::Clocks /*t*/) {}
  // The intro has run to its end at `t`, after the start point: the sound
  // up to `t` has been handed over (the machine is still current). What
  // follows is the closing screen's tail, if the run holds one.
  virtual void OnIntroEnd(platform::Clocks /*t*/) {}
  // At the machine's pacing points after the start point: a real-time host
  // waits here for its clock, and may pull the sound sooner than the next
  // frame with Harness::PullSound.
  virtual void Pace(platform::Clocks /*now*/) {}
};

// Several hosts as one, each given what it wants, in order: one run writes
// a video and files together. A host's error (an exception) ends the run.
class HostGroup final : public Host {
 public:
  explicit HostGroup(std::vector<Host*> hosts);
  bool WantsFrames() const override;
  bool WantsSound() const override;
  void OnStart(platform::Clocks t) override;
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks until) override;
  void OnFrame(const platform::Frame& frame, platform::Clocks t) override;
  void OnScene(std::string_view name, platform::Clocks t) override;
  void OnIntroEnd(platform::Clocks t) override;
  void Pace(platform::Clocks now) override;

 private:
  std::vector<Host*> hosts_;
};

// The host's monotonic clock, in nanoseconds (CLOCK_MONOTONIC).
std::int64_t HostClockNs();

// A progress line on standard error, when it is a terminal: the virtual
// time and the frames written with the time left (kCount), or a bar
// (kBar).
enum class Progress { kNone, kCount, kBar };

struct RunSettings {
  StartPoint start;
  // The closing screen is held this long after the intro ends.
  double tail_seconds = 0;
  Progress progress = Progress::kNone;
  // After a complete run the sound goes on to the run's end, past the last
  // frame (a video ends with its last frame instead).
  bool sound_to_end = true;
  // The rate the card's sound is resampled to, once (the page's is its
  // audio device's).
  int sound_rate = kSoundRate;
  // Test hook: a stop requested at this virtual time, as Ctrl+C does.
  std::optional<double> stop_at;
  // Resume points (resume.h): the run starts from the latest one that
  // serves its start point, and adds to it the points it passes that it
  // lacks. Not used by a run on another machine configuration, nor by a
  // run from power-on (which only adds). The hosts see the same frames and
  // sound, and the same scenes (those before the point told at its start),
  // as without it.
  ResumePoints* resume_points = nullptr;
};

class Harness final : platform::Pacer {
 public:
  Harness(const Options& options, Host& host, RunSettings settings);
  ~Harness() override;
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  // Runs the intro on a new machine to its end, its early end or a stop.
  IntroResult Run();
  // The machine of the run in progress (null outside Run); for the thread
  // that runs it.
  platform::Machine* machine() { return machine_; }
  // Asks the run to stop, from any thread, also before its machine exists
  // or after it is gone (then it does nothing).
  void RequestStop(int exit_code);
  // Hands the host the card's sound up to `now` (after the start point).
  void PullSound(platform::Clocks now);
  // Frames scanned out for the host so far.
  std::uint64_t frames() const { return frames_; }
  // Whether the run reached its start point (a --seek past the intro's end
  // does not).
  bool started() const { return started_; }
  // The virtual time at which the last run ended.
  double end_seconds() const { return end_seconds_; }
  // The virtual time of the resume point the last run started from; none
  // from power-on.
  std::optional<platform::Clocks> resumed_at() const { return resumed_at_; }

 private:
  void Pace(platform::Clocks now) override;
  // The resume point of the store that the run starts from (null: power-on).
  // With the sound, `point_sound` says whether the run hears the point's.
  std::shared_ptr<const ResumePoint> PickResumePoint(const ResumePoints& store, bool sound,
                                                     bool& point_sound);
  // Before the start point: the listening and the frame sink begin in time.
  void FastForward(platform::Clocks now);
  // A scene announced at `t`: by the run itself, or (`live` false) before the
  // resume point it started from.
  void Scene(std::string_view name, platform::Clocks t, bool live);
  // The intro could go on from `t`, inside the current scene's frame loop.
  void OfferResumePoint(platform::Clocks t);
  void AddResumePoint(platform::Clocks t, bool in_frame_loop);
  void Arm();
  // The card is listened to from here on, before the start point: the
  // resampler then meets the first frame with the card's own sound behind
  // it, as in a run from power-on, and a start point's sound is the same,
  // sample for sample, as the run from power-on at the same times. Begins
  // shortly before a start time, or at the scene before a start scene.
  void Listen();
  // The card's sound up to `t` fills the resampler and is handed to no one.
  void DropSoundUntil(platform::Clocks t);
  void Begin(platform::Clocks t);
  void Frame(const platform::Frame& frame, platform::Clocks t);
  bool ProgressOnTerminal();
  // Draws the progress line (at most four times a second unless `force`:
  // then as the run's complete end).
  void ShowProgress(double seconds, bool force = false);
  void EndProgress(double seconds, bool complete);

  std::mutex stop_mutex_;
  std::optional<int> stop_code_;
  const Options& options_;
  Host& host_;
  RunSettings settings_;
  platform::Machine* machine_ = nullptr;
  bool armed_ = false;    // the frame sink is set
  bool reached_ = false;  // the start point has passed; the next frame starts
  bool started_ = false;
  bool stop_sent_ = false;
  bool listening_ = false;  // the card's sound is mixed (before the start point)
  std::uint64_t frames_ = 0;
  std::unique_ptr<platform::CardSound> sound_;  // the card resampled to kSoundRate
  std::vector<std::int16_t> samples_;
  // The listening begins at the scene before a start scene (listen_at_), or
  // at a moment the resume points tell (listen_from_).
  std::string_view listen_at_;
  std::optional<platform::Clocks> listen_from_;
  // Resume points: the store the run uses, the scenes announced so far, the
  // last resume point passed (a scene's start or a frame), the point the
  // run started from.
  ResumePoints* store_ = nullptr;
  std::vector<AnnouncedScene> scenes_;
  std::optional<platform::Clocks> last_point_;
  std::optional<platform::Clocks> resumed_at_;
  double start_seconds_ = 0;
  std::int64_t last_progress_ns_ = 0, start_ns_ = 0;
  bool progress_shown_ = false;
  std::optional<bool> terminal_;  // standard error is a terminal
  static constexpr int kBarMarks = 30;
  double end_seconds_ = 0;
};

}  // namespace app
