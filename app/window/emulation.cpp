#include "app/window/emulation.h"

#include <memory>

#include "app/run/run.h"

namespace app::window {
namespace {

// How far below its length the queue may fall before the machine, which
// fills it far faster than it plays, is woken again.
constexpr std::int64_t kPaceSlackNs = 5'000'000;
// Without sound the machine runs this far ahead of the picture.
constexpr double kSilentLead = 0.030;

// The emulation thread's host: frames and sound into the queues, paced on
// the picture's clock.
class WindowHost : public Host {
 public:
  WindowHost(Shared& s, SoundOut* sound, HostClock& host_clock, std::uint64_t run)
      : s_(s), sound_(sound), host_clock_(host_clock), run_(run) {}

  bool WantsSound() const override { return sound_ != nullptr; }
  void OnStart(platform::Clocks t) override {
    {
      // The run's clock starts when the window can show its frames: a window
      // slow to open (a busy machine) skips none of the first.
      std::unique_lock<std::mutex> lock(s_.mutex);
      s_.wake.wait(lock, [&] { return s_.screen_ready || s_.replays.quitting(); });
    }
    const std::int64_t now = HostClockNs();
    if (sound_) sound_->Restart(t);
    host_clock_.Restart(t, now);
    last_pull_ = t;
    std::lock_guard<std::mutex> lock(s_.mutex);
    // The frames the run before made while its sound was queued for the
    // replay go: this run's first is shown at once.
    s_.frames.Clear();
    if (s_.seek_started_ns && t > platform::FromSeconds(1.0)) {
      s_.replay_speed =
          platform::ToSeconds(t) / std::max(1e-3, double(now - s_.seek_started_ns) / 1e9);
    }
    s_.seek_started_ns = 0;
  }
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks until) override {
    sound_->Push(samples);
    last_pull_ = until;
  }
  void OnScene(std::string_view name, platform::Clocks t) override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.scenes.push_back({std::string(name), t});
  }
  void OnFrame(const platform::Frame& f, platform::Clocks t) override {
    bool changed = changes_.Changed(f);
    if (changed) s_.changes.fetch_add(1);
    Inspection inspection = Inspect(*s_.replays.harness()->machine());
    {
      std::lock_guard<std::mutex> lock(s_.mutex);
      if (s_.replays.run() != run_) return;
      s_.frames.Push(TimedFrame{t, f, changed, run_, inspection});
      if (s_.paused.load() && s_.step_frames > 0) --s_.step_frames;
    }
    // The window's thread is woken only when it waits for a frame.
    if (s_.waiting_for_frame.exchange(false)) {
      SDL_Event ev{};
      ev.type = s_.frame_event;
      SDL_PushEvent(&ev);
    }
  }
  void Pace(platform::Clocks now) override {
    Harness& harness = *s_.replays.harness();
    platform::Machine& m = *harness.machine();
    WaitWhilePaused(m);
    if (SeekWhenQueued(harness, now)) return;
    if (sound_ && sound_->live(HostClockNs())) {
      if (now - last_pull_ >= platform::FromSeconds(0.004)) harness.PullSound(now);
      // More than the queue's length queued: sleep until a little less is,
      // so that the thread wakes a few hundred times a second, not thousands.
      int excess = sound_->queued_frames() - sound_->target_frames();
      // Paused, the run goes on only to make a step's frame, at once.
      if (excess > 0 && !m.StopRequested() && !s_.paused.load()) {
        std::int64_t ns = std::int64_t(excess) * 1'000'000'000 / kAudioRate + kPaceSlackNs;
        SleepUntilNs(HostClockNs() + std::min<std::int64_t>(ns, 20'000'000));
        WaitWhilePaused(m);
      }
    } else {
      // Without sound, or before the device's clock is known (its sound
      // still queued, for the picture's time when it starts): ahead of the
      // picture by more than the lead, sleep until a little less ahead, as
      // above.
      if (sound_ && now - last_pull_ >= platform::FromSeconds(0.004)) harness.PullSound(now);
      std::int64_t due = host_clock_.HostTimeOf(now - platform::FromSeconds(kSilentLead));
      while (due > HostClockNs() && !m.StopRequested() && !s_.paused.load()) {
        SleepUntilNs(std::min(due + kPaceSlackNs, HostClockNs() + 20'000'000));
        WaitWhilePaused(m);
        due = host_clock_.HostTimeOf(now - platform::FromSeconds(kSilentLead));
      }
    }
  }

