#include "app/viewer/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/run/resume.h"
#include "platform/vga.h"

namespace app {
namespace {

constexpr const char* kEndScene = "end";
// The VGA's retrace period, in clocks, and the second of frames backward
// play makes at a time.
constexpr platform::Clocks kRetrace =
    platform::Clocks(platform::Vga::kFramePeriodNum / platform::Vga::kFramePeriodDen);
constexpr double kReverseSecond = 1.0;

// Where a seek's first frame is, as its message says it.
std::string LandedMessage(platform::Clocks at, std::span<const SceneStart> scenes) {
  std::size_t scene = SceneAt(scenes, at);
  char text[80];
  std::snprintf(text, sizeof text, "%.1f s  %s", platform::ToSeconds(at),
                scene < std::size(kSceneNames) ? std::string(kSceneNames[scene]).c_str() : "start");
  return text;
}

}  // namespace

std::optional<platform::Clocks> EndOf(std::span<const SceneStart> scenes) {
  for (const SceneStart& s : scenes) {
    if (s.name == kEndScene) return s.at;
  }
  return std::nullopt;
}

Session::Session(const Options& options, SessionSettings settings, SessionHost& host)
    : options_(options),
      settings_(std::move(settings)),
      host_(host),
      frames_(settings_.max_frames),
      volume_(settings_.volume),
      muted_(settings_.muted) {}

Session::~Session() = default;

// --- The runs ------------------------------------------------------------------

IntroResult Session::Play() {
  RunSettings run_settings;
  run_settings.start = settings_.start;
  run_settings.tail_seconds = kClosingScreenSeconds;
  run_settings.sound_rate = settings_.sound_rate;
  run_settings.resume_points = settings_.resume;
  if (settings_.resume && settings_.fill) {
    FillReport fill = FillResumePoints(options_, *settings_.resume,
                                       host_.WantsSound() ? settings_.sound_rate : 0);
    if (fill.result.stopped) {
      // Ctrl+C while the points were made: the session ends, as the run would.
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
      return fill.result;
    }
    std::vector<std::shared_ptr<const ResumePoint>> points = settings_.resume->Points();
    if (!points.empty()) {
      for (const AnnouncedScene& s : points.back()->scenes) AddScene(s.name, s.time);
    }
  }
  IntroResult result;
  std::unique_lock<std::mutex> lock(mutex_);
  ++run_;
  for (;;) {
    const std::uint64_t run = run_;
    lock.unlock();
    std::unique_ptr<Host> host = host_.MakeHost(run);
    Harness harness(options_, *host, run_settings);
    lock.lock();
    harness_ = &harness;
    // A seek or a quit while the run was being made.
    if (quit_ || run_ != run) harness.RequestStop(0);
    lock.unlock();
    try {
      result = harness.Run();
    } catch (...) {
      // A host's error ends the session.
      lock.lock();
      harness_ = nullptr;
      finished_ = true;
      throw;
    }
    lock.lock();
    harness_ = nullptr;
    if (quit_) break;
    // A seek's run that ended before its first frame (not stopped for a
    // newer one): the seeks merged after it go now.
    if (run == run_) in_flight_ = false;
    if (queued_ && !in_flight_) {
      Calls calls;
      LaunchLocked(calls, false);
    }
    if (next_) {
      run_settings.start = *next_;
      next_.reset();
      continue;
    }
    // A start past the intro's end reaches no frame: the closing screen.
    if (result.complete && !harness.started() && run_settings.start.scene != kEndScene) {
      run_settings.start = StartPoint{0, kEndScene};
      landing_ = run_settings.start;
      ++run_;
      continue;
    }
    if (!result.complete || result.exit_code != 0) break;  // stopped, or a fatal error
    if (settings_.loop) {
      run_settings.start = StartPoint{};
      ++run_;
      continue;
    }
    ended_ = true;
    lock.unlock();
    host_.EndSound();
    lock.lock();
    if (!settings_.keep_open) break;
    // The closing screen stays until a seek (or the end).
    while (!next_ && !quit_) {
      lock.unlock();
      host_.WaitForNews();
      lock.lock();
    }
    if (quit_) break;
    run_settings.start = *next_;
    next_.reset();
  }
  finished_ = true;
  return result;
}

void Session::RunStarted(std::uint64_t run, platform::Clocks) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (run != run_) return;
  ended_ = false;
}

void Session::AddScene(std::string_view name, platform::Clocks t) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The scenes are the same in every run of the machine: each is kept once.
  for (const SceneStart& s : scenes_) {
    if (s.name == name) return;
  }
  auto at =
      std::find_if(scenes_.begin(), scenes_.end(), [&](const SceneStart& s) { return s.at > t; });
  scenes_.insert(at, SceneStart{std::string(name), t});
}

