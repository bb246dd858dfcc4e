#include "app/window/window.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/io/output.h"
#include "app/io/picture.h"
#include "app/io/png_pool.h"
#include "app/run/harness.h"
#include "app/run/run.h"
#include "app/viewer/sound_clock.h"
#include "platform/gf1.h"
#include "platform/text_fonts.h"

#ifdef INTRO_WITH_X11
#include <X11/Xlib.h>
#endif

namespace app {
namespace {

constexpr int kAudioRate = kSoundRate;
constexpr int kDeviceFrames = 512;  // the device's buffer: 10.7 ms
// The sound queued ahead of the device: short while the machine keeps up,
// longer after an underrun, shorter again once it has been calm a while.
constexpr double kQueueShortest = 0.030;
constexpr double kQueueLongest = 0.150;
constexpr double kQueueGrowth = 1.5;
constexpr double kCalmBeforeShrinking = 10.0;  // seconds without an underrun
constexpr double kShrinkEvery = 2.0, kShrinkStep = 0.005;
// Underruns while the sound starts (the machine and the device settling)
// are told apart in the figures.
constexpr double kSettleSeconds = 5.0;
// How far below its length the queue may fall before the machine, which
// fills it far faster than it plays, is woken again.
constexpr std::int64_t kPaceSlackNs = 5'000'000;
// Without sound the machine runs this far ahead of the picture.
constexpr double kSilentLead = 0.030;
// Frames kept for the picture: more than the longest queue holds.
constexpr std::size_t kMaxQueuedFrames = 24;
constexpr double kSeekStepSeconds = 5.0;
constexpr int kVolumeStep = 5;

void SleepUntilNs(std::int64_t t) {
  timespec ts{time_t(t / 1000000000), long(t % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

// The sound library's own diagnostics ("ALSA lib ... Unknown PCM default",
// eight lines on a machine without a sound card) stay off the terminal: the
// window says in one line that it plays silent. SDL loads the library
// itself; loading it first and keeping it lets its error handler be set.
void IgnoreSoundLibraryError(const char*, int, const char*, int, const char*, ...) {}

void QuietSoundLibrary() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  static void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return;
  auto set = reinterpret_cast<int (*)(Handler)>(dlsym(library, "snd_lib_error_set_handler"));
  if (set) set(&IgnoreSoundLibraryError);
}

// Without XDG_RUNTIME_DIR there is no Wayland display to reach, and the
// Wayland library (or EGL, probing it for the offscreen driver) would say
// so on the terminal when SDL tries it: the drivers are tried without it
// (unless the user has named one).
void SkipUnreachableWayland() {
  if (SDL_getenv("SDL_VIDEODRIVER") || SDL_getenv("XDG_RUNTIME_DIR")) return;
  const char* display = SDL_getenv("WAYLAND_DISPLAY");
  if (display && display[0] == '/') return;
  std::string drivers;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    std::string name = SDL_GetVideoDriver(i);
    // Neither is a window anyone sees; both are refused below anyway.
    if (name == "wayland" || name == "offscreen" || name == "dummy") continue;
    drivers += (drivers.empty() ? "" : ",") + name;
  }
  if (!drivers.empty()) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
}

// The window's sound: the card's output, queued for the device's callback,
// which also reads the device's clock for the picture.
class SoundOut {
 public:
  SoundOut() : clock_(kAudioRate, kDeviceFrames) {}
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
    target_frames_ = int(kQueueShortest * kAudioRate);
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
  // Volume 0..100 (perceived loudness: the amplitude goes with its cube).
  void SetVolume(int volume, bool muted) {
    double a = muted ? 0 : std::pow(volume / 100.0, 3);
    gain_.store(int(std::lround(a * 65536)));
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
      if (!primed_ && have > 0 && (have >= target_frames_ || ended_)) primed_ = true;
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
    if (target_frames_ > int(kQueueShortest * kAudioRate) &&
        double(now - last_underrun_ns_) / 1e9 > kCalmBeforeShrinking &&
        double(now - last_shrink_ns_) / 1e9 > kShrinkEvery) {
      last_shrink_ns_ = now;
      target_frames_ = std::max(int(kQueueShortest * kAudioRate),
                                target_frames_ - int(kShrinkStep * kAudioRate));
      target_.store(target_frames_);
    }
  }
  void Underrun(std::int64_t now, int missing) {
    if (gap_ == 0) ++figures_.underruns;
    gap_ += missing;
    figures_.silence += double(missing) / kAudioRate;
    figures_.longest_silence = std::max(figures_.longest_silence, double(gap_) / kAudioRate);
    if (double(now - first_sound_ns_) / 1e9 > kSettleSeconds) {
      figures_.longest_settled = std::max(figures_.longest_settled, double(gap_) / kAudioRate);
    }
    last_underrun_ns_ = last_shrink_ns_ = now;
    target_frames_ = std::min(int(kQueueLongest * kAudioRate), int(target_frames_ * kQueueGrowth));
    target_.store(target_frames_);
  }

  SDL_AudioDeviceID device_ = 0;
  std::mutex mutex_;
  std::deque<std::int16_t> queue_;
  std::atomic<int> queued_{0};
  std::atomic<int> target_{int(kQueueShortest * kAudioRate)};
  std::atomic<int> gain_{65536};
  int target_frames_ = int(kQueueShortest * kAudioRate);
  bool primed_ = false, ended_ = false, paused_ = false, holding_ = false;
  int gap_ = 0;  // frames of the silence in progress
  std::int64_t last_callback_ns_ = 0, last_underrun_ns_ = 0, last_shrink_ns_ = 0;
  std::int64_t first_sound_ns_ = 0;
  SoundClock clock_;
  Figures figures_;
};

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

struct TimedFrame {
  platform::Clocks at = 0;
  platform::Frame frame;
  bool changed = true;  // another picture than the frame before it
  std::uint64_t run = 0;
};

// A request of the viewer's that ends the run in progress and starts another.
struct Seek {
  StartPoint to;
  bool pending = false;
};

// State shared by the emulation thread and the window's thread.
struct Shared {
  std::mutex mutex;
  std::condition_variable wake;   // the emulation's: a pause ended, a seek
  std::deque<TimedFrame> frames;  // oldest first
  std::uint64_t run = 0;          // the run the frames belong to
  Seek seek;
  std::atomic<bool> paused{false};                               // set under `mutex`, for `wake`
  std::vector<std::pair<std::string, platform::Clocks>> scenes;  // of the run, in order
  Harness* harness = nullptr;                                    // the run in progress
  std::atomic<bool> quit{false};                                 // the window was closed
  std::atomic<bool> finished{false};                             // the emulation thread has ended
  std::atomic<bool> waiting_for_frame{false};  // the window's thread, for the next frame
  std::atomic<std::uint64_t> changes{0};       // picture changes made in real time
  int exit_code = 0;
  Uint32 frame_event = 0;
};

// The emulation thread's host: frames and sound into the queues, paced on
// the picture's clock.
class WindowHost : public Host {
 public:
  WindowHost(Shared& s, SoundOut* sound, HostClock& host_clock, std::uint64_t run)
      : s_(s), sound_(sound), host_clock_(host_clock), run_(run) {}
  void SetHarness(Harness* h) { harness_ = h; }

  bool WantsSound() const override { return sound_ != nullptr; }
  void OnStart(platform::Clocks t) override {
    if (sound_) sound_->Restart(t);
    host_clock_.Restart(t, HostClockNs());
    last_pull_ = t;
  }
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks until) override {
    sound_->Push(samples);
    last_pull_ = until;
  }
  void OnScene(std::string_view name, platform::Clocks t) override {
    std::lock_guard<std::mutex> lock(s_.mutex);
    s_.scenes.emplace_back(std::string(name), t);
  }
  void OnFrame(const platform::Frame& f, platform::Clocks t) override {
    bool changed = !have_last_ || f.pixels != last_.pixels || f.rgb != last_.rgb;
    if (changed) {
      last_.pixels = f.pixels;
      last_.rgb = f.rgb;
      have_last_ = true;
      s_.changes.fetch_add(1);
    }
    {
      std::lock_guard<std::mutex> lock(s_.mutex);
      if (s_.run != run_) return;
      if (s_.frames.size() >= kMaxQueuedFrames) s_.frames.pop_front();
      s_.frames.push_back(TimedFrame{t, f, changed, run_});
    }
    // The window's thread is woken only when it waits for a frame.
    if (s_.waiting_for_frame.exchange(false)) {
      SDL_Event ev{};
      ev.type = s_.frame_event;
      SDL_PushEvent(&ev);
    }
  }
  void Pace(platform::Clocks now) override {
    platform::Machine& m = *harness_->machine();
    WaitWhilePaused(m);
    if (sound_) {
      if (now - last_pull_ >= platform::FromSeconds(0.004)) harness_->PullSound(now);
      // More than the queue's length queued: sleep until a little less is,
      // so that the thread wakes a few hundred times a second, not thousands.
      int excess = sound_->queued_frames() - sound_->target_frames();
      if (excess > 0 && !m.StopRequested()) {
        std::int64_t ns = std::int64_t(excess) * 1'000'000'000 / kAudioRate + kPaceSlackNs;
        SleepUntilNs(HostClockNs() + std::min<std::int64_t>(ns, 20'000'000));
        WaitWhilePaused(m);
      }
    } else {
      // Ahead of the picture by more than the lead: sleep until a little
      // less ahead, as above.
      std::int64_t due = host_clock_.HostTimeOf(now - platform::FromSeconds(kSilentLead));
      while (due > HostClockNs() && !m.StopRequested()) {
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
    s_.wake.wait(lock, [&] { return !s_.paused || m.StopRequested(); });
  }

  Shared& s_;
  SoundOut* sound_;
  HostClock& host_clock_;
  std::uint64_t run_;
  Harness* harness_ = nullptr;
  platform::Clocks last_pull_ = 0;
  platform::Frame last_;
  bool have_last_ = false;
};

// Runs the intro, and runs it again from power-on for every seek: the run is
// deterministic, so a replay to the target is the same machine there.
void Emulate(const Options& o, Shared& s, SoundOut* sound, HostClock& host_clock) {
  SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
  StartPoint start = StartPointFor(o);
  for (;;) {
    std::uint64_t run;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      run = s.run;
      s.scenes.clear();
    }
    WindowHost host(s, sound, host_clock, run);
    RunSettings settings;
    settings.start = start;
    settings.tail_seconds = kClosingScreenSeconds;
    Harness harness(o, host, settings);
    host.SetHarness(&harness);
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.harness = &harness;
      if (s.quit.load() || s.run != run) harness.RequestStop(0);
    }
    IntroResult result = harness.Run();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.harness = nullptr;
    if (s.seek.pending && !s.quit.load()) {
      start = s.seek.to;
      s.seek.pending = false;
      continue;
    }
    if (sound) sound->End();
    s.exit_code = s.quit.load() ? 0 : result.exit_code;
    break;
  }
  s.finished.store(true);
  SDL_Event ev{};
  ev.type = s.frame_event;
  SDL_PushEvent(&ev);
}

// --- The picture ----------------------------------------------------------

// Text in the VGA's 8x16 font, `scale` times its size, on a box that darkens
// what lies under it; into 32-bit pixels with 8 bits a channel.
struct OverlayText {
  std::vector<std::string> lines;
  int scale = 1;
  int width() const {
    std::size_t n = 0;
    for (const auto& l : lines) n = std::max(n, l.size());
    return (int(n) * 8 + 8) * scale;
  }
  int height() const { return (int(lines.size()) * 16 + 8) * scale; }
  // Draws at (x, y) of the w x h area at `base`; clipped to the area.
  void Draw(std::uint32_t* base, std::size_t pitch, int w, int h, int x, int y, std::uint32_t ink,
            bool darken, std::uint32_t paper) const {
    int bw = std::min(width(), w - x), bh = std::min(height(), h - y);
    for (int r = 0; r < bh; ++r) {
      std::uint32_t* row = base + std::size_t(y + r) * pitch + x;
      for (int c = 0; c < bw; ++c) row[c] = darken ? (row[c] >> 2) & 0x3F3F3F3Fu : paper;
    }
    for (std::size_t li = 0; li < lines.size(); ++li) {
      const std::string& text = lines[li];
      for (std::size_t ci = 0; ci < text.size(); ++ci) {
        const unsigned char* glyph = &kTextFont8x16[std::size_t(std::uint8_t(text[ci])) * 16];
        for (int gy = 0; gy < 16 * scale; ++gy) {
          int py = (4 + int(li) * 16) * scale + gy;
          if (py >= bh) break;
          std::uint8_t bits = glyph[gy / scale];
          std::uint32_t* row = base + std::size_t(y + py) * pitch + x;
          for (int gx = 0; gx < 8 * scale; ++gx) {
            int px = (4 + int(ci) * 8) * scale + gx;
            if (px < bw && (bits & (0x80 >> (gx / scale)))) row[px] = ink;
          }
        }
      }
    }
  }
};

// The frame's DAC entries as opaque 0xAARRGGBB (each mapped through `map`).
template <typename Map>
std::array<std::uint32_t, 256> OpaquePalette(const platform::Frame& f, Map map) {
  std::array<std::uint32_t, 256> p;
  for (int i = 0; i < 256; ++i) p[i] = 0xFF000000u | map(f.rgb[i]);
  return p;
}
std::uint32_t AsIs(std::uint32_t c) { return c; }

// True when the renderer is OpenGL drawn by a CPU rasteriser (llvmpipe and
// the like, as under Xvfb or in a virtual machine).
bool IsSoftwareGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::string(info.name).rfind("opengl", 0) != 0) {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get ? get(0x1F01 /* GL_RENDERER */) : nullptr;
  if (!name) return false;
  std::string n = reinterpret_cast<const char*>(name);
  return n.find("llvmpipe") != std::string::npos || n.find("softpipe") != std::string::npos ||
         n.find("Software") != std::string::npos || n.find("swrast") != std::string::npos;
}

// Where the picture goes: a GPU renderer that scales the VGA-sized texture
// itself, or, when drawing is done on the CPU anyway, the window's own
// surface, into which the picture is scaled once.
class Screen {
 public:
  virtual ~Screen() = default;
  // Draws `f` in the picture's rectangle with the overlay (when it has
  // lines) and shows it; fills `capture` with the picture when asked.
  // Returns where the frame went, in the window's pixels.
  virtual Rect Show(const platform::Frame& f, const OverlayText& overlay, Image* capture) = 0;
  // Presents wait for the display's refresh.
  virtual bool vsync() const { return false; }
};

class GpuScreen : public Screen {
 public:
  GpuScreen(SDL_Renderer* r, ScaleMode mode) : renderer_(r), mode_(mode) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(r, &info);
    vsync_ = info.flags & SDL_RENDERER_PRESENTVSYNC;
    targets_ = info.flags & SDL_RENDERER_TARGETTEXTURE;
  }
  ~GpuScreen() override {
    for (SDL_Texture* t : {native_, prescaled_, overlay_}) {
      if (t) SDL_DestroyTexture(t);
    }
    SDL_DestroyRenderer(renderer_);
  }
  bool vsync() const override { return vsync_; }
  Rect Show(const platform::Frame& f, const OverlayText& overlay, Image* capture) override {
    int ow, oh;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    Rect picture = PictureRect(ow, oh);
    Rect fr = FrameRect(mode_, picture, f.width, f.height);
    SDL_Rect dst{fr.x, fr.y, fr.w, fr.h};
    Texture(native_, native_w_, native_h_, f.width, f.height, SDL_TEXTUREACCESS_STREAMING,
            SDL_ScaleModeNearest);
    void* pixels = nullptr;
    int pitch = 0;
    if (native_ && SDL_LockTexture(native_, nullptr, &pixels, &pitch) == 0) {
      auto palette = OpaquePalette(f, AsIs);
      auto* out = static_cast<std::uint32_t*>(pixels);
      for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* src = &f.pixels[std::size_t(y) * f.width];
        std::uint32_t* row = out + std::size_t(y) * (pitch / 4);
        for (int x = 0; x < f.width; ++x) row[x] = palette[src[x]];
      }
      SDL_UnlockTexture(native_);
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    int kx = std::max(1, fr.w / f.width), ky = std::max(1, fr.h / f.height);
    bool whole = kx * f.width == fr.w && ky * f.height == fr.h;
    if (mode_ == ScaleMode::kSharp && !whole && targets_) {
      // Whole factors on the GPU, then a linear filter to the size.
      Texture(prescaled_, pre_w_, pre_h_, f.width * kx, f.height * ky, SDL_TEXTUREACCESS_TARGET,
              SDL_ScaleModeLinear);
      SDL_SetRenderTarget(renderer_, prescaled_);
      SDL_RenderCopy(renderer_, native_, nullptr, nullptr);
      SDL_SetRenderTarget(renderer_, nullptr);
      SDL_RenderCopy(renderer_, prescaled_, nullptr, &dst);
    } else {
      SDL_RenderCopy(renderer_, native_, nullptr, &dst);
    }
    if (capture) {
      capture->width = picture.w;
      capture->height = picture.h;
      capture->rgb.assign(std::size_t(picture.w) * picture.h, 0);
      SDL_Rect r{picture.x, picture.y, picture.w, picture.h};
      SDL_RenderReadPixels(renderer_, &r, SDL_PIXELFORMAT_ARGB8888, capture->rgb.data(),
                           picture.w * 4);
    }
    if (!overlay.lines.empty()) DrawOverlay(overlay, picture);
    SDL_RenderPresent(renderer_);
    return fr;
  }

