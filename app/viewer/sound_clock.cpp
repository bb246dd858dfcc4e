#include "app/viewer/sound_clock.h"

#include <algorithm>
#include <cmath>

namespace app {
namespace {

// A reading this far off the line (a device that stalled, the first
// callbacks) moves the line at once; smaller errors are steered out.
constexpr double kRelockSeconds = 0.1;
// The line's distance from the readings' regression line is taken out over
// this long, at most 0.5 % faster or slower than the device: a callback that
// comes early or late moves the picture by microseconds.
constexpr double kSteerSeconds = 1.0;
constexpr double kMaxSteer = 0.005;
// The device's rate is fitted over this much of its recent readings; a gap
// this long between two readings (a stall) starts the fit afresh.
constexpr std::int64_t kFitSpanNs = 3'000'000'000;
constexpr std::int64_t kFitGapNs = 100'000'000;
constexpr std::int64_t kFitMinSpanNs = 200'000'000;
// Runs of sound kept for the mapping back from device frames.
constexpr std::size_t kMaxRuns = 64;

}  // namespace

SoundClock::SoundClock(int rate, int latency_frames)
    : rate_(rate), latency_(latency_frames), speed_(rate / 1e9) {}

void SoundClock::Restart(platform::Clocks t) {
  stretch_at_ = t;
  stretch_sound_ = 0;
  runs_.clear();
  last_answer_ = t;
}

void SoundClock::Lock(std::int64_t host_ns, double frames) {
  locked_ = true;
  anchor_ns_ = host_ns;
  anchor_frames_ = frames;
  if (!Fit(host_ns, speed_, frames)) speed_ = rate_ / 1e9;
}

bool SoundClock::Fit(std::int64_t host_ns, double& speed, double& frames) const {
  if (readings_.size() < 8 || readings_.back().ns - readings_.front().ns < kFitMinSpanNs) {
    return false;
  }
  // Least squares, about the first reading (seconds and frames stay small).
  const Reading& o = readings_.front();
  double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (const Reading& r : readings_) {
    double x = double(r.ns - o.ns) / 1e9, y = r.frames - o.frames;
    n += 1, sx += x, sy += y, sxx += x * x, sxy += x * y;
  }
  double var = sxx - sx * sx / n;
  if (var <= 0) return false;
  double slope = (sxy - sx * sy / n) / var;  // frames per second
  if (slope < 0.5 * rate_ || slope > 2 * rate_) return false;
  double x = double(host_ns - o.ns) / 1e9;
  speed = slope / 1e9;
  frames = o.frames + sy / n + slope * (x - sx / n);
  return true;
}

void SoundClock::Take(std::int64_t host_ns, int frames, int sound) {
  // The frame this callback starts with is heard one device buffer later:
  // the frame heard now is `latency_` before it.
  double reading = double(taken_) - latency_;
  if (!readings_.empty() && host_ns - readings_.back().ns > kFitGapNs) readings_.clear();
  readings_.push_back(Reading{host_ns, reading});
  while (readings_.back().ns - readings_.front().ns > kFitSpanNs) readings_.pop_front();
  if (!locked_) {
    Lock(host_ns, reading);
    last_error_ = 0;
  } else {
    double on_line = Line(host_ns);
    last_error_ = reading - on_line;
    double rate = 0, fitted = 0;
    if (std::abs(last_error_) > kRelockSeconds * rate_) {
      readings_.clear();
      readings_.push_back(Reading{host_ns, reading});
      Lock(host_ns, reading);
    } else if (Fit(host_ns, rate, fitted)) {
      // On at the device's rate, steered towards the readings' line.
      double steer =
          std::clamp((fitted - on_line) / (kSteerSeconds * rate_), -kMaxSteer, kMaxSteer);
      anchor_ns_ = host_ns;
      anchor_frames_ = on_line;
      speed_ = rate * (1 + steer);
    } else {
      // Too few readings for a rate yet: the nominal one, steered the same
      // way towards the last reading.
      double steer = std::clamp(last_error_ / (kSteerSeconds * rate_), -kMaxSteer, kMaxSteer);
      anchor_ns_ = host_ns;
      anchor_frames_ = on_line;
      speed_ = rate_ / 1e9 * (1 + steer);
    }
  }
  if (sound > 0) {
    platform::Clocks at = stretch_at_ + platform::FromSeconds(double(stretch_sound_) / rate_);
    bool continues = !runs_.empty() && runs_.back().first + runs_.back().frames == taken_;
    if (continues) {
      runs_.back().frames += sound;
    } else {
      runs_.push_back(Run{taken_, sound, at});
      if (runs_.size() > kMaxRuns) runs_.pop_front();
    }
    stretch_sound_ += sound;
  }
  taken_ += frames;
}

double SoundClock::Line(std::int64_t host_ns) const {
  return anchor_frames_ + double(host_ns - anchor_ns_) * speed_;
}

double SoundClock::DeviceFrameAt(std::int64_t host_ns) const {
  if (!locked_) return -latency_;
  // The device cannot have played more than it was given.
  return std::min(Line(host_ns), double(taken_));
}

platform::Clocks SoundClock::HeardAt(std::int64_t host_ns) {
  double d = DeviceFrameAt(host_ns);
  platform::Clocks heard = stretch_at_;
  // The last run that began by frame d: within it the sound moves, after it
  // (silence) it holds at the run's end.
  for (auto it = runs_.rbegin(); it != runs_.rend(); ++it) {
    if (double(it->first) <= d) {
      double into = std::min(d - double(it->first), double(it->frames));
      heard = it->at + platform::FromSeconds(into / rate_);
      break;
    }
  }
  last_answer_ = std::max(last_answer_, heard);
  return last_answer_;
}

std::int64_t SoundClock::HostTimeOf(platform::Clocks t) const {
  if (!locked_) return 0;
  // The device frame that will carry t: the sound goes on from the last run
  // (or from the frames taken next, when none has been taken yet).
  double frame;
  if (runs_.empty()) {
    frame = double(taken_) + platform::ToSeconds(t - stretch_at_) * rate_;
  } else {
    const Run& r = runs_.back();
    frame = double(r.first) + platform::ToSeconds(t - r.at) * rate_;
  }
  return anchor_ns_ + std::int64_t(std::llround((frame - anchor_frames_) / speed_));
}

}  // namespace app