void Session::AddFrame(TimedFrame frame) {
  Calls calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (frame.run != run_ || quit_) return;
    if (reverse_.on) {
      // A second of frames for backward play; the run holds after it.
      in_flight_ = false;
      if (!reverse_.made && frame.at < reverse_.making_end) {
        reverse_.making.push_back(std::move(frame));
      } else {
        reverse_.made = true;
      }
      return;
    }
    frames_.Push(std::move(frame));
    if (paused_ && step_frames_ > 0) --step_frames_;
    if (in_flight_) {
      // The seek under way has its frame: the seeks merged after it start.
      in_flight_ = false;
      if (queued_) LaunchLocked(calls, true);
    }
  }
  Make(calls);
}

bool Session::Current(std::uint64_t run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return run == run_ && !quit_;
}

bool Session::Audible(std::uint64_t run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return run == run_ && !quit_ && !reverse_.on;
}

bool Session::Held(std::uint64_t run) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (reverse_.on && run == run_) return reverse_.made;
  return run == run_ && !quit_ && paused_ && !in_flight_ && step_frames_ == 0;
}

bool Session::paused() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return paused_;
}

std::uint64_t Session::run() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return run_;
}

void Session::Quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quit_ = true;
    if (harness_) harness_->RequestStop(0);
  }
  host_.Wake();
}

// --- Seeks -------------------------------------------------------------------

void Session::LaunchLocked(Calls& calls, bool keep_frames) {
  next_ = std::move(queued_);
  queued_.reset();
  landing_ = next_;
  in_flight_ = true;
  ended_ = false;
  ++run_;  // what the stopping run still makes is not shown
  // The frames of the run before go; a seek that just made its frame keeps
  // it, to be shown on the way.
  if (!keep_frames) frames_.Clear();
  if (harness_) harness_->RequestStop(0);
  calls.hold_sound = calls.wake = true;
}

void Session::SeekLocked(StartPoint to, bool quietly, Calls& calls) {
  if (!quietly) {
    SayLocked("seeking");
    announce_ = true;
  }
  queued_ = std::move(to);
  if (!in_flight_) LaunchLocked(calls, false);
}

double Session::BaseLocked() const {
  auto seconds_of = [&](const StartPoint& p) {
    if (p.scene.empty()) return p.seconds;
    for (const SceneStart& s : scenes_) {
      if (s.name == p.scene) return platform::ToSeconds(s.at);
    }
    return platform::ToSeconds(shown_at_);
  };
  if (queued_) return seconds_of(*queued_);
  if (landing_) return seconds_of(*landing_);
  return platform::ToSeconds(shown_at_);
}

StartPoint Session::AtLocked(double seconds) const {
  std::optional<platform::Clocks> end = EndOf(scenes_);
  if (end && seconds >= platform::ToSeconds(*end)) return StartPoint{0, kEndScene};
  return StartPoint{std::max(0.0, seconds), {}};
}

void Session::SeekTo(double seconds) {
  Calls calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    SeekLocked(AtLocked(seconds), false, calls);
  }
  Make(calls);
}

void Session::ScrubLocked(double seconds, Calls& calls) {
  if (!scrubbing_) {
    scrubbing_ = true;
    played_before_scrub_ = !paused_ || resume_on_landing_;
    resume_on_landing_ = false;
    if (!paused_) SetPausedLocked(true, true, calls);
  }
  scrubbed_to_ = seconds;
  SeekLocked(AtLocked(seconds), true, calls);
}

void Session::Scrub(double seconds) {
  Calls calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ScrubLocked(seconds, calls);
  }
  Make(calls);
}

void Session::ScrubBy(double seconds) {
  Calls calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ScrubLocked(std::max(0.0, BaseLocked() + seconds), calls);
  }
  Make(calls);
}

void Session::ScrubEnd(std::optional<double> seconds) {
  Calls calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!scrubbing_) {
      if (seconds) SeekLocked(AtLocked(*seconds), false, calls);
    } else {
      scrubbing_ = false;
      // Let go elsewhere than the last picture asked for: one more seek.
      if (seconds && (!scrubbed_to_ || std::abs(*seconds - *scrubbed_to_) > 1e-3)) {
        SeekLocked(AtLocked(*seconds), true, calls);
      }
      scrubbed_to_.reset();
      if (played_before_scrub_) {
        if (landing_) {
          resume_on_landing_ = true;
        } else {
          SetPausedLocked(false, true, calls);
        }
      }
    }
  }
  Make(calls);
}

// --- Commands ----------------------------------------------------------------

void Session::SayLocked(std::string text) {
  message_ = std::move(text);
  ++message_serial_;
}

void Session::SetPausedLocked(bool paused, bool quietly, Calls& calls) {
  paused_ = paused;
  calls.pause_sound = paused;
  calls.wake = true;
  if (!quietly) SayLocked(paused ? "paused" : "playing");
}

