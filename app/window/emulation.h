// The emulation thread of the window: the viewer's runs (Replays), frames
// into the queue and sound to the device, paced on the picture's clock.
#pragma once

#include <SDL.h>
#include <time.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "app/run/options.h"
#include "app/viewer/viewer.h"
#include "app/window/sound_out.h"

namespace app::window {

// Sleeps until the host clock (CLOCK_MONOTONIC) reads `t` nanoseconds.
inline void SleepUntilNs(std::int64_t t) {
  timespec ts{time_t(t / 1000000000), long(t % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The picture's clock without sound: the host clock from the start point,
// held while paused.
class HostClock {
 public:
  void Restart(platform::Clocks t, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    at_ = t;
    since_ = now;
  }
  void SetPaused(bool paused, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused == paused_) return;
    if (paused) at_ = AtLocked(now);
    since_ = now;
    paused_ = paused;
  }
  platform::Clocks At(std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    return AtLocked(now);
  }
  std::int64_t HostTimeOf(platform::Clocks t) {
    std::lock_guard<std::mutex> lock(mutex_);
    return since_ + std::int64_t(platform::ToSeconds(t - at_) * 1e9);
  }

 private:
  platform::Clocks AtLocked(std::int64_t now) const {
    if (paused_) return at_;
    return at_ + platform::FromSeconds(double(now - since_) / 1e9);
  }
  std::mutex mutex_;
  platform::Clocks at_ = 0;
  std::int64_t since_ = 0;
  bool paused_ = false;
};

// State shared by the emulation thread and the window's thread.
struct Shared {
  Replays replays;
  std::mutex mutex;
  std::condition_variable wake;                // the emulation's: a pause ended, a seek
  FrameQueue frames;                           // under `mutex`
  std::atomic<bool> paused{false};             // set under `mutex`, for `wake`
  std::vector<SceneStart> scenes;              // of the run, in order, under `mutex`
  std::atomic<bool> finished{false};           // the emulation thread has ended
  std::atomic<bool> waiting_for_frame{false};  // the window's thread, for the next frame
  std::atomic<std::uint64_t> changes{0};       // picture changes made in real time
  int exit_code = 0;
  Uint32 frame_event = 0;
};

// Runs the intro, and runs it again from power-on for every seek.
void Emulate(const Options& o, Shared& s, SoundOut* sound, HostClock& host_clock);

// Ends the run in progress (the intro gives back what it changed); with
// `quit` no other follows. For any thread but the emulation's.
void StopRun(Shared& s);

}  // namespace app::window