 private:
  void Texture(SDL_Texture*& t, int& tw, int& th, int w, int h, int access, SDL_ScaleMode scale) {
    if (t && tw == w && th == h) return;
    if (t) SDL_DestroyTexture(t);
    t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, access, w, h);
    if (t) SDL_SetTextureScaleMode(t, scale);
    tw = w;
    th = h;
  }
  void DrawOverlay(const OverlayText& overlay, const Rect& picture) {
    int w = overlay.width(), h = overlay.height();
    Texture(overlay_, overlay_w_, overlay_h_, w, h, SDL_TEXTUREACCESS_STREAMING,
            SDL_ScaleModeNearest);
    void* pixels = nullptr;
    int pitch = 0;
    if (!overlay_ || SDL_LockTexture(overlay_, nullptr, &pixels, &pitch) != 0) return;
    overlay.Draw(static_cast<std::uint32_t*>(pixels), std::size_t(pitch / 4), w, h, 0, 0,
                 0xFFFFFFFFu, false, 0xB0000000u);
    SDL_UnlockTexture(overlay_);
    SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
    int margin = 8 * overlay.scale;
    SDL_Rect r{picture.x + margin, picture.y + margin, std::min(w, picture.w - margin),
               std::min(h, picture.h - margin)};
    SDL_Rect src{0, 0, r.w, r.h};
    SDL_RenderCopy(renderer_, overlay_, &src, &r);
  }

  SDL_Renderer* renderer_;
  ScaleMode mode_;
  bool vsync_ = false, targets_ = false;
  SDL_Texture *native_ = nullptr, *prescaled_ = nullptr, *overlay_ = nullptr;
  int native_w_ = 0, native_h_ = 0, pre_w_ = 0, pre_h_ = 0, overlay_w_ = 0, overlay_h_ = 0;
};

