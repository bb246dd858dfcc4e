#include "app/window.h"

#include <SDL.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/headless.h"
#include "app/output.h"
#include "app/pacer.h"
#include "platform/gf1.h"

namespace app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAudioRate = platform::Gf1::kSampleRate;
constexpr int kAudioBytesPerFrame = 4;      // 16-bit stereo
constexpr double kAudioQueueSeconds = 0.035; // kept queued ahead of the device
constexpr std::size_t kMaxQueuedFrames = 8;

struct TimedFrame {
  platform::Clocks at = 0;
  platform::Frame frame;
};

// State shared by the emulation thread and the window's thread.
struct Shared {
  std::mutex mutex;
  std::deque<TimedFrame> frames;        // newest at the back
  std::atomic<bool> finished{false};
  std::atomic<bool> realtime{false};    // past the seek point
  std::atomic<std::int64_t> audio_virtual{0};  // virtual time of the last sample queued
  std::atomic<std::int64_t> host_origin_ns{0}; // host time of virtual_origin (no sound)
  std::atomic<std::int64_t> virtual_origin{0};
  std::atomic<std::uint64_t> underruns{0};
  std::atomic<std::uint64_t> frames_made{0};  // in real time
  std::atomic<platform::Machine*> machine{nullptr};
  std::atomic<bool> quit{false};             // the window was closed
  int exit_code = 0;
};

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Keeps the emulated machine on the host's time: on the audio device's
// clock when there is sound (so that drift between the two clocks cannot
// starve or flood the device), on the host clock otherwise.
class RealtimePacer : public platform::Pacer {
 public:
  RealtimePacer(platform::Machine& m, Shared& s, SDL_AudioDeviceID audio, const Options& o)
      : m_(m), s_(s), audio_(audio), o_(o) {}

  void Pace(platform::Clocks now) override {
    if (!s_.realtime.load()) {
      if (!SeekReached(now)) {
        DiscardAudio(now);
        return;
      }
      StartRealtime(now);
    }
    if (audio_) {
      if (now - last_audio_ >= platform::FromSeconds(0.004)) QueueAudio(now);
      Uint32 target = Uint32(kAudioQueueSeconds * kAudioRate) * kAudioBytesPerFrame;
      for (;;) {
        Uint32 queued = SDL_GetQueuedAudioSize(audio_);
        if (queued == 0 && primed_) s_.underruns.fetch_add(1);
        if (queued < target || m_.StopRequested()) break;
        primed_ = true;
        // Sleep until the device has played what is queued beyond the target.
        Uint32 excess_ms = (queued - target) / (kAudioBytesPerFrame * kAudioRate / 1000);
        SDL_Delay(std::clamp<Uint32>(excess_ms + 1, 1, 20));
      }
    } else {
      host_clock_.Pace(now);
    }
  }

  bool scene_reached = false;

 private:
  bool SeekReached(platform::Clocks now) const {
    if (!o_.start_at.empty()) return scene_reached;
    return platform::ToSeconds(now) >= o_.seek_seconds.value_or(0.0);
  }
  // While fast-forwarding the sound is rendered and dropped, in pieces.
  void DiscardAudio(platform::Clocks now, bool all = false) {
    if (all || now - last_audio_ >= platform::FromSeconds(0.1)) {
      buffer_.clear();
      m_.gf1()->RenderUntil(now, buffer_);
      last_audio_ = now;
    }
  }
  void StartRealtime(platform::Clocks now) {
    DiscardAudio(now, true);
    s_.virtual_origin.store(now);
    s_.host_origin_ns.store(NowNs());
    s_.realtime.store(true);
    host_clock_.Start(now);
    if (audio_) {
      QueueAudio(now);
      SDL_PauseAudioDevice(audio_, 0);
    }
  }
  void QueueAudio(platform::Clocks now) {
    buffer_.clear();
    m_.gf1()->RenderUntil(now, buffer_);
    last_audio_ = now;
    if (!buffer_.empty()) {
      SDL_QueueAudio(audio_, buffer_.data(), Uint32(buffer_.size() * sizeof(std::int16_t)));
    }
    s_.audio_virtual.store(now);
  }

  platform::Machine& m_;
  Shared& s_;
  SDL_AudioDeviceID audio_;
  const Options& o_;
  platform::Clocks last_audio_ = 0;
  std::vector<std::int16_t> buffer_;
  bool primed_ = false;
  HostClockPacer host_clock_;
};

