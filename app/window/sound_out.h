// The window's sound: the card's output queued for SDL's audio device,
// whose callback also reads the device's clock for the picture.
#pragma once

#include <SDL.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "app/run/harness.h"
#include "app/viewer/sound_clock.h"
#include "app/viewer/viewer.h"
#include "app/window/host_clock.h"

namespace app::window {

inline constexpr int kAudioRate = kSoundRate;
inline constexpr int kDeviceFrames = 512;  // the device's buffer: 10.7 ms
// The sound queued ahead of the device (SoundQueueLength): 30 ms while the
// machine keeps up, as long as its thread's stalls need (or half as long
// again after an underrun), up to half a second.
inline constexpr double kQueueShortest = 0.030;
inline constexpr double kQueueLongest = 0.500;

// The sound library's own diagnostics ("ALSA lib ... Unknown PCM default",
// eight lines on a machine without a sound card) stay off the terminal: the
// window says in one line that it plays silent. SDL loads the library
// itself; loading it first and keeping it lets its error handler be set.
void QuietSoundLibrary();

// The device's clock is known once it has taken sound at its own pace for a
// while: until then (a sound server that starts its stream a second or two
// late) the picture and the machine run on the host clock, and when the
// device starts the queue is cut to the sound of the picture shown, so the
// picture hands over to the sound's clock without a jump.
class SoundOut {
 public:
  // `host_clock`: the picture's clock until the device's is known.
  explicit SoundOut(HostClock& host_clock);
  ~SoundOut();
  bool Open(std::string& error);

  // --- The emulation thread ----------------------------------------------
  // A new stretch of sound from virtual time `t`. What is queued plays on
  // until the stretch's first device buffer is there, then gives way to it
  // with a short crossfade: a seek leaves no silence.
  void Restart(platform::Clocks t);
  void Push(std::span<const std::int16_t> samples);
  // The run has ended: what is queued plays out without waiting for more.
  void End();
  // The run in progress is to end (a seek): what it still makes is not
  // queued; what is queued plays on.
  void Hold();
  int queued_frames() const { return queued_.load(); }
  int target_frames() const { return target_.load(); }
  // Whether the picture and the machine follow the device's clock at host
  // time `ns` (else the host clock).
  bool live(std::int64_t ns) const {
    std::int64_t at = live_at_ns_.load();
    return at != 0 && ns >= at;
  }

  // --- The window's thread ------------------------------------------------
  void SetPaused(bool paused);
  // Volume 0..100.
  void SetVolume(int volume, bool muted);
  platform::Clocks HeardAt(std::int64_t ns);
  std::int64_t HostTimeOf(platform::Clocks t);
  double ClockError();
  bool Draining();

  struct Figures {
    // Silences as the sink hears them after the start: the queue running
    // dry (underruns) and the device taking nothing (stalls), one silence
    // where they meet.
    std::uint64_t silences = 0;
    double silence = 0, longest_silence = 0;  // seconds
    std::uint64_t underruns = 0, stalls = 0;
    // Until the device's clock was known (its start): how long it was, and
    // the longest stall in it.
    double start_seconds = -1, start_stall = 0;
    double longest_queue = 0;  // seconds: the longest the queue grew
    bool realtime = false;     // SDL's sound thread runs in real time (from its first callback)
  };
  Figures figures();

 private:
  static void SDLCALL Callback(void* self, Uint8* stream, int len);
  void Fill(std::int16_t* out, int frames);
  // Under `mutex_`.
  void Drop(std::size_t frames);  // from the front of the queue
  void GoLive(std::int64_t now);
  void Silence(std::int64_t now, double seconds, bool stall);
  platform::Clocks FrontAt() const;

  HostClock& host_clock_;
  SDL_AudioDeviceID device_ = 0;
  std::mutex mutex_;
  std::deque<std::int16_t> queue_;  // interleaved stereo
  std::vector<std::int16_t> fade_;  // the sound given way to, faded out over the next
  std::deque<std::int16_t> next_;   // a new stretch's first sound, until it can start
  bool restarting_ = false;         // next_ is filling
  platform::Clocks next_at_ = 0;
  std::atomic<int> queued_{0};
  std::atomic<int> target_{0};
  std::atomic<int> gain_{65536};
  std::atomic<std::int64_t> live_at_ns_{0};
  bool primed_ = false, ended_ = false, paused_ = false, holding_ = false;
  platform::Clocks stretch_at_ = 0;    // virtual time of the stretch's start
  std::int64_t stretch_taken_ = 0;     // its frames taken or dropped from the front
  std::int64_t last_callback_ns_ = 0;  // host times
  std::int64_t opened_ns_ = 0;
  int after_push_ = 0;  // frames queued after the last push (0: none to compare)
  std::int64_t steady_since_ns_ = 0, steady_frames_ = 0;  // the device's pace of late
  std::int64_t silent_until_ns_ = 0;  // the silence in progress heard until then
  double silence_now_ = 0;            // its length so far, seconds
  SoundClock clock_;
  SoundQueueLength length_;
  Figures figures_;
};

// The window's sound device, open and running (silent until sound is
// queued); null, with a line on standard error, where there is none.
std::unique_ptr<SoundOut> OpenSound(HostClock& host_clock);

}  // namespace app::window