class SurfaceScreen : public Screen {
 public:
  SurfaceScreen(SDL_Window* w, ScaleMode mode) : window_(w), mode_(mode) {}
  Rect Show(const platform::Frame& f, const OverlayText& overlay, Image* capture) override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface || surface->format->BytesPerPixel != 4) return Rect{};
    Rect picture = PictureRect(surface->w, surface->h);
    Rect fr = FrameRect(mode_, picture, f.width, f.height);
    SDL_LockSurface(surface);
    auto* base = static_cast<std::uint32_t*>(surface->pixels);
    std::size_t pitch = std::size_t(surface->pitch / 4);
    bool layout = surface->w != last_w_ || surface->h != last_h_ || !(fr == last_frame_rect_) ||
                  overlay.lines.size() != last_overlay_lines_;
    if (layout) {
      // A new size, mode or overlay: the borders are cleared once.
      for (int y = 0; y < surface->h; ++y)
        std::fill_n(base + std::size_t(y) * pitch, surface->w, 0u);
      last_w_ = surface->w, last_h_ = surface->h, last_frame_rect_ = fr;
      last_overlay_lines_ = overlay.lines.size();
    }
    std::uint32_t* at = base + std::size_t(fr.y) * pitch + fr.x;
    bool rgb = surface->format->format == SDL_PIXELFORMAT_ARGB8888 ||
               surface->format->format == SDL_PIXELFORMAT_RGB888;
    if (rgb) {
      scaler_.Draw(f, OpaquePalette(f, AsIs).data(), at, pitch, fr.w, fr.h, mode_);
    } else {  // another 32-bit layout: the palette mapped through it
      auto palette = OpaquePalette(f, [&](std::uint32_t c) {
        return SDL_MapRGB(surface->format, Uint8(c >> 16), Uint8(c >> 8), Uint8(c));
      });
      scaler_.Draw(f, palette.data(), at, pitch, fr.w, fr.h, mode_);
    }
    if (capture) {
      capture->width = picture.w;
      capture->height = picture.h;
      capture->rgb.resize(std::size_t(picture.w) * picture.h);
      const std::uint32_t* from = base + std::size_t(picture.y) * pitch + picture.x;
      for (int y = 0; y < picture.h; ++y) {
        std::copy_n(from + std::size_t(y) * pitch, picture.w,
                    &capture->rgb[std::size_t(y) * picture.w]);
      }
    }
    if (!overlay.lines.empty()) {
      int margin = 8 * overlay.scale;
      std::uint32_t ink = SDL_MapRGB(surface->format, 255, 255, 255);
      overlay.Draw(base, pitch, surface->w, surface->h, picture.x + margin, picture.y + margin, ink,
                   true, 0);
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window_);
    return fr;
  }

 private:
  SDL_Window* window_;
  ScaleMode mode_;
  PictureScaler scaler_;
  int last_w_ = 0, last_h_ = 0;
  Rect last_frame_rect_;
  std::size_t last_overlay_lines_ = 0;
};

