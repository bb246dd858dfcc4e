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
#include <optional>
#include <vector>

#include "app/run/options.h"
#include "app/viewer/viewer.h"
#include "app/window/host_clock.h"
#include "app/window/sound_out.h"

namespace app::window {

// Sleeps until the host clock (CLOCK_MONOTONIC) reads `t` nanoseconds.
inline void SleepUntilNs(std::int64_t t) {
  timespec ts{time_t(t / 1000000000), long(t % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// State shared by the emulation thread and the window's thread.
struct Shared {
  Replays replays;
  std::mutex mutex;
  std::condition_variable wake;       // the emulation's: a pause ended, a seek
  FrameQueue frames{48};              // under `mutex`; more than the 0.5 s sound queue holds
  std::atomic<bool> paused{false};    // set under `mutex`, for `wake`
  int step_frames = 0;                // under `mutex`: frames the paused run is to make
  std::vector<SceneStart> scenes;     // of the run, in order, under `mutex`
  std::atomic<bool> finished{false};  // the emulation thread has ended
  // --keep-open: the run has ended by itself and the emulation thread waits
  // for `again` (a seek key's start point) or the end.
  std::atomic<bool> ended{false};
  std::optional<StartPoint> again;  // under `mutex`
  // A seek key's start point, for the run in progress: it first queues
  // sound enough to play on while the next run replays to the target.
  std::optional<StartPoint> seek_to;           // under `mutex`
  double replay_speed = 300;                   // virtual seconds a host second, as replays show
  std::int64_t seek_started_ns = 0;            // when the last seek's replay began
  std::atomic<bool> waiting_for_frame{false};  // the window's thread, for the next frame
  std::atomic<std::uint64_t> changes{0};       // picture changes made in real time
  // The window can show frames: the first run waits for it, under `mutex`.
  bool screen_ready = false;
  int exit_code = 0;
  Uint32 frame_event = 0;
};

// Runs the intro, and runs it again from power-on for every seek; at the
// end, again from power-on with --loop, or with --keep-open waits for a
// seek key's start point or the end.
void Emulate(const Options& o, Shared& s, SoundOut* sound, HostClock& host_clock);

// A seek key: the run in progress plays on (its sound queued ahead) until
// the next has replayed to `to`. For any thread but the emulation's.
void SeekTo(Shared& s, StartPoint to);

// Ends the run in progress (the intro gives back what it changed); with
// `quit` no other follows. For any thread but the emulation's.
void StopRun(Shared& s);

}  // namespace app::window
