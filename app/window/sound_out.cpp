#include "app/window/sound_out.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace app::window {
namespace {

void IgnoreSoundLibraryError(const char*, int, const char*, int, const char*, ...) {}

constexpr double kPeriodSeconds = double(kDeviceFrames) / kAudioRate;
constexpr std::int64_t kLatencyNs = std::int64_t(kPeriodSeconds * 1e9);
// The device's clock is known once it has taken this long of sound, at
// most this far off its rate, since its last stall.
constexpr double kSteadySeconds = 0.060, kSteadyTolerance = 0.2;
// A device that took nothing for three of its buffers stalled.
constexpr double kStallPeriods = 3;
// A device that starts within this long of the sound's start plays all of
// it, the picture waiting for it; a later one starts at the picture's time.
constexpr double kLongestHoldSeconds = 0.2;
// A new stretch gives way to what is queued over this many frames.
constexpr int kCrossfadeFrames = 128;
// SDL's sound thread in real time at this priority (RealtimeKit's usual
// ceiling is 20; the sound servers' own threads run at about 5).
constexpr int kRealTimePriority = 10;
// The queue refilled with less than this left (a device buffer and 5 ms)
// was nearly an underrun: the machine's thread stalled.
constexpr int kMarginFrames = kDeviceFrames + kAudioRate / 200;

// Makes the calling thread real-time (round-robin, not inherited by a
// child) where the system lets it: as root, with CAP_SYS_NICE or within
// the user's real-time limit (RLIMIT_RTPRIO, as an audio group often
// grants). True if it now runs in real time.
bool MakeRealTime() {
  int policy = SCHED_OTHER;
  sched_param param{};
  pthread_getschedparam(pthread_self(), &policy, &param);
  if (policy == SCHED_RR || policy == SCHED_FIFO) return true;
  param.sched_priority = kRealTimePriority;
  if (sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0) return true;
  rlimit limit{};
  if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur == 0) return false;
  param.sched_priority = int(std::min<rlim_t>(limit.rlim_cur, kRealTimePriority));
  return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &param) == 0;
}

}  // namespace

void QuietSoundLibrary() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  static void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return;
  auto set = reinterpret_cast<int (*)(Handler)>(dlsym(library, "snd_lib_error_set_handler"));
  if (set) set(&IgnoreSoundLibraryError);
}

SoundOut::SoundOut(HostClock& host_clock)
    : host_clock_(host_clock),
      clock_(kAudioRate, kDeviceFrames),
      length_(kQueueShortest, kQueueLongest, kAudioRate) {
  target_.store(length_.frames());
}

SoundOut::~SoundOut() {
  if (device_) SDL_CloseAudioDevice(device_);
}