void SetFullscreen(SDL_Window* window, bool on) {
  SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
  if (!on) {
    SDL_SetWindowFullscreen(window, 0);
    return;
  }
  // A 70 Hz mode at the desktop's size shows every frame exactly once.
  int display = SDL_GetWindowDisplayIndex(window);
  SDL_DisplayMode desktop;
  if (display >= 0 && SDL_GetDesktopDisplayMode(display, &desktop) == 0) {
    for (int i = 0; i < SDL_GetNumDisplayModes(display); ++i) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(display, i, &mode) == 0 && mode.refresh_rate == 70 &&
          mode.w == desktop.w && mode.h == desktop.h) {
        SDL_SetWindowDisplayMode(window, &mode);
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN);
        return;
      }
    }
  }
  SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

// Ends the run in progress (the intro gives back what it changed); with
// `quit` no other follows. For any thread but the emulation's.
void StopRun(Shared& s, bool quit) {
  if (quit) s.quit.store(true);
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.harness) s.harness->RequestStop(0);
  s.wake.notify_all();
}

// --- A window destroyed from outside, a display that went away ------------

std::atomic<bool> g_window_lost{false};
Shared* g_shared = nullptr;

// Ends the run as a closed window does: the emulation stops (the intro
// gives back what it changed), then the process ends with status 0.
[[noreturn]] void EndForLostDisplay() {
  if (Shared* s = g_shared) {
    StopRun(*s, true);
    for (int i = 0; i < 200 && !s->finished.load(); ++i) SDL_Delay(10);
  }
  std::fprintf(stderr, "sideways-intro: the display connection was lost; stopped\n");
  std::fflush(stdout);
  std::_Exit(0);
}

