// The real-time hosts' presentation clock: which virtual time is heard at a
// host time. The sound device's own clock (the frames it has taken, read at
// its callbacks) is smoothed with the host clock into a steady line: its
// speed is the device's rate as the last seconds of readings show it (a
// device may run a few percent off its nominal rate), and the line is
// steered slowly towards the readings, without steps. The device frames map
// to the virtual times of the sound they carried, so that the picture holds
// still while the device plays silence (an underrun, a pause, the start) and
// moves on with the sound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>

#include "platform/clock.h"

namespace app {

class SoundClock {
 public:
  // `rate`: the device's frames per second; `latency_frames`: how long after
  // a callback takes a frame the frame is heard (the device's buffer).
  SoundClock(int rate, int latency_frames);

  // A new stretch of sound begins at virtual time `t`: the next sound frames
  // the device takes are its.
  void Restart(platform::Clocks t);
  // The device takes `frames` frames at host time `host_ns`: first `sound`
  // frames of the stretch, then silence.
  void Take(std::int64_t host_ns, int frames, int sound);

  // The virtual time heard at `host_ns`: never earlier than the last answer
  // since the last Restart; the stretch's start until its sound is heard.
  platform::Clocks HeardAt(std::int64_t host_ns);
  // The host time at which virtual time `t` of the stretch will be heard if
  // the sound goes on without a break; 0 before the device has run.
  std::int64_t HostTimeOf(platform::Clocks t) const;
  // How far the last callback's reading was from the smoothed line, in
  // seconds (positive: the device is ahead).
  double last_error_seconds() const { return last_error_ / rate_; }

 private:
  // Device frames heard at `host_ns` on the smoothed line.
  double DeviceFrameAt(std::int64_t host_ns) const;
  // Device frames first .. first + frames - 1 carried the stretch's sound
  // from virtual time `at` on.
  struct Run {
    std::int64_t first = 0, frames = 0;
    platform::Clocks at = 0;
  };
  double Line(std::int64_t host_ns) const;
  void Lock(std::int64_t host_ns, double frames);
  // The device's rate over the recent readings, in frames per nanosecond,
  // and where their regression line is at `host_ns`; false with too few.
  bool Fit(std::int64_t host_ns, double& speed, double& frames) const;

  double rate_;
  double latency_;
  std::int64_t taken_ = 0;           // device frames taken so far
  platform::Clocks stretch_at_ = 0;  // virtual time of the stretch's start
  std::int64_t stretch_sound_ = 0;   // sound frames of the stretch taken so far
  std::deque<Run> runs_;             // of the current stretch, oldest first
  platform::Clocks last_answer_ = 0;
  // The smoothed line: device frame `anchor_frames_` heard at host time
  // `anchor_ns_`, `speed_` device frames per host nanosecond.
  bool locked_ = false;
  std::int64_t anchor_ns_ = 0;
  double anchor_frames_ = 0;
  double speed_ = 0;
  double last_error_ = 0;  // frames
  struct Reading {
    std::int64_t ns;
    double frames;
  };
  std::deque<Reading> readings_;  // the last seconds'
};

}  // namespace app