 private:
  void WaitWhilePaused(platform::Machine& m) {
    if (!s_.paused.load()) return;
    std::unique_lock<std::mutex> lock(s_.mutex);
    s_.wake.wait(
        lock, [&] { return !s_.paused || m.StopRequested() || s_.seek_to || s_.step_frames > 0; });
  }
  // A seek key: sound is queued for as long as the replay to its target
  // is expected to take (half again, and 30 ms), up to the queue's
  // longest; then this run stops and the next replays. True while it
  // queues (no sleep).
  bool SeekWhenQueued(Harness& harness, platform::Clocks now) {
    std::unique_lock<std::mutex> lock(s_.mutex);
    if (!s_.seek_to) return false;
    if (sound_ && sound_->live(HostClockNs()) && !s_.paused.load()) {
      double target = std::max(s_.seek_to->seconds, platform::ToSeconds(now)) + 5;
      double reserve = std::min(kQueueLongest, 0.030 + 1.5 * target / s_.replay_speed);
      if (sound_->queued_frames() < int(reserve * kAudioRate)) {
        lock.unlock();
        harness.PullSound(now);
        last_pull_ = now;
        return true;
      }
    }
    StartPoint to = *s_.seek_to;
    s_.seek_to.reset();
    s_.seek_started_ns = HostClockNs();
    lock.unlock();
    if (sound_) sound_->Hold();
    s_.replays.Seek(std::move(to));
    return true;
  }

  Shared& s_;
  SoundOut* sound_;
  HostClock& host_clock_;
  std::uint64_t run_;
  platform::Clocks last_pull_ = 0;
  PictureChanges changes_;
};

}  // namespace

void Emulate(const Options& o, Shared& s, SoundOut* sound, HostClock& host_clock) {
  SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
  RunSettings settings;
  settings.start = StartPointFor(o);
  settings.tail_seconds = kClosingScreenSeconds;
  auto make_host = [&](std::uint64_t run) {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.scenes.clear();
    }
    return std::make_unique<WindowHost>(s, sound, host_clock, run);
  };
  IntroResult result;
  for (;;) {
    result = s.replays.Play(o, settings, make_host);
    if (s.replays.quitting() || result.exit_code != 0 || !result.complete || result.stopped) break;
    if (o.loop) {
      settings.start = StartPoint{};
      continue;
    }
    if (!o.keep_open) break;
    // The closing screen stays; the sound plays out.
    if (sound) sound->End();
    std::unique_lock<std::mutex> lock(s.mutex);
    s.ended.store(true);
    SDL_Event ev{};
    ev.type = s.frame_event;
    SDL_PushEvent(&ev);
    s.wake.wait(lock, [&] { return s.again.has_value() || s.replays.quitting(); });
    if (!s.again) break;
    settings.start = *s.again;
    s.again.reset();
    s.ended.store(false);
  }
  if (sound) sound->End();
  s.exit_code = s.replays.quitting() ? 0 : result.exit_code;
  s.finished.store(true);
  SDL_Event ev{};
  ev.type = s.frame_event;
  SDL_PushEvent(&ev);
}

void SeekTo(Shared& s, StartPoint to) {
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.ended.load()) {
    // After the end (--keep-open) the emulation thread waits for a start.
    s.again = to;
    s.replays.Seek(std::move(to));
  } else {
    s.seek_to = std::move(to);
  }
  s.frames.Clear();
  s.wake.notify_all();
}

void StopRun(Shared& s) {
  s.replays.Quit();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.wake.notify_all();
}

}  // namespace app::window