void Emulate(const Options& o, Shared& shared, SDL_AudioDeviceID audio) {
  platform::Machine machine(MachineConfigFor(o));
  platform::MachineScope scope(machine);
  RealtimePacer pacer(machine, shared, audio, o);
  machine.SetPacer(&pacer);
  machine.SetSceneSink([&](std::string_view name, platform::Clocks) {
    if (name == o.start_at) pacer.scene_reached = true;
  });
  machine.SetFrameSink([&](const platform::Frame& f, platform::Clocks t) {
    if (!shared.realtime.load()) return;
    shared.frames_made.fetch_add(1);
    std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.frames.size() >= kMaxQueuedFrames) shared.frames.pop_front();
    shared.frames.push_back(TimedFrame{t, f});
  });
  shared.machine.store(&machine);
  if (shared.quit.load()) machine.RequestStop(0);
  int code = RunIntro(machine, kClosingScreenSeconds).exit_code;
  shared.machine.store(nullptr);
  shared.exit_code = code;
  shared.finished.store(true);
}

// The largest 4:3 rectangle inside the window whose height is a whole
// multiple of the picture's rows (so no row is drawn taller than another),
// centred; a plain 4:3 fit when the window is smaller than the picture.
SDL_Rect PictureRect(int win_w, int win_h, int rows) {
  int h = 0;
  for (int k = 1; rows * k <= win_h && rows * k * 4 / 3 <= win_w; ++k) h = rows * k;
  if (h == 0) h = std::min(win_h, win_w * 3 / 4);
  int w = h * 4 / 3;
  return SDL_Rect{(win_w - w) / 2, (win_h - h) / 2, w, h};
}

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
  // Draws `f` letterboxed and shows it; fills `capture` when asked.
  virtual void Show(const platform::Frame& f, Image* capture) = 0;
};

class GpuScreen : public Screen {
 public:
  explicit GpuScreen(SDL_Renderer* r) : renderer_(r) {}
  ~GpuScreen() override {
    if (texture_) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
  }
  void Show(const platform::Frame& f, Image* capture) override {
    int ow, oh;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    SDL_Rect dst = PictureRect(ow, oh, f.height);
    if (!texture_ || tex_w_ != f.width || tex_h_ != f.height) {
      if (texture_) SDL_DestroyTexture(texture_);
      tex_w_ = f.width;
      tex_h_ = f.height;
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888,
                                   SDL_TEXTUREACCESS_STREAMING, tex_w_, tex_h_);
    }
    void* pixels = nullptr;
    int pitch = 0;
    if (texture_ && SDL_LockTexture(texture_, nullptr, &pixels, &pitch) == 0) {
      ScaleInto(f, OpaquePalette(f, AsIs).data(), static_cast<std::uint32_t*>(pixels),
                std::size_t(pitch / 4), tex_w_, tex_h_, columns_);
      SDL_UnlockTexture(texture_);
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopy(renderer_, texture_, nullptr, &dst);
    if (capture) {
      capture->width = dst.w;
      capture->height = dst.h;
      capture->rgb.assign(std::size_t(dst.w) * dst.h, 0);
      SDL_RenderReadPixels(renderer_, &dst, SDL_PIXELFORMAT_ARGB8888, capture->rgb.data(),
                           dst.w * 4);
    }
    SDL_RenderPresent(renderer_);  // waits for the display's refresh
  }

 private:
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;
  int tex_w_ = 0, tex_h_ = 0;
  std::vector<int> columns_;
};

class SurfaceScreen : public Screen {
 public:
  explicit SurfaceScreen(SDL_Window* w) : window_(w) {}
  void Show(const platform::Frame& f, Image* capture) override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface || surface->format->BytesPerPixel != 4) return;
    SDL_Rect dst = PictureRect(surface->w, surface->h, f.height);
    SDL_LockSurface(surface);
    auto* base = static_cast<std::uint32_t*>(surface->pixels);
    int pitch = surface->pitch / 4;
    if (surface->w != last_w_ || surface->h != last_h_ || f.height != last_rows_) {
      // A new size or layout: clear the borders once.
      for (int y = 0; y < surface->h; ++y) std::fill_n(base + std::size_t(y) * pitch, surface->w, 0u);
      last_w_ = surface->w, last_h_ = surface->h, last_rows_ = f.height;
    }
    std::uint32_t* at = base + std::size_t(dst.y) * pitch + dst.x;
    if (surface->format->format == SDL_PIXELFORMAT_ARGB8888 ||
        surface->format->format == SDL_PIXELFORMAT_RGB888) {
      ScaleInto(f, OpaquePalette(f, AsIs).data(), at, std::size_t(pitch), dst.w, dst.h, columns_);
    } else {  // another 32-bit layout: map the palette through it
      auto palette = OpaquePalette(f, [&](std::uint32_t c) {
        return SDL_MapRGB(surface->format, Uint8(c >> 16), Uint8(c >> 8), Uint8(c));
      });
      ScaleInto(f, palette.data(), at, std::size_t(pitch), dst.w, dst.h, columns_);
    }
    if (capture) {
      capture->width = dst.w;
      capture->height = dst.h;
      capture->rgb.resize(std::size_t(dst.w) * dst.h);
      for (int y = 0; y < dst.h; ++y) {
        std::copy_n(at + std::size_t(y) * pitch, dst.w, &capture->rgb[std::size_t(y) * dst.w]);
      }
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window_);
  }

 private:
  SDL_Window* window_;
  std::vector<int> columns_;
  int last_w_ = 0, last_h_ = 0, last_rows_ = 0;
};

