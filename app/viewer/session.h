// The viewer's session: the player around the intro, the same in the window
// and in the page. It is a state machine of playing, paused, stepping,
// seeking, scrubbing, playing backwards, at the end (the closing screen),
// kept open and looping; it takes commands (every key, a drag of the bar, the media keys)
// from the host's event thread and runs the intro on the emulation's (the
// page's one thread yields at the host's waits), and says what to show and
// what the sound does. It has no display and no sound device: a host turns
// its events into commands, shows the frames it picks and follows its sound
// calls.
//
// Seeks: a seek starts a run at its target (from the nearest resume point
// at or before it when a store is given). Seeks that arrive while one is
// under way merge into one target, started as soon as the one under way
// has made its first frame, so a held key or a drag never builds a
// backlog and the picture keeps following.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/run/harness.h"
#include "app/run/options.h"
#include "app/viewer/viewer.h"
#include "platform/clock.h"

namespace app {

class ResumePoints;

// What a viewer's keys, bar and media keys ask of the session.
enum class ViewerCommand {
  kTogglePause,    // Space, P, a click on the picture, the play button
  kPlay,           // the media key
  kPause,          // the media key
  kStepForward,    // .: one frame on (pauses first)
  kStepBack,       // ,: one frame back (pauses first)
  kBack,           // Left: 5 s back
  kForward,        // Right: 5 s on
  kSecondBack,     // Shift+Left: 1 s back
  kSecondForward,  // Shift+Right: 1 s on
  kPreviousScene,  // Page Up
  kNextScene,      // Page Down
  kHome,           // Home: from the start
  kEnd,            // End: the closing screen
  kVolumeUp,       // +
  kVolumeDown,     // -
  kMute,           // M
  kReverse,        // R: the picture backwards at real speed, silent (again: paused there)
};

// What the session asks of its host. The emulation thread's calls are
// MakeHost and WaitForNews; the others come from whichever thread gave the
// command, never under the session's lock.
class SessionHost {
 public:
  virtual ~SessionHost() = default;
  // The host of run `run`, which hands its frames, scenes and start to the
  // session (AddFrame, AddScene, RunStarted) and paces it.
  virtual std::unique_ptr<Host> MakeHost(std::uint64_t run) = 0;
  // Waits until Wake or a short while (the emulation thread, at the end or
  // paused); the page's yields its one thread meanwhile.
  virtual void WaitForNews() = 0;
  // Ends a WaitForNews (any thread).
  virtual void Wake() {}
  // A seek: what the stopping run still makes is not played; what is
  // queued may play on until the next run's sound.
  virtual void HoldSound() {}
  // Pause or play: the sound device holds or goes on.
  virtual void PauseSound(bool /*paused*/) {}
  // The run has ended by itself: what is queued plays out.
  virtual void EndSound() {}
  // The volume or the mute changed.
  virtual void SetVolume(int /*volume*/, bool /*muted*/) {}
  // Whether the runs' sound is wanted (the resume points then keep it).
  virtual bool WantsSound() const { return true; }
};

struct SessionSettings {
  StartPoint start;        // the first run's
  bool keep_open = false;  // at the end, wait for a seek instead of ending
  bool loop = false;       // at the end, again from the start
  std::size_t max_frames = FrameQueue::kMaxFrames;
  int sound_rate = kSoundRate;
  int volume = 100;
  bool muted = false;
  // Where seeks start from (null: from power-on). Filled as runs pass its
  // points, and with `fill` first by a whole run that shows nothing (the
  // scenes are then all known from the start).
  ResumePoints* resume = nullptr;
  bool fill = false;
};

class Session {
 public:
  Session(const Options& options, SessionSettings settings, SessionHost& host);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // --- The emulation thread ------------------------------------------------
  // Runs the intro from the settings' start, and again for every seek, at
  // the end again from the start with `loop`, or with `keep_open` waits
  // there for a seek; returns with the last run's result once Quit is
  // called, or at the end otherwise.
  IntroResult Play();

  // From run `run`'s host: its start point is reached at `t` (its first
  // frame and sound begin), a scene, a frame. Frames of a run that is no
  // longer current are not kept.
  void RunStarted(std::uint64_t run, platform::Clocks t);
  void AddScene(std::string_view name, platform::Clocks t);
  void AddFrame(TimedFrame frame);
  // The harness of the run in progress, for its host (on Play's thread).
  Harness* harness() { return harness_; }
  // Whether run `run` is still the one to show (a host drops what an old
  // one makes).
  bool Current(std::uint64_t run) const;
  // Whether its sound is for the device: not while it makes frames for the
  // picture played backwards.
  bool Audible(std::uint64_t run) const;
  // Paused, the run goes on only to make the frames steps ask for: true
  // while it should wait (WaitForNews) at its pacing points.
  bool Held(std::uint64_t run) const;
  // The user's pause, for a host's pacing (view() without its copy).
  bool paused() const;

