// The window's sound: the card's output queued for SDL's audio device,
// whose callback also reads the device's clock for the picture.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "app/run/harness.h"
#include "app/viewer/sound_clock.h"
#include "app/viewer/viewer.h"

namespace app::window {

inline constexpr int kAudioRate = kSoundRate;
inline constexpr int kDeviceFrames = 512;  // the device's buffer: 10.7 ms
// The sound queued ahead of the device (SoundQueueLength): 30 ms while the
// machine keeps up, up to 150 ms after underruns.
inline constexpr double kQueueShortest = 0.030;
inline constexpr double kQueueLongest = 0.150;
// Underruns while the sound starts (the machine and the device settling)
// are told apart in the figures.
inline constexpr double kSettleSeconds = 5.0;

// The sound library's own diagnostics ("ALSA lib ... Unknown PCM default",
// eight lines on a machine without a sound card) stay off the terminal: the
// window says in one line that it plays silent. SDL loads the library
// itself; loading it first and keeping it lets its error handler be set.
void QuietSoundLibrary();

class SoundOut {
 public:
  SoundOut()
      : clock_(kAudioRate, kDeviceFrames), length_(kQueueShortest, kQueueLongest, kAudioRate) {}
  ~SoundOut() {
    if (device_) SDL_CloseAudioDevice(device_);
  }
  bool Open(std::string& error) {
    QuietSoundLibrary();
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
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (!device_) {
      error = SDL_GetError();
      return false;
    }
    // The device runs from now on: silence until the first sound is queued,
    // so that it is warm when the run starts.
    SDL_PauseAudioDevice(device_, 0);
    return true;
  }
  // --- The emulation thread ----------------------------------------------
  // A new stretch of sound from virtual time `t`; what is queued is dropped.
  void Restart(platform::Clocks t) {
    std::lock_guard<std::mutex> lock(mutex_);
    Drop();
    ended_ = false;
    holding_ = false;
    clock_.Restart(t);
  }
  void Push(std::span<const std::int16_t> samples) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (holding_) return;
    queue_.insert(queue_.end(), samples.begin(), samples.end());
    queued_.store(int(queue_.size() / 2));
  }
  // The run has ended: what is queued plays out without waiting for more.
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    ended_ = true;
  }
  int queued_frames() const { return queued_.load(); }
  int target_frames() const { return target_.load(); }

  // --- The window's thread ------------------------------------------------
  // The run in progress is to end (a seek, the window closed): its sound
  // stops here, and what it still makes is not queued.
  void Hold() {
    std::lock_guard<std::mutex> lock(mutex_);
    Drop();
    holding_ = true;
  }
  void SetPaused(bool paused) {
    std::lock_guard<std::mutex> lock(mutex_);
    paused_ = paused;
  }
  // Volume 0..100.
  void SetVolume(int volume, bool muted) {
    gain_.store(int(std::lround(VolumeGain(volume, muted) * 65536)));
  }
  platform::Clocks HeardAt(std::int64_t ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_.HeardAt(ns);
  }
  std::int64_t HostTimeOf(platform::Clocks t) {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_.HostTimeOf(t);
  }
  double ClockError() {
    std::lock_guard<std::mutex> lock(mutex_);
    return clock_.last_error_seconds();
  }
  bool Draining() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !queue_.empty();
  }

  struct Figures {
    std::uint64_t underruns = 0;
    double silence = 0, longest_silence = 0;  // seconds of sound missing
    double longest_settled = 0;               // the longest after the first 5 s of sound
    std::uint64_t stalls = 0;
    double stalled = 0;  // seconds the device took nothing
  };
  Figures figures() {
    std::lock_guard<std::mutex> lock(mutex_);
    return figures_;
  }

 private:
  // What is queued is dropped; the device plays silence until the queue
  // has filled again. Under `mutex_`.
  void Drop() {
    queue_.clear();
    queued_.store(0);
    primed_ = false;
  }
  static void SDLCALL Callback(void* self, Uint8* stream, int len) {
    static_cast<SoundOut*>(self)->Fill(reinterpret_cast<std::int16_t*>(stream), len / 4);
  }
  void Fill(std::int16_t* out, int frames) {
    std::int64_t now = HostClockNs();
    std::lock_guard<std::mutex> lock(mutex_);
    // A device that took nothing for three of its buffers stalled.
    double period = double(frames) / kAudioRate;
    if (last_callback_ns_ && double(now - last_callback_ns_) / 1e9 > 3 * period) {
      ++figures_.stalls;
      figures_.stalled += double(now - last_callback_ns_) / 1e9 - period;
    }
    last_callback_ns_ = now;
    int sound = 0;
    int have = int(queue_.size() / 2);
    if (!paused_) {
      if (!primed_ && have > 0 && (have >= length_.frames() || ended_)) primed_ = true;
      if (primed_) {
        if (!first_sound_ns_) first_sound_ns_ = now;
        sound = std::min(frames, have);
        int gain = gain_.load();
        auto from = queue_.begin();
        if (gain == 65536) {
          std::copy_n(from, 2 * sound, out);
        } else {
          for (int i = 0; i < 2 * sound; ++i) {
            out[i] = std::int16_t((from[i] * gain + 0x8000) >> 16);  // rounded
          }
        }
        queue_.erase(from, from + 2 * sound);
        queued_.store(int(queue_.size() / 2));
        if (sound < frames && !ended_) Underrun(now, frames - sound);
        if (sound == frames) gap_ = 0;
      }
    }
    std::fill(out + 2 * sound, out + 2 * frames, std::int16_t(0));
    clock_.Take(now, frames, sound);
    // Calm for a while: the queue shortens, a step at a time.
    length_.Tick(double(now) / 1e9);
    target_.store(length_.frames());
  }
  void Underrun(std::int64_t now, int missing) {
    if (gap_ == 0) ++figures_.underruns;
    gap_ += missing;
    figures_.silence += double(missing) / kAudioRate;
    figures_.longest_silence = std::max(figures_.longest_silence, double(gap_) / kAudioRate);
    if (double(now - first_sound_ns_) / 1e9 > kSettleSeconds) {
      figures_.longest_settled = std::max(figures_.longest_settled, double(gap_) / kAudioRate);
    }
    length_.Underrun(double(now) / 1e9);
    target_.store(length_.frames());
  }

  SDL_AudioDeviceID device_ = 0;
  std::mutex mutex_;
  std::deque<std::int16_t> queue_;
  std::atomic<int> queued_{0};
  std::atomic<int> target_{int(kQueueShortest * kAudioRate)};
  std::atomic<int> gain_{65536};
  bool primed_ = false, ended_ = false, paused_ = false, holding_ = false;
  int gap_ = 0;  // frames of the silence in progress
  std::int64_t last_callback_ns_ = 0;
  std::int64_t first_sound_ns_ = 0;
  SoundClock clock_;
  SoundQueueLength length_;
  Figures figures_;
};

// The window's sound device, open and running (silent until sound is
// queued); null, with a line on standard error, where there is none.
std::unique_ptr<SoundOut> OpenSound();

}  // namespace app::window
