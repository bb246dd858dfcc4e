// The emulation thread of the window: the viewer's session runs the intro
// there, its frames into the session's queue and its sound to the device,
// paced on the picture's clock.
#pragma once

#include <SDL.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "app/run/options.h"
#include "app/viewer/session.h"
#include "app/window/host_clock.h"
#include "app/window/sound_out.h"

namespace app::window {

// Sleeps until the host clock (CLOCK_MONOTONIC) reads `t` nanoseconds.
inline void SleepUntilNs(std::int64_t t) {
  timespec ts{time_t(t / 1000000000), long(t % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The window as the session's host: the emulation thread's runs, its waits,
// and the sound device the session's calls steer. Shared by the emulation
// thread and the window's thread.
class WindowSession final : public SessionHost {
 public:
  WindowSession(const Options& o, SessionSettings settings, SoundOut* sound, HostClock& host_clock,
                Uint32 frame_event);
  ~WindowSession() override;

  Session& session() { return *session_; }
  // Runs the session on the calling thread (the emulation thread), until
  // it ends or Quit.
  void Emulate();
  // The window can show frames: the first run's clock starts then.
  void ScreenReady();
  // The emulation thread has ended, and its exit code.
  bool finished() const { return finished_.load(); }
  int exit_code() const { return exit_code_; }
  // Picture changes made in real time, for --stats.
  std::uint64_t changes() const { return changes_.load(); }
  // The window's thread waits for the next frame: the emulation thread then
  // sends it an event with that frame.
  void WaitForFrame() { waiting_for_frame_.store(true); }

  // SessionHost.
  std::unique_ptr<Host> MakeHost(std::uint64_t run) override;
  void WaitForNews() override;
  void Wake() override;
  void HoldSound() override;
  void PauseSound(bool paused) override;
  void EndSound() override;
  void SetVolume(int volume, bool muted) override;
  bool WantsSound() const override { return sound_ != nullptr; }

 private:
  class RunHost;
  void PushEvent();

  const Options& options_;
  SoundOut* sound_;
  HostClock& host_clock_;
  Uint32 frame_event_;
  std::unique_ptr<Session> session_;
  std::mutex mutex_;
  std::condition_variable news_;
  std::uint64_t news_count_ = 0;  // under mutex_
  bool screen_ready_ = false;     // under mutex_
  std::atomic<bool> finished_{false};
  std::atomic<bool> waiting_for_frame_{false};
  std::atomic<std::uint64_t> changes_{0};
  int exit_code_ = 0;
};

}  // namespace app::window