#ifdef INTRO_WITH_X11
unsigned long g_window_xid = 0;
int (*g_previous_x_error)(Display*, XErrorEvent*) = nullptr;

int OnXError(Display* display, XErrorEvent* e) {
  if (e->resourceid == g_window_xid || e->error_code == BadWindow || e->error_code == BadDrawable) {
    g_window_lost.store(true);
    return 0;
  }
  return g_previous_x_error ? g_previous_x_error(display, e) : 0;
}
int OnXIoError(Display*) { EndForLostDisplay(); }

void WatchX11Window(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  g_window_xid = info.info.x11.window;
  g_previous_x_error = XSetErrorHandler(&OnXError);
  XSetIOErrorHandler(&OnXIoError);
}
#else
void WatchX11Window(SDL_Window*) {}
#endif

// --- The figures of --stats -----------------------------------------------

struct Figures {
  std::uint64_t presents = 0, distinct = 0, missed = 0;
  std::vector<double> present_errors;  // seconds after the frame was due
  double offset_sum = 0, offset_max = 0;
  std::uint64_t offsets = 0;
  double first_frame = -1;  // seconds from the start of the run
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::size_t k = std::min(v.size() - 1, std::size_t(p * double(v.size())));
  std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(k), v.end());
  return v[k];
}

std::string ScreenshotName(const std::string& dir, double seconds) {
  namespace fs = std::filesystem;
  fs::path folder = dir.empty() ? fs::path(".") : fs::path(dir);
  // The time rounded down to the millisecond: --screenshot at that time
  // picks the same frame.
  char base[48];
  std::snprintf(base, sizeof base, "intro-%07.3f", std::floor(seconds * 1000) / 1000);
  fs::path p = folder / (std::string(base) + ".png");
  std::error_code ec;
  for (int n = 2; fs::exists(p, ec); ++n)
    p = folder / (std::string(base) + "-" + std::to_string(n) + ".png");
  return p.string();
}

bool SamePicture(const platform::Frame& a, const platform::Frame& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels && a.rgb == b.rgb;
}

}  // namespace