void Session::Do(ViewerCommand command) {
  Calls calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto seek_by = [&](double seconds) {
      SeekLocked(AtLocked(BaseLocked() + seconds), false, calls);
    };
    auto play = [&] {
      if (ended_) {
        SeekLocked(StartPoint{}, false, calls);  // at the end: again from the start
        if (paused_) SetPausedLocked(false, false, calls);
      } else if (std::optional<StartPoint> to = steps_.Resume(shown_at_)) {
        // The picture was stepped away from the sound: both start again
        // from the frame shown, and play resumes at its replay's frame.
        SeekLocked(*to, true, calls);
        resume_on_landing_ = true;
      } else {
        SetPausedLocked(false, false, calls);
      }
    };
    // Backward play ends at any command of the picture: paused at the frame
    // shown, from where the command goes on.
    const bool volume_only = command == ViewerCommand::kVolumeUp ||
                             command == ViewerCommand::kVolumeDown ||
                             command == ViewerCommand::kMute;
    bool done = false;
    if (reverse_.on && !volume_only) {
      StopReverseLocked(calls);
      if (command == ViewerCommand::kReverse) {
        SayLocked("paused");
        done = true;
      }
    }
    if (!done) switch (command) {
        case ViewerCommand::kReverse:
          if (!have_picture_ || shown_at_ <= 0) break;
          scrubbing_ = false;
          resume_on_landing_ = false;
          if (!paused_) SetPausedLocked(true, true, calls);
          SayLocked("backwards");
          reverse_ = Reverse{};
          reverse_.on = true;
          reverse_.origin = shown_at_;
          ReverseFromLocked(shown_at_, calls);
          break;
        case ViewerCommand::kTogglePause:
          if (resume_on_landing_) {
            resume_on_landing_ = false;  // it stays paused
            SayLocked("paused");
          } else if (paused_ || ended_) {
            play();
          } else {
            SetPausedLocked(true, false, calls);
          }
          break;
        case ViewerCommand::kPlay:
          if (paused_ && !resume_on_landing_) play();
          break;
        case ViewerCommand::kPause:
          resume_on_landing_ = false;
          if (!paused_) SetPausedLocked(true, false, calls);
          break;
        case ViewerCommand::kStepForward:
        case ViewerCommand::kStepBack:
          if (!have_picture_) break;
          resume_on_landing_ = false;
          if (!paused_) SetPausedLocked(true, false, calls);
          if (command == ViewerCommand::kStepForward) {
            // After the end the run has no frame left to make.
            if (!ended_) steps_.Forward();
            calls.wake = true;
          } else if (std::optional<StartPoint> to = steps_.Back(shown_at_)) {
            SeekLocked(*to, true, calls);
          }
          break;
        case ViewerCommand::kBack: seek_by(-kSeekStepSeconds); break;
        case ViewerCommand::kForward: seek_by(kSeekStepSeconds); break;
        case ViewerCommand::kSecondBack: seek_by(-kSecondStepSeconds); break;
        case ViewerCommand::kSecondForward: seek_by(kSecondStepSeconds); break;
        case ViewerCommand::kPreviousScene:
        case ViewerCommand::kNextScene:
          if (std::optional<StartPoint> to =
                  SceneStep(scenes_, platform::FromSeconds(BaseLocked()),
                            command == ViewerCommand::kNextScene ? 1 : -1)) {
            SeekLocked(*to, false, calls);
          }
          break;
        case ViewerCommand::kHome: SeekLocked(StartPoint{}, false, calls); break;
        case ViewerCommand::kEnd: SeekLocked(StartPoint{0, kEndScene}, false, calls); break;
        case ViewerCommand::kVolumeUp:
        case ViewerCommand::kVolumeDown:
          volume_ = StepVolume(volume_, command == ViewerCommand::kVolumeDown ? -1 : 1);
          muted_ = false;
          calls.volume = true;
          SayLocked("volume " + std::to_string(volume_) + "%");
          break;
        case ViewerCommand::kMute:
          muted_ = !muted_;
          calls.volume = true;
          SayLocked(muted_ ? "muted" : "volume " + std::to_string(volume_) + "%");
          break;
      }
  }
  Make(calls);
}

void Session::SetVolume(int volume, bool muted) {
  Calls calls;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    volume_ = std::clamp(volume, 0, 100);
    muted_ = muted;
    calls.volume = true;
  }
  Make(calls);
}

void Session::Make(const Calls& calls) {
  int volume;
  bool muted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    volume = volume_;
    muted = muted_;
  }
  if (calls.hold_sound) host_.HoldSound();
  if (calls.pause_sound) host_.PauseSound(*calls.pause_sound);
  if (calls.volume) host_.SetVolume(volume, muted);
  if (calls.wake) host_.Wake();
}