void SetFullscreen(SDL_Window* window, bool on) {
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

}  // namespace

int RunWindow(const Options& o) {
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr,
                 "intro: no display (%s); use --headless or --record FILE.mkv to render "
                 "offline\n",
                 SDL_GetError());
    return 2;
  }
  // Without a display SDL falls back to its offscreen driver; that is no
  // window a user can see, unless asked for by name.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !SDL_getenv("SDL_VIDEODRIVER")) {
    std::fprintf(stderr, "intro: no display; use --headless or --record FILE.mkv to render offline\n");
    SDL_Quit();
    return 2;
  }
  SDL_AudioDeviceID audio = 0;
  if (!o.mute) {
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
      SDL_AudioSpec want{}, have{};
      want.freq = kAudioRate;
      want.format = AUDIO_S16SYS;
      want.channels = 2;
      want.samples = 512;
      audio = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    }
    if (!audio) std::fprintf(stderr, "intro: no audio device (%s); playing silent\n", SDL_GetError());
  }

  // Default size: 1600x1200 (5x6 per VGA pixel) when the desktop has room,
  // otherwise the largest 4:3 size with whole rows in 85% of it.
  int win_w = o.window_width, win_h = o.window_height;
  if (win_w == 0) {
    SDL_DisplayMode dm;
    int dw = 1280, dh = 960;
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0) dw = dm.w, dh = dm.h;
    SDL_Rect r = PictureRect(dw * 85 / 100, dh * 85 / 100, 200);
    win_w = std::min(1600, std::max(320, r.w));
    win_h = std::min(1200, std::max(240, r.h));
  }
  SDL_Window* window = SDL_CreateWindow("Sideways - 32 KB intro", SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, win_w, win_h,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    std::fprintf(stderr, "intro: cannot open a window (%s); use --headless or --record\n",
                 SDL_GetError());
    SDL_Quit();
    return 2;
  }
  SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "nearest");
  std::unique_ptr<Screen> screen;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  SDL_RendererInfo info{};
  if (renderer && SDL_GetRendererInfo(renderer, &info) == 0 &&
      (info.flags & SDL_RENDERER_ACCELERATED) && !IsSoftwareGl(renderer)) {
    screen = std::make_unique<GpuScreen>(renderer);
  } else {
    // A GL that draws on the CPU costs far more than writing the scaled
    // picture into the window's surface directly.
    if (renderer) SDL_DestroyRenderer(renderer);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_GetWindowSurface(window)) screen = std::make_unique<SurfaceScreen>(window);
  }
  if (!screen) {
    std::fprintf(stderr, "intro: cannot draw in the window (%s)\n", SDL_GetError());
    SDL_DestroyWindow(window);
    SDL_Quit();
    return 2;
  }
  bool fullscreen = o.fullscreen;
  if (fullscreen) SetFullscreen(window, true);

  Shared shared;
  std::thread emulation([&] { Emulate(o, shared, audio); });

  platform::Frame shown_frame;
  std::uint64_t shown = 0;
  platform::Clocks last_shown = -1;
  auto wall_start = Clock::now();
  bool have_picture = false;
  std::vector<Screenshot> captures = o.captures;
  std::sort(captures.begin(), captures.end(),
            [](const Screenshot& a, const Screenshot& b) { return a.seconds < b.seconds; });
  std::size_t next_capture = 0;
  platform::Frame current;  // the newest frame taken from the queue

  // After the emulation ends, the frames and sound still queued are played
  // out (for at most half a second), unless the window was closed.
  Clock::time_point drain_until{};
  for (;;) {
    if (shared.finished.load()) {
      if (drain_until == Clock::time_point{}) drain_until = Clock::now() + std::chrono::milliseconds(500);
      bool frames_left;
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        frames_left = !shared.frames.empty();
      }
      bool sound_left = audio && SDL_GetQueuedAudioSize(audio) > 0;
      if (shared.quit.load() || shared.exit_code != 0 || (!frames_left && !sound_left) ||
          Clock::now() >= drain_until) {
        break;
      }
    }
    SDL_Event ev;
    bool redraw = false;
    while (SDL_PollEvent(&ev)) {
      if (ev.type == SDL_QUIT) {
        // The emulation thread sees the request at its next platform call,
        // restores what the intro changed and ends.
        shared.quit.store(true);
        if (platform::Machine* m = shared.machine.load()) m->RequestStop(0);
      }
      if (ev.type == SDL_KEYDOWN) {
        bool alt_enter = ev.key.keysym.sym == SDLK_RETURN && (ev.key.keysym.mod & KMOD_ALT);
        if (alt_enter || ev.key.keysym.sym == SDLK_F11) {
          fullscreen = !fullscreen;
          SetFullscreen(window, fullscreen);
          redraw = true;
        }
      }
      if (ev.type == SDL_WINDOWEVENT) redraw = true;
    }
    // The frame to show is the newest one due by now: by the sound being
    // heard when there is sound, by the host clock otherwise.
    platform::Clocks due;
    if (!shared.realtime.load()) {
      due = -1;
    } else if (audio) {
      Uint32 queued = SDL_GetQueuedAudioSize(audio) / kAudioBytesPerFrame;
      due = shared.audio_virtual.load() - platform::FromSeconds(double(queued + 512) / kAudioRate);
    } else {
      due = shared.virtual_origin.load() +
            platform::FromSeconds(double(NowNs() - shared.host_origin_ns.load()) / 1e9);
    }
    bool fresh = false;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      while (!shared.frames.empty() && shared.frames.front().at <= due) {
        if (shared.frames.size() == 1 || shared.frames[1].at > due) {
          if (shared.frames.front().at != last_shown) {
            current = std::move(shared.frames.front().frame);
            last_shown = shared.frames.front().at;
            fresh = true;
          }
          shared.frames.pop_front();
          break;
        }
        shared.frames.pop_front();
      }
    }
    if (fresh && have_picture && current.width == shown_frame.width &&
        current.pixels == shown_frame.pixels && current.rgb == shown_frame.rgb) {
      fresh = false;  // the same picture as on the screen: nothing to draw
      ++shown;
    }
    if (fresh || (redraw && have_picture)) {
      if (fresh) {
        std::swap(shown_frame, current);
        have_picture = true;
        ++shown;
      }
      bool capture = fresh && next_capture < captures.size() &&
                     platform::ToSeconds(last_shown) >= captures[next_capture].seconds;
      Image shot;
      screen->Show(shown_frame, capture ? &shot : nullptr);
      if (capture) {
        for (auto& px : shot.rgb) px &= 0xFFFFFF;
        try {
          WritePng(captures[next_capture].path, shot);
          std::fprintf(stderr, "intro: captured the frame of %.9f s in %s\n",
                       platform::ToSeconds(last_shown), captures[next_capture].path.c_str());
        } catch (const std::exception& e) {
          std::fprintf(stderr, "intro: %s\n", e.what());
        }
        ++next_capture;
      }
    } else {
      // Nothing new to show: sleep until the next frame is due or an
      // event arrives.
      int wait_ms = 2;
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        if (!shared.frames.empty() && due >= 0) {
          double ahead = platform::ToSeconds(shared.frames.front().at - due);
          wait_ms = std::clamp(int(ahead * 1000), 1, 8);
        }
      }
      if (SDL_WaitEventTimeout(nullptr, wait_ms)) continue;
    }
  }
  emulation.join();

  if (o.stats) {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    double cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
    std::uint64_t made = shared.frames_made.load();
    std::fprintf(stderr,
                 "intro: %llu frames shown, %llu dropped, %llu audio underruns, CPU %.1f s in "
                 "%.1f s (%.1f%% of one core)\n",
                 (unsigned long long)shown, (unsigned long long)(made > shown ? made - shown : 0),
                 (unsigned long long)shared.underruns.load(), cpu, wall, 100.0 * cpu / wall);
  }
  screen.reset();
  SDL_DestroyWindow(window);
  if (audio) SDL_CloseAudioDevice(audio);
  SDL_Quit();
  return shared.exit_code;
}

}  // namespace app