  // --- Commands, from any thread -------------------------------------------
  void Do(ViewerCommand command);
  // A seek to a time (the bar's click, the media keys' seek).
  void SeekTo(double seconds);
  // Scrubbing: the picture follows `seconds` silently, paused, while the bar
  // is dragged or a seek key is held.
  void Scrub(double seconds);
  // The drag or the key let go: play resumes (if it played before) from the
  // frame shown; a seek only when `seconds` is not the time scrubbed to last.
  void ScrubEnd(std::optional<double> seconds = std::nullopt);
  // Scrubbing with a seek key held (its auto-repeat): `seconds` on from the
  // time the last seek went to.
  void ScrubBy(double seconds);
  // The volume (0..100) and the mute, as a volume control sets them.
  void SetVolume(int volume, bool muted);
  // The run in progress ends and none follows.
  void Quit();

  // --- What is shown, for the host's picture thread ----------------------
  // The frame to show for virtual time `due` (the time heard): the newest
  // due, a new run's first at once, a step's; none keeps the one shown.
  // Each left out that was a new picture counts in `missed`.
  std::optional<TimedFrame> Pick(platform::Clocks due, std::uint64_t& missed);
  struct View {
    platform::Clocks shown_at = 0;  // the frame shown
    std::uint64_t shown_run = ~0ull;
    bool have_picture = false;
    bool paused = false;   // the user's pause (also while scrubbing)
    bool seeking = false;  // a seek's first frame is not shown yet
    bool scrubbing = false;
    bool reversing = false;  // the picture plays backwards
    bool ended = false;      // the run ended by itself; the closing screen stays
    bool finished = false;   // Play has returned
    bool quit = false;       // Quit was called
    int volume = 100;
    bool muted = false;
    // The short message of the last command (what it did, where a seek
    // landed); `message_serial` counts every new one, also one of the same
    // text, so that a host shows it again.
    std::string message;
    std::uint64_t message_serial = 0;
  };
  View view() const;
  // The scenes of the run as far as known, in order.
  std::vector<SceneStart> scenes() const;
  // The frames still queued (none: a finished run's last was shown).
  bool frames_left() const;
  // The time of the next frame queued.
  std::optional<platform::Clocks> next_frame_at() const;
  std::uint64_t run() const;

 private:
  // The host's calls that a change under the lock asks for, made after it.
  struct Calls {
    bool hold_sound = false, wake = false, volume = false;
    std::optional<bool> pause_sound;
  };
  void Make(const Calls& calls);
  void SeekLocked(StartPoint to, bool quietly, Calls& calls);
  // Starts the merged seek: the run in progress stops; `keep_frames` keeps
  // the frame the seek before just made.
  void LaunchLocked(Calls& calls, bool keep_frames);
  void SetPausedLocked(bool paused, bool quietly, Calls& calls);
  void SayLocked(std::string text);
  // The time relative seeks count from: the seek's under way or merged,
  // else the frame shown.
  double BaseLocked() const;
  // A time as a start point: past the end, the closing screen.
  StartPoint AtLocked(double seconds) const;

  const Options& options_;
  SessionSettings settings_;
  SessionHost& host_;

  mutable std::mutex mutex_;
  // The runs.
  Harness* harness_ = nullptr;
  std::uint64_t run_ = 0;
  std::optional<StartPoint> next_;     // the run to start after the one stopping
  std::optional<StartPoint> queued_;   // merged seeks, after the one under way
  std::optional<StartPoint> landing_;  // the seek under way, until its first frame
  bool in_flight_ = false;             // a seek's run has not made its first frame
  bool quit_ = false, ended_ = false, finished_ = false;
  // The frames and the scenes.
  FrameQueue frames_;
  FrameSteps steps_;
  int step_frames_ = 0;  // frames the paused run is to make
  std::vector<SceneStart> scenes_;
  // What is shown.
  platform::Clocks shown_at_ = 0;
  std::uint64_t shown_run_ = ~0ull;
  bool have_picture_ = false;
  bool paused_ = false;
  bool resume_on_landing_ = false;  // play resumes at the seek's first frame
  bool announce_ = false;           // the seek's first frame says where it is
  bool scrubbing_ = false, played_before_scrub_ = false;
  std::optional<double> scrubbed_to_;
  void ScrubLocked(double seconds, Calls& calls);
  // Backward play: a second of frames is made ahead by a run from a second
  // before the one shown, then shown in reverse on the host clock while the
  // run for the second before that makes its frames.
  struct Reverse {
    bool on = false;
    bool started = false;               // the clock runs (the first second is made)
    platform::Clocks origin = 0;        // the frame shown at the clock's start
    std::int64_t origin_ns = 0;         // host time then
    std::vector<TimedFrame> showing;    // ascending; shown from the back
    std::vector<TimedFrame> making;     // the next second's, ascending
    platform::Clocks making_end = 0;    // the end of the second being made
    bool made = false;                  // its frames are all there
    platform::Clocks making_start = 0;  // the first frame time asked for
    platform::Clocks showing_start = 0;
  };
  Reverse reverse_;
  void ReverseFromLocked(platform::Clocks end, Calls& calls);  // the second before `end`
  void StopReverseLocked(Calls& calls);
  std::optional<TimedFrame> PickReverseLocked(Calls& calls);
  std::optional<TimedFrame> PickLocked(platform::Clocks due, std::uint64_t& missed, Calls& calls);
  int volume_ = 100;
  bool muted_ = false;
  std::string message_;
  std::uint64_t message_serial_ = 0;
};

// The closing-screen time a viewer's End goes to and a seek past the end
// stops at: the "end" scene's start when known.
std::optional<platform::Clocks> EndOf(std::span<const SceneStart> scenes);

}  // namespace app