bool SoundOut::Open(std::string& error) {
  QuietSoundLibrary();
  // SDL's sound thread asks RealtimeKit for real-time scheduling, for a
  // user who may not set it (where it is not running, the thread's first
  // callback asks the system itself), not only for a higher priority.
  SDL_SetHint(SDL_HINT_THREAD_FORCE_REALTIME_TIME_CRITICAL, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    error = SDL_GetError();
    return false;
  }
  SDL_AudioSpec want{}, have{};
  want.freq = kAudioRate;
  want.format = AUDIO_S16SYS;
  want.channels = 2;
  want.samples = kDeviceFrames;
  want.callback = &SoundOut::Callback;
  want.userdata = this;
  opened_ns_ = HostClockNs();
  device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (!device_) {
    error = SDL_GetError();
    return false;
  }
  // The device runs from now on: silence until its clock is known and the
  // first sound is queued, so that it is warm when the run starts.
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

platform::Clocks SoundOut::FrontAt() const {
  return stretch_at_ + platform::FromSeconds(double(stretch_taken_) / kAudioRate);
}

void SoundOut::Drop(std::size_t frames) {
  frames = std::min(frames, queue_.size() / 2);
  queue_.erase(queue_.begin(), queue_.begin() + std::ptrdiff_t(2 * frames));
  stretch_taken_ += std::int64_t(frames);
}

void SoundOut::Restart(platform::Clocks t) {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = false;
  holding_ = false;
  clock_.Restart(t);
  after_push_ = 0;
  if (live_at_ns_.load() && !queue_.empty() && !paused_) {
    // What is queued plays on until the stretch can start.
    restarting_ = true;
    next_.clear();
    next_at_ = t;
    queued_.store(0);
    return;
  }
  restarting_ = false;
  next_.clear();
  queue_.clear();
  queued_.store(0);
  stretch_at_ = t;
  stretch_taken_ = 0;
  primed_ = false;
}

void SoundOut::Push(std::span<const std::int16_t> samples) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (holding_) return;
  std::deque<std::int16_t>& q = restarting_ ? next_ : queue_;
  const int before = int(q.size() / 2);
  if (live_at_ns_.load() && primed_ && !restarting_ && !paused_ && after_push_ > 0 &&
      before < kMarginFrames) {
    // Nearly dry: the queue must hold what played since it was last
    // filled, and the margin.
    length_.Stall(double(HostClockNs()) / 1e9,
                  double(after_push_ - before + kMarginFrames) / kAudioRate);
    target_.store(length_.frames());
  }
  q.insert(q.end(), samples.begin(), samples.end());
  if (!live_at_ns_.load()) {
    // The device has not started: only the newest sound is kept.
    const std::size_t keep = std::size_t(kQueueLongest * kAudioRate);
    if (queue_.size() / 2 > keep) Drop(queue_.size() / 2 - keep);
  }
  after_push_ = int(q.size() / 2);
  queued_.store(after_push_);
  if (live_at_ns_.load()) {
    figures_.longest_queue = std::max(figures_.longest_queue, double(after_push_) / kAudioRate);
  }
}

void SoundOut::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
}

void SoundOut::Hold() {
  std::lock_guard<std::mutex> lock(mutex_);
  holding_ = true;
}

void SoundOut::SetPaused(bool paused) {
  std::lock_guard<std::mutex> lock(mutex_);
  paused_ = paused;
  after_push_ = 0;  // a pause is no stall
}

void SoundOut::SetVolume(int volume, bool muted) {
  gain_.store(int(std::lround(VolumeGain(volume, muted) * 65536)));
}

platform::Clocks SoundOut::HeardAt(std::int64_t ns) {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_.HeardAt(ns);
}

std::int64_t SoundOut::HostTimeOf(platform::Clocks t) {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_.HostTimeOf(t);
}

double SoundOut::ClockError() {
  std::lock_guard<std::mutex> lock(mutex_);
  return clock_.last_error_seconds();
}

bool SoundOut::Draining() {
  std::lock_guard<std::mutex> lock(mutex_);
  return !queue_.empty() || !next_.empty();
}

SoundOut::Figures SoundOut::figures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return figures_;
}

void SDLCALL SoundOut::Callback(void* self, Uint8* stream, int len) {
  static_cast<SoundOut*>(self)->Fill(reinterpret_cast<std::int16_t*>(stream), len / 4);
}

void SoundOut::GoLive(std::int64_t now) {
  figures_.start_seconds = double(now - opened_ns_) / 1e9;
  if (!queue_.empty()) {
    // The sound taken now is heard a device buffer later: from there on it
    // is the picture's. A device that started soon plays all of it (the
    // picture waits that little for it); one that started late plays from
    // the picture's time on (what is older is never heard).
    platform::Clocks picture = host_clock_.At(now + kLatencyNs);
    platform::Clocks front = FrontAt();
    if (picture > front + platform::FromSeconds(kLongestHoldSeconds)) {
      Drop(std::size_t(std::llround(platform::ToSeconds(picture - front) * kAudioRate)));
    }
    clock_.Restart(FrontAt());
    primed_ = true;
  }
  after_push_ = 0;  // the queue was cut: no stall to measure against
  live_at_ns_.store(now + kLatencyNs);
}

void SoundOut::Silence(std::int64_t now, double seconds, bool stall) {
  const bool continues =
      silent_until_ns_ && double(now - silent_until_ns_) / 1e9 <= 1.5 * kPeriodSeconds;
  if (!continues) {
    ++figures_.silences;
    silence_now_ = 0;
    if (stall) {
      ++figures_.stalls;
    } else {
      ++figures_.underruns;
    }
  }
  silence_now_ += seconds;
  figures_.silence += seconds;
  figures_.longest_silence = std::max(figures_.longest_silence, silence_now_);
  silent_until_ns_ = now;
}

