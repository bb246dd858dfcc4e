#include "app/window/emulation.h"

#include <algorithm>
#include <chrono>

#include "app/run/run.h"

namespace app::window {
namespace {

// How far below its length the queue may fall before the machine, which
// fills it far faster than it plays, is woken again.
constexpr std::int64_t kPaceSlackNs = 5'000'000;
// Without sound the machine runs this far ahead of the picture.
constexpr double kSilentLead = 0.030;

}  // namespace

// One run's host: frames and scenes to the session, sound to the device,
// paced on the picture's clock.
class WindowSession::RunHost final : public Host {
 public:
  RunHost(WindowSession& w, std::uint64_t run) : w_(w), s_(*w.session_), run_(run) {}

  bool WantsSound() const override { return w_.sound_ != nullptr; }
  void OnStart(platform::Clocks t) override {
    {
      // The run's clock starts when the window can show its frames: a window
      // slow to open (a busy machine) skips none of the first.
      std::unique_lock<std::mutex> lock(w_.mutex_);
      w_.news_.wait(lock, [&] { return w_.screen_ready_ || !s_.Current(run_); });
    }
    if (w_.sound_) w_.sound_->Restart(t);
    w_.host_clock_.Restart(t, HostClockNs());
    last_pull_ = t;
    s_.RunStarted(run_, t);
  }
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks until) override {
    if (s_.Audible(run_)) w_.sound_->Push(samples);
    last_pull_ = until;
  }
  void OnScene(std::string_view name, platform::Clocks t) override { s_.AddScene(name, t); }
  void OnFrame(const platform::Frame& f, platform::Clocks t) override {
    const bool changed = changes_.Changed(f);
    if (changed) w_.changes_.fetch_add(1);
    s_.AddFrame(TimedFrame{t, f, changed, run_, Inspect(*harness().machine())});
    // The window's thread is woken only when it waits for a frame.
    if (w_.waiting_for_frame_.exchange(false)) w_.PushEvent();
  }
  void Pace(platform::Clocks now) override {
    platform::Machine& m = *harness().machine();
    // Paused, the run goes on only to make a step's or a seek's frame.
    while (s_.Held(run_) && !m.StopRequested()) w_.WaitForNews();
    SoundOut* sound = w_.sound_;
    const bool paused = s_.paused();
    if (sound && now - last_pull_ >= platform::FromSeconds(0.004)) harness().PullSound(now);
    if (sound && sound->live(HostClockNs())) {
      // More than the queue's length queued: sleep until a little less is,
      // so that the thread wakes a few hundred times a second, not thousands.
      int excess = sound->queued_frames() - sound->target_frames();
      if (excess > 0 && !m.StopRequested() && !paused) {
        std::int64_t ns = std::int64_t(excess) * 1'000'000'000 / kAudioRate + kPaceSlackNs;
        SleepUntilNs(HostClockNs() + std::min<std::int64_t>(ns, 20'000'000));
      }
      return;
    }
    // Without sound, or before the device's clock is known (its sound still
    // queued, for the picture's time when it starts): ahead of the picture
    // by more than the lead, sleep until a little less ahead, as above.
    auto due = [&] { return w_.host_clock_.HostTimeOf(now - platform::FromSeconds(kSilentLead)); };
    while (due() > HostClockNs() && !m.StopRequested() && !s_.paused()) {
      SleepUntilNs(std::min(due() + kPaceSlackNs, HostClockNs() + 20'000'000));
    }
  }

 private:
  Harness& harness() { return *s_.harness(); }

  WindowSession& w_;
  Session& s_;
  std::uint64_t run_;
  platform::Clocks last_pull_ = 0;
  PictureChanges changes_;
};

WindowSession::WindowSession(const Options& o, SessionSettings settings, SoundOut* sound,
                             HostClock& host_clock, Uint32 frame_event)
    : options_(o), sound_(sound), host_clock_(host_clock), frame_event_(frame_event) {
  session_ = std::make_unique<Session>(o, std::move(settings), *this);
}

WindowSession::~WindowSession() = default;

std::unique_ptr<Host> WindowSession::MakeHost(std::uint64_t run) {
  return std::make_unique<RunHost>(*this, run);
}

void WindowSession::Emulate() {
  SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
  IntroResult result = session_->Play();
  if (sound_) sound_->End();
  exit_code_ = session_->view().quit ? 0 : result.exit_code;
  finished_.store(true);
  PushEvent();
}

void WindowSession::ScreenReady() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    screen_ready_ = true;
  }
  news_.notify_all();
}

void WindowSession::WaitForNews() {
  std::unique_lock<std::mutex> lock(mutex_);
  const std::uint64_t seen = news_count_;
  news_.wait_for(lock, std::chrono::milliseconds(50), [&] { return news_count_ != seen; });
}

void WindowSession::Wake() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++news_count_;
  }
  news_.notify_all();
}

void WindowSession::HoldSound() {
  if (sound_) sound_->Hold();
}

void WindowSession::PauseSound(bool paused) {
  if (sound_) sound_->SetPaused(paused);
  host_clock_.SetPaused(paused, HostClockNs());
}

void WindowSession::EndSound() {
  if (sound_) sound_->End();
  PushEvent();  // the window says that the run has ended
}

void WindowSession::SetVolume(int volume, bool muted) {
  if (sound_) sound_->SetVolume(volume, muted);
}

void WindowSession::PushEvent() {
  SDL_Event ev{};
  ev.type = frame_event_;
  SDL_PushEvent(&ev);
}

}  // namespace app::window