int RunWindow(const Options& o) {
  std::int64_t process_start = HostClockNs();
  // The window's thread and the emulation's run above other programs where
  // the system allows it (SDL's sound thread raises its own).
  SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
  ScaleMode mode = o.scale;
  if (!o.capture_dir.empty()) {
    try {
      if (!std::filesystem::is_directory(o.capture_dir)) {
        throw std::runtime_error("--capture-dir " + o.capture_dir + " is not a folder");
      }
      CheckWritable(std::filesystem::path(o.capture_dir) / "intro-screenshot.png");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sideways-intro: %s\n", e.what());
      return 2;
    }
  }
  FILE* present_log = nullptr;
  if (!o.present_log.empty()) {
    if (!(present_log = std::fopen(o.present_log.c_str(), "w"))) {
      std::fprintf(stderr, "sideways-intro: cannot write %s\n", o.present_log.c_str());
      return 2;
    }
    setvbuf(present_log, nullptr, _IOLBF, 0);  // a test reads it as it grows
  }
  SkipUnreachableWayland();
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr,
                 "sideways-intro: no display (%s); use --headless or --record FILE.mkv to render "
                 "offline\n",
                 SDL_GetError());
    return 2;
  }
  // Without a display SDL falls back to its offscreen driver; that is no
  // window a user can see, unless asked for by name.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !SDL_getenv("SDL_VIDEODRIVER")) {
    std::fprintf(
        stderr,
        "sideways-intro: no display; use --headless or --record FILE.mkv to render offline\n");
    SDL_Quit();
    return 2;
  }
  std::unique_ptr<SoundOut> sound;
  if (!o.mute) {
    sound = std::make_unique<SoundOut>();
    std::string error;
    if (!sound->Open(error)) {
      std::fprintf(stderr, "sideways-intro: no audio device (%s); playing silent\n", error.c_str());
      sound.reset();
    }
  }
  int volume = o.volume;
  bool muted = false;
  if (sound) sound->SetVolume(volume, muted);

  // The machine starts (and fast-forwards to a seek) while the window and
  // its renderer are made.
  Shared shared;
  shared.frame_event = SDL_RegisterEvents(1);
  g_shared = &shared;
  HostClock host_clock;
  host_clock.Restart(0, HostClockNs());
  std::thread emulation([&] { Emulate(o, shared, sound.get(), host_clock); });
  auto abandon = [&] {
    StopRun(shared, true);
    emulation.join();
    g_shared = nullptr;
    sound.reset();
    SDL_Quit();
    return 2;
  };

  // Default size: 1600x1200 (5x6 per VGA pixel) when the desktop has room,
  // otherwise the largest 4:3 size in 85% of it.
  int win_w = o.window_width, win_h = o.window_height;
  if (win_w == 0) {
    SDL_DisplayMode dm;
    int dw = 1280, dh = 960;
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0) dw = dm.w, dh = dm.h;
    Rect r = PictureRect(dw * 85 / 100, dh * 85 / 100);
    win_w = std::clamp(r.w, 320, 1600);
    win_h = std::clamp(r.h, 240, 1200);
  }
  SDL_Window* window =
      SDL_CreateWindow("Sideways - 32 KB intro", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                       win_w, win_h, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    std::fprintf(stderr, "sideways-intro: cannot open a window (%s); use --headless or --record\n",
                 SDL_GetError());
    return abandon();
  }
  WatchX11Window(window);
  std::unique_ptr<Screen> screen;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  SDL_RendererInfo info{};
  bool want_gpu =
      SDL_getenv("INTRO_RENDERER") && std::string(SDL_getenv("INTRO_RENDERER")) == "gpu";
  if (renderer && SDL_GetRendererInfo(renderer, &info) == 0 &&
      (info.flags & SDL_RENDERER_ACCELERATED) && (want_gpu || !IsSoftwareGl(renderer))) {
    screen = std::make_unique<GpuScreen>(renderer, mode);
  } else {
    // A GL that draws on the CPU costs far more than writing the scaled
    // picture into the window's surface directly.
    if (renderer) SDL_DestroyRenderer(renderer);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_GetWindowSurface(window)) screen = std::make_unique<SurfaceScreen>(window, mode);
  }
  if (!screen) {
    std::fprintf(stderr, "sideways-intro: cannot draw in the window (%s)\n", SDL_GetError());
    SDL_DestroyWindow(window);
    return abandon();
  }
  // Presents paced by the display's refresh when it has one we know;
  // otherwise by the host clock at the frames' own times.
  double refresh_hz = 0;
  {
    SDL_DisplayMode dm;
    int display = SDL_GetWindowDisplayIndex(window);
    if (display >= 0 && SDL_GetCurrentDisplayMode(display, &dm) == 0) refresh_hz = dm.refresh_rate;
  }
  bool vsync = screen->vsync() && refresh_hz > 0;
  bool fullscreen = o.fullscreen;
  if (fullscreen) SetFullscreen(window, true);

  auto heard = [&](std::int64_t ns) { return sound ? sound->HeardAt(ns) : host_clock.At(ns); };
  auto due_ns = [&](platform::Clocks t) {
    return sound ? sound->HostTimeOf(t) : host_clock.HostTimeOf(t);
  };

  Figures fig;
  platform::Frame shown;  // the picture on the screen
  platform::Clocks shown_at = 0;
  bool have_picture = false;
  std::uint64_t shown_run = ~0ull;  // a run's first frame is shown at once
  bool paused = false, overlay_on = false;
  std::int64_t overlay_drawn = 0, last_flip = 0;
  std::vector<Screenshot> captures = o.captures;
  std::sort(captures.begin(), captures.end(),
            [](const Screenshot& a, const Screenshot& b) { return a.seconds < b.seconds; });
  std::size_t next_capture = 0;
  bool capture_failed = false;       // a --capture not written: the run ends with 1
  std::vector<std::thread> writers;  // screenshots of F12
  std::int64_t drain_until = 0;
  std::string note;

  auto current_scene = [&](std::size_t& index, platform::Clocks& start) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    index = std::size(kSceneNames);
    for (const auto& [name, t] : shared.scenes) {
      if (t > shown_at) break;
      for (std::size_t i = 0; i < std::size(kSceneNames); ++i) {
        if (name == kSceneNames[i]) index = i, start = t;
      }
    }
  };
  auto seek = [&](StartPoint to) {
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.seek = Seek{to, true};
      ++shared.run;
      shared.frames.clear();
    }
    StopRun(shared, false);
    if (sound) sound->Hold();
  };
  auto set_paused = [&](bool on) {
    paused = on;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.paused = on;
      shared.wake.notify_all();
    }
    if (sound) sound->SetPaused(on);
    host_clock.SetPaused(on, HostClockNs());
  };
  auto quit = [&](const char* why) {
    if (why && note.empty()) note = why;
    if (sound) sound->End();
    StopRun(shared, true);
  };
  auto overlay_text = [&]() {
    OverlayText t;
    if (!overlay_on) return t;
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    t.scale = h >= 900 ? 2 : 1;
    std::size_t scene = 0;
    platform::Clocks scene_at = 0;
    current_scene(scene, scene_at);
    char line[96];
    std::snprintf(line, sizeof line, "%8.3f s  %s%s", platform::ToSeconds(shown_at),
                  scene < std::size(kSceneNames) ? kSceneNames[scene].data() : "start",
                  paused ? "  (paused)" : "");
    t.lines.push_back(line);
    std::snprintf(line, sizeof line, "frames %llu shown, %llu missed",
                  (unsigned long long)fig.distinct, (unsigned long long)fig.missed);
    t.lines.push_back(line);
    if (sound) {
      auto f = sound->figures();
      std::snprintf(line, sizeof line, "sound queue %3d ms (%d ms), %llu underruns",
                    sound->queued_frames() * 1000 / kAudioRate,
                    sound->target_frames() * 1000 / kAudioRate, (unsigned long long)f.underruns);
      t.lines.push_back(line);
      std::snprintf(line, sizeof line, "volume %d%%%s", volume, muted ? " (muted)" : "");
      t.lines.push_back(line);
    } else {
      t.lines.push_back("no sound");
    }
    return t;
  };
  auto present = [&](bool fresh, Image* capture) {
    OverlayText text = overlay_text();
    std::int64_t before = HostClockNs();
    Rect r = screen->Show(shown, text, capture);
    ++fig.presents;
    overlay_drawn = before;
    if (!fresh) return;
    if (present_log) {
      std::fprintf(present_log, "%lld %.9f %llu %d %d %d %d %d %d\n", (long long)before,
                   platform::ToSeconds(shown_at), (unsigned long long)shown.number, r.x, r.y, r.w,
                   r.h, shown.width, shown.height);
    }
  };

  // After a present with vsync: a present that did not wait for the
  // refresh is held to the refresh's period, so that a driver that ignores
  // vsync does not make this loop spin.
  auto flipped = [&] {
    std::int64_t t = HostClockNs(), period = std::int64_t(1e9 / refresh_hz);
    if (last_flip && t - last_flip < period / 4) {
      SleepUntilNs(last_flip + period);
      t = HostClockNs();
    }
    last_flip = t;
  };

  for (;;) {
    bool redraw = false;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_QUIT) quit(nullptr);
      if (ev.type == SDL_WINDOWEVENT) redraw = true;
      if (ev.type != SDL_KEYDOWN) continue;
      SDL_Keycode key = ev.key.keysym.sym;
      bool alt = ev.key.keysym.mod & KMOD_ALT;
      if ((key == SDLK_RETURN && alt) || key == SDLK_F11) {
        fullscreen = !fullscreen;
        SetFullscreen(window, fullscreen);
        redraw = true;
      } else if (key == SDLK_ESCAPE || key == SDLK_q) {
        quit(nullptr);
      } else if (key == SDLK_SPACE || key == SDLK_p) {
        set_paused(!paused);
        redraw = true;
      } else if (key == SDLK_LEFT || key == SDLK_RIGHT) {
        double now_s = platform::ToSeconds(shown_at);
        StartPoint to;
        to.seconds =
            std::max(0.0, now_s + (key == SDLK_LEFT ? -kSeekStepSeconds : kSeekStepSeconds));
        seek(to);
      } else if (key == SDLK_HOME) {
        seek(StartPoint{});
      } else if (key == SDLK_PAGEUP || key == SDLK_PAGEDOWN) {
        std::size_t scene = 0;
        platform::Clocks start = 0;
        current_scene(scene, start);
        bool known = scene < std::size(kSceneNames);
        StartPoint to;
        if (key == SDLK_PAGEDOWN) {
          std::size_t next = known ? scene + 1 : 0;
          if (next < std::size(kSceneNames)) {
            to.scene = kSceneNames[next];
            seek(to);
          }
        } else if (known) {
          // Back to the scene's start, or to the one before when just past it.
          bool just_started = platform::ToSeconds(shown_at - start) < 2.0;
          if (!just_started) {
            to.scene = kSceneNames[scene];
          } else if (scene > 0) {
            to.scene = kSceneNames[scene - 1];
          }
          seek(to);
        } else {
          seek(StartPoint{});
        }
      } else if (key == SDLK_PLUS || key == SDLK_EQUALS || key == SDLK_KP_PLUS ||
                 key == SDLK_MINUS || key == SDLK_KP_MINUS) {
        int step = (key == SDLK_MINUS || key == SDLK_KP_MINUS) ? -kVolumeStep : kVolumeStep;
        volume = std::clamp(volume + step, 0, 100);
        muted = false;
        if (sound) sound->SetVolume(volume, muted);
        redraw = true;
      } else if (key == SDLK_m) {
        muted = !muted;
        if (sound) sound->SetVolume(volume, muted);
        redraw = true;
      } else if (key == SDLK_TAB) {
        overlay_on = !overlay_on;
        redraw = true;
      } else if (key == SDLK_F12 && have_picture) {
        std::string path = ScreenshotName(o.capture_dir, platform::ToSeconds(shown_at));
        writers.emplace_back([frame = shown, path, &o] {
          try {
            WriteWholeFile(path, FramePng(frame, OfflinePictureSize(o)));
            std::fprintf(stderr, "sideways-intro: screenshot %s\n", path.c_str());
          } catch (const std::exception& e) {
            std::fprintf(stderr, "sideways-intro: %s\n", e.what());
          }
        });
      }
    }
    if (g_window_lost.load()) quit("the window was closed from outside; stopped");
    std::int64_t now = HostClockNs();
    if (shared.finished.load()) {
      if (!drain_until) drain_until = now + 500'000'000;
      bool frames_left;
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        frames_left = !shared.frames.empty();
      }
      bool sound_left = sound && sound->Draining();
      if (shared.quit.load() || shared.exit_code != 0 || (!frames_left && !sound_left) ||
          now >= drain_until) {
        break;
      }
    }

    // The frame to show: the newest one due by the time it reaches the
    // screen (the next refresh with vsync, now without).
    std::int64_t flip =
        vsync && last_flip ? std::max(now, last_flip + std::int64_t(1e9 / refresh_hz)) : now;
    platform::Clocks due = heard(flip);
    std::optional<TimedFrame> pick;
    std::optional<platform::Clocks> next_at;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      auto& q = shared.frames;
      while (!q.empty()) {
        bool first_of_run = q.front().run != shown_run && !pick;
        if (!first_of_run && q.front().at > due) break;
        // Left out: its picture is lost when it was new and the next one
        // differs from it.
        if (pick && pick->changed && q.front().changed) ++fig.missed;
        pick = std::move(q.front());
        q.pop_front();
        if (first_of_run) break;
      }
      if (!q.empty()) {
        next_at = q.front().at;
      } else {
        shared.waiting_for_frame.store(true);
      }
    }
    if (pick) {
      bool first_of_run = pick->run != shown_run;
      if (first_of_run && fig.first_frame < 0) fig.first_frame = double(now - process_start) / 1e9;
      bool fresh = !have_picture || !SamePicture(pick->frame, shown);
      shown_run = pick->run;
      shown_at = pick->at;
      std::swap(shown, pick->frame);
      have_picture = true;
      if (fresh || redraw || vsync) {
        if (fresh) ++fig.distinct;
        bool capture = next_capture < captures.size() &&
                       platform::ToSeconds(shown_at) >= captures[next_capture].seconds;
        Image shot;
        if (!first_of_run && !paused) {
          double error = double(HostClockNs() - due_ns(shown_at)) / 1e9;
          fig.present_errors.push_back(error);
          if (sound) {
            double offset = std::abs(sound->ClockError());
            fig.offset_sum += offset;
            fig.offset_max = std::max(fig.offset_max, offset);
            ++fig.offsets;
          }
        }
        present(fresh, capture ? &shot : nullptr);
        if (vsync) flipped();
        if (capture) {
          for (auto& px : shot.rgb) px &= 0xFFFFFF;
          try {
            WritePng(captures[next_capture].path, shot);
            std::fprintf(stderr, "sideways-intro: captured the frame of %.9f s in %s\n",
                         platform::ToSeconds(shown_at), captures[next_capture].path.c_str());
          } catch (const std::exception& e) {
            std::fprintf(stderr, "sideways-intro: %s\n", e.what());
            capture_failed = true;
          }
          ++next_capture;
        }
        continue;
      }
    }
    if (have_picture && (redraw || vsync || (overlay_on && now - overlay_drawn > 250'000'000))) {
      present(false, nullptr);
      if (vsync) flipped();
      continue;
    }
    // Nothing to draw: wait for the next frame's time or an event.
    std::int64_t wake = next_at && !paused ? due_ns(*next_at) : now + 20'000'000;
    std::int64_t wait = wake - HostClockNs();
    if (wait > 2'000'000) {
      SDL_WaitEventTimeout(nullptr, int(std::min<std::int64_t>(wait / 1'000'000 - 1, 20)));
    } else if (wait > 0) {
      SleepUntilNs(wake);
    } else {
      // Due by the host clock but not yet heard: the sound is late.
      SDL_WaitEventTimeout(nullptr, 1);
    }
  }
  quit(nullptr);
  emulation.join();
  for (auto& w : writers) w.join();
  g_shared = nullptr;
  if (present_log) std::fclose(present_log);
  if (!note.empty()) std::fprintf(stderr, "sideways-intro: %s\n", note.c_str());
  for (; next_capture < captures.size(); ++next_capture) {
    std::fprintf(stderr,
                 "sideways-intro: --capture %g:%s was not taken: the window showed nothing at or "
                 "after that time\n",
                 captures[next_capture].seconds, captures[next_capture].path.c_str());
    capture_failed = true;
  }
  if (capture_failed && shared.exit_code == 0) shared.exit_code = 1;

  if (o.stats) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    double wall = double(HostClockNs() - process_start) / 1e9;
    std::vector<double> abs_errors;
    for (double e : fig.present_errors) abs_errors.push_back(std::abs(e));
    std::fprintf(stderr,
                 "sideways-intro: %llu presents, %llu frames shown, %llu picture changes missed "
                 "(of %llu)\n",
                 (unsigned long long)fig.presents, (unsigned long long)fig.distinct,
                 (unsigned long long)fig.missed, (unsigned long long)shared.changes.load());
    std::fprintf(
        stderr,
        "sideways-intro: present error against the frame clock: 95%% within %.2f ms, "
        "at most %.2f ms%s\n",
        1e3 * Percentile(abs_errors, 0.95),
        abs_errors.empty() ? 0.0 : 1e3 * *std::max_element(abs_errors.begin(), abs_errors.end()),
        vsync ? " (presents at the display's refresh)" : "");
    if (sound) {
      auto f = sound->figures();
      std::fprintf(
          stderr,
          "sideways-intro: %llu audio underruns (%.0f ms of sound missing, longest %.0f ms, "
          "%.0f ms after the first 5 s), %llu device stalls (%.0f ms)\n",
          (unsigned long long)f.underruns, 1e3 * f.silence, 1e3 * f.longest_silence,
          1e3 * f.longest_settled, (unsigned long long)f.stalls, 1e3 * f.stalled);
      std::fprintf(
          stderr, "sideways-intro: picture to sound: %.2f ms on average, at most %.2f ms\n",
          fig.offsets ? 1e3 * fig.offset_sum / double(fig.offsets) : 0.0, 1e3 * fig.offset_max);
    }
    std::fprintf(
        stderr,
        "sideways-intro: first frame after %.3f s; CPU %.2f s in %.1f s (%.1f%% of one core)\n",
        fig.first_frame, cpu, wall, 100.0 * cpu / wall);
  }
  sound.reset();
  if (g_window_lost.load()) {
    // The window is gone: SDL's end would send to it, and the error that
    // comes back ends the process; there is nothing left to give back.
    std::fflush(stdout);
    return shared.exit_code;
  }
  screen.reset();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return shared.exit_code;
}

}  // namespace app