// --- Backward play -------------------------------------------------------------

void Session::ReverseFromLocked(platform::Clocks end, Calls& calls) {
  const platform::Clocks start =
      std::max<platform::Clocks>(0, end - platform::FromSeconds(kReverseSecond));
  reverse_.making.clear();
  reverse_.making_start = start;
  reverse_.making_end = end;
  reverse_.made = false;
  // A run from the first frame of the second, silent, its frames kept here.
  queued_ = StartPoint{platform::ToSeconds(start), {}};
  landing_.reset();
  LaunchLocked(calls, false);
  landing_.reset();
}

void Session::StopReverseLocked(Calls& calls) {
  reverse_ = Reverse{};
  // A run to the frame shown, held there: steps and play go on from it. The
  // run that made frames for the picture stops at once.
  in_flight_ = false;
  SeekLocked(StartPoint{platform::ToSeconds(shown_at_), {}}, true, calls);
}

std::optional<TimedFrame> Session::PickReverseLocked(Calls& calls) {
  Reverse& r = reverse_;
  // The second made ahead becomes the one shown; the one before it is made
  // meanwhile.
  auto next_second = [&] {
    r.showing = std::move(r.making);
    r.making.clear();
    r.showing_start = r.making_start;
    if (r.showing_start > 0) {
      ReverseFromLocked(r.showing_start, calls);
    } else {
      r.made = false;  // nothing before the start
    }
  };
  const std::int64_t now = HostClockNs();
  if (!r.started) {
    if (!r.made) return std::nullopt;  // the first second is being made
    r.started = true;
    r.origin_ns = now;
    next_second();
  }
  // The time shown now: the clock runs backwards from the origin.
  const platform::Clocks at = r.origin - platform::FromSeconds(double(now - r.origin_ns) / 1e9);
  if ((r.showing.empty() || at < r.showing.front().at) && r.made) next_second();
  if (r.showing.empty()) return std::nullopt;
  // The newest frame at or before the time shown (the second's first stays
  // while the one before it is still being made).
  while (r.showing.size() > 1 && r.showing.back().at > at) r.showing.pop_back();
  if (r.showing_start == 0 && r.showing.size() == 1 && at < r.showing.front().at &&
      r.showing.front().at >= shown_at_) {
    StopReverseLocked(calls);  // back at the start: paused on its first frame
    return std::nullopt;
  }
  if (r.showing.back().at >= shown_at_) return std::nullopt;  // shown already
  return r.showing.back();
}

// --- What is shown -------------------------------------------------------------

std::optional<TimedFrame> Session::Pick(platform::Clocks due, std::uint64_t& missed) {
  Calls calls;
  std::optional<TimedFrame> pick;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (reverse_.on) {
      pick = PickReverseLocked(calls);
    } else {
      pick = PickLocked(due, missed, calls);
    }
    if (pick) {
      shown_run_ = pick->run;
      shown_at_ = pick->at;
      have_picture_ = true;
    }
  }
  Make(calls);
  return pick;
}

std::optional<TimedFrame> Session::PickLocked(platform::Clocks due, std::uint64_t& missed,
                                              Calls& calls) {
  std::optional<TimedFrame> pick =
      steps_.Pick(frames_, due, paused_, shown_run_, shown_at_, missed);
  // A step forward whose frame the paused run is yet to make.
  if (steps_.frames_wanted() > 0 && frames_.empty() && step_frames_ == 0 && !ended_) {
    step_frames_ = 1;
    calls.wake = true;
  }
  if (pick && pick->run != shown_run_ && pick->run == run_ && landing_) {
    // The seek has landed.
    landing_.reset();
    if (resume_on_landing_) {
      resume_on_landing_ = false;
      SetPausedLocked(false, true, calls);
    }
    if (announce_) {
      announce_ = false;
      SayLocked(LandedMessage(pick->at, scenes_));
    }
  }
  return pick;
}

Session::View Session::view() const {
  std::lock_guard<std::mutex> lock(mutex_);
  View v;
  v.shown_at = shown_at_;
  v.shown_run = shown_run_;
  v.have_picture = have_picture_;
  v.paused = paused_;
  v.seeking = landing_.has_value() || queued_.has_value();
  v.scrubbing = scrubbing_;
  v.reversing = reverse_.on;
  v.ended = ended_;
  v.finished = finished_;
  v.quit = quit_;
  v.volume = volume_;
  v.muted = muted_;
  v.message = message_;
  v.message_serial = message_serial_;
  return v;
}

std::vector<SceneStart> Session::scenes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return scenes_;
}

bool Session::frames_left() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !frames_.empty();
}

std::optional<platform::Clocks> Session::next_frame_at() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.NextAt();
}

}  // namespace app