void SoundOut::Fill(std::int16_t* out, int frames) {
  const std::int64_t now = HostClockNs();
  std::lock_guard<std::mutex> lock(mutex_);
  const double period = double(frames) / kAudioRate;
  const double gap = last_callback_ns_ ? double(now - last_callback_ns_) / 1e9 : 0;
  const bool live = live_at_ns_.load() != 0;
  // SDL asks for real time only through RealtimeKit: where that is not
  // running, the thread asks the system itself.
  if (!last_callback_ns_) figures_.realtime = MakeRealTime();
  if (!last_callback_ns_ || gap > kStallPeriods * period) {
    steady_since_ns_ = now;
    steady_frames_ = 0;
    if (last_callback_ns_) {
      if (!live) {
        figures_.start_stall = std::max(figures_.start_stall, gap);
      } else if (primed_ && !paused_) {
        Silence(now, gap - period, true);
      }
    }
  }
  last_callback_ns_ = now;
  if (!live) {
    const double span = double(now - steady_since_ns_) / 1e9;
    if (span >= kSteadySeconds &&
        std::abs(double(steady_frames_) / span / kAudioRate - 1) < kSteadyTolerance) {
      GoLive(now);
    }
  }
  steady_frames_ += frames;
  // A new stretch starts once it has a device buffer (or is all there is).
  if (restarting_ && (int(next_.size() / 2) >= kDeviceFrames || ended_)) {
    const std::size_t fade = std::min<std::size_t>(queue_.size(), 2 * kCrossfadeFrames);
    fade_.assign(queue_.begin(), queue_.begin() + std::ptrdiff_t(fade));
    queue_ = std::move(next_);
    next_.clear();
    restarting_ = false;
    stretch_at_ = next_at_;
    stretch_taken_ = 0;
    primed_ = true;
    queued_.store(int(queue_.size() / 2));
  }
  int sound = 0;
  if (!paused_ && live_at_ns_.load()) {
    const int have = int(queue_.size() / 2);
    if (!primed_ && have > 0 && (have >= length_.frames() || ended_)) primed_ = true;
    if (primed_) {
      sound = std::min(frames, have);
      const int gain = gain_.load();
      auto from = queue_.begin();
      if (gain == 65536) {
        std::copy_n(from, 2 * sound, out);
      } else {
        for (int i = 0; i < 2 * sound; ++i) {
          out[i] = std::int16_t((from[i] * gain + 0x8000) >> 16);  // rounded
        }
      }
      // What the stretch gave way to fades out under its start.
      const int fade = std::min(int(fade_.size()) / 2, sound);
      for (int i = 0; i < fade; ++i) {
        const int w = (i + 1) * 256 / (kCrossfadeFrames + 1);  // of the new sound
        for (int c = 0; c < 2; ++c) {
          int old = (fade_[std::size_t(2 * i + c)] * gain + 0x8000) >> 16;
          out[2 * i + c] = std::int16_t((out[2 * i + c] * w + old * (256 - w)) / 256);
        }
      }
      fade_.clear();
      queue_.erase(from, from + 2 * sound);
      if (!restarting_) stretch_taken_ += sound;
      queued_.store(restarting_ ? int(next_.size() / 2) : int(queue_.size() / 2));
      if (sound < frames && !ended_) {
        Silence(now, double(frames - sound) / kAudioRate, false);
        length_.Underrun(double(now) / 1e9);
        target_.store(length_.frames());
      }
    }
  }
  std::fill(out + 2 * sound, out + 2 * frames, std::int16_t(0));
  // While a new stretch waits, what plays is not its sound.
  clock_.Take(now, frames, restarting_ ? 0 : sound);
  length_.Tick(double(now) / 1e9);
  target_.store(length_.frames());
}

std::unique_ptr<SoundOut> OpenSound(HostClock& host_clock) {
  auto sound = std::make_unique<SoundOut>(host_clock);
  std::string error;
  if (sound->Open(error)) return sound;
  std::fprintf(stderr, "sideways-intro: no audio device (%s); playing silent\n", error.c_str());
  return nullptr;
}

}  // namespace app::window
