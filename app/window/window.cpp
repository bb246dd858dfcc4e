#include "app/window/window.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "app/io/output.h"
#include "app/io/picture.h"
#include "app/io/png_pool.h"
#include "app/run/harness.h"
#include "app/run/run.h"
#include "app/viewer/viewer.h"
#include "app/window/captures.h"
#include "app/window/emulation.h"
#include "app/window/inspector_view.h"
#include "app/window/keys.h"
#include "app/window/remember.h"
#include "app/window/screen.h"
#include "app/window/sound_out.h"
#include "app/window/stats.h"
#include "app/window/window_icon.h"

#ifdef INTRO_WITH_X11
#include <X11/Xlib.h>
#endif

namespace app {
namespace {

using namespace app::window;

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

// SDL's video, on the display there is. An X server that is up may refuse
// a connection for a moment (its queue of new clients full, on a busy
// machine): the connection is tried three times in a second before the
// window gives up, naming the display it could not reach.
bool InitVideo() {
  for (int attempt = 0;; ++attempt) {
    if (SDL_Init(SDL_INIT_VIDEO) == 0) return true;
    const char* display = SDL_getenv("DISPLAY");
    if (attempt < 2 && display && *display) {
      SDL_Delay(attempt == 0 ? 200 : 600);
      continue;
    }
    std::string why = SDL_GetError();
    if (display && *display) {
      why = "cannot connect to the X display " + std::string(display) + ": " + why;
    }
    std::fprintf(stderr,
                 "sideways-intro: no display (%s); use --headless or --record FILE.mkv to render "
                 "offline\n",
                 why.c_str());
    return false;
  }
}

// --- A window destroyed from outside, a display that went away ------------

std::atomic<bool> g_window_lost{false};
Shared* g_shared = nullptr;
// --stats, printed also when the display goes away (on the window's thread).
std::function<void()> g_print_stats;

// Ends the run as a closed window does: the emulation stops (the intro
// gives back what it changed), then the process ends with status 0.
[[noreturn]] void EndForLostDisplay() {
  if (Shared* s = g_shared) {
    StopRun(*s);
    for (int i = 0; i < 200 && !s->finished.load(); ++i) SDL_Delay(10);
  }
  std::fprintf(stderr, "sideways-intro: the display connection was lost; stopped\n");
  if (g_print_stats) g_print_stats();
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

// A short message on the picture (what a key did) stays this long.
constexpr std::int64_t kMessageNs = 1'500'000'000;
// The pointer is hidden after this long without moving.
constexpr std::int64_t kPointerIdleNs = 2'000'000'000;

// The message of a run's first frame after a seek: where it is.
std::string SeekMessage(platform::Clocks at, std::span<const SceneStart> scenes) {
  std::size_t scene = SceneAt(scenes, at);
  char text[80];
  std::snprintf(text, sizeof text, "%.1f s  %s", platform::ToSeconds(at),
                scene < std::size(kSceneNames) ? std::string(kSceneNames[scene]).c_str() : "start");
  return text;
}

// Whether a window there would have its top, where it is held to move it,
// on one of the displays there are now.
bool OnSomeDisplay(int x, int y, int w, int h) {
  const SDL_Rect top{x, y, w, std::min(h, 48)};
  for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
    SDL_Rect bounds, in;
    if (SDL_GetDisplayBounds(i, &bounds) != 0 || !SDL_IntersectRect(&top, &bounds, &in)) continue;
    if (in.w >= std::min(w, 160) && in.h >= std::min(top.h, 24)) return true;
  }
  return false;
}

int WindowHeight(SDL_Window* window) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  return h;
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
  if (!InitVideo()) return 2;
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
  // What the window had at its last end; what the command line says wins.
  const std::filesystem::path memory_path = o.no_remember ? "" : MemoryPath();
  std::optional<WindowMemory> memory;
  {
    std::string warning;
    memory = ReadMemory(memory_path, warning);
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  }
  HostClock host_clock;
  host_clock.Restart(0, HostClockNs());
  std::unique_ptr<SoundOut> sound = o.mute ? nullptr : OpenSound(host_clock);
  int volume = o.volume;
  bool muted = false;
  if (memory && !o.volume_given) volume = memory->volume, muted = memory->muted;
  if (sound) sound->SetVolume(volume, muted);

  // The machine starts (and fast-forwards to a seek) while the window and
  // its renderer are made.
  Shared shared;
  shared.frame_event = SDL_RegisterEvents(1);
  g_shared = &shared;
  std::thread emulation([&] { Emulate(o, shared, sound.get(), host_clock); });
  auto abandon = [&] {
    StopRun(shared);
    emulation.join();
    g_shared = nullptr;
    sound.reset();
    SDL_Quit();
    return 2;
  };

  // The size: --window, the one remembered (within the desktop), or else
  // 1600x1200 (5x6 per VGA pixel) when the desktop has room, otherwise the
  // largest 4:3 size in 85% of it. The place remembered where a display
  // still shows it, or centred.
  int win_w = o.window_width, win_h = o.window_height;
  int win_x = int(SDL_WINDOWPOS_CENTERED), win_y = int(SDL_WINDOWPOS_CENTERED);
  {
    SDL_DisplayMode dm;
    int dw = 1280, dh = 960;
    if (SDL_GetDesktopDisplayMode(0, &dm) == 0) dw = dm.w, dh = dm.h;
    if (win_w == 0 && memory) {
      win_w = std::min(memory->width, dw);
      win_h = std::min(memory->height, dh);
    } else if (win_w == 0) {
      Rect r = PictureRect(dw * 85 / 100, dh * 85 / 100);
      win_w = std::clamp(r.w, 320, 1600);
      win_h = std::clamp(r.h, 240, 1200);
    }
    if (memory && OnSomeDisplay(memory->x, memory->y, win_w, win_h)) {
      win_x = memory->x, win_y = memory->y;
    } else if (memory) {
      std::fprintf(stderr,
                   "sideways-intro: the window's last place (%d, %d) is on no display now; it "
                   "starts centred\n",
                   memory->x, memory->y);
    }
  }
  SDL_Window* window = SDL_CreateWindow("Sideways - 32 KB intro", win_x, win_y, win_w, win_h,
                                        SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window) {
    std::fprintf(stderr, "sideways-intro: cannot open a window (%s); use --headless or --record\n",
                 SDL_GetError());
    return abandon();
  }
  WatchX11Window(window);
  SetWindowIcon(window);
  std::unique_ptr<Screen> screen = MakeScreen(window, mode);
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
  // The window's place and size out of fullscreen, kept at the end.
  WindowMemory kept;
  auto note_place = [&] {
    if (SDL_GetWindowFlags(window) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) return;
    SDL_GetWindowPosition(window, &kept.x, &kept.y);
    SDL_GetWindowSize(window, &kept.width, &kept.height);
  };
  note_place();
  bool fullscreen = o.fullscreen;
  if (fullscreen) SetFullscreen(window, true);
  {
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.screen_ready = true;
  }
  shared.wake.notify_all();

  // The picture's clock: the sound heard, or the host clock without sound
  // and until the device's clock is known.
  auto heard = [&](std::int64_t ns) {
    return sound && sound->live(ns) ? sound->HeardAt(ns) : host_clock.At(ns);
  };
  auto due_ns = [&](platform::Clocks t) {
    return sound && sound->live(HostClockNs()) ? sound->HostTimeOf(t) : host_clock.HostTimeOf(t);
  };

  Figures fig;
  if (o.stats) {
    g_print_stats = [&] {
      std::optional<SoundOut::Figures> sound_figures;
      if (sound) sound_figures = sound->figures();
      PrintStats(fig, shared.changes.load(), vsync, sound_figures,
                 double(HostClockNs() - process_start) / 1e9);
    };
  }
  platform::Frame shown;  // the picture on the screen
  platform::Clocks shown_at = 0;
  Inspection shown_inspection;  // the machine when it was made
  InspectorView inspector(present_log);
  bool have_picture = false;
  std::uint64_t shown_run = ~0ull;  // a run's first frame is shown at once
  bool paused = false, overlay_on = false, help_on = false;
  FrameSteps steps;
  bool resume_on_replay = false;  // play resumes at the replay's first frame
  std::int64_t overlay_drawn = 0, last_flip = 0;
  Captures captures(o.captures);
  std::vector<std::thread> writers;  // screenshots of F12
  std::int64_t drain_until = 0;
  std::string note;
  // The short message on the picture, until `message_until`; a seek's is
  // given when the run's first frame is shown.
  std::string message;
  std::int64_t message_until = 0;
  bool message_shown = false, announce_run = false, ended_told = false;
  std::int64_t last_motion = HostClockNs();
  bool pointer_shown = true;
  auto say = [&](std::string text) {
    message = std::move(text);
    message_until = HostClockNs() + kMessageNs;
    if (present_log) {
      std::fprintf(present_log, "# message %lld %s\n", (long long)HostClockNs(), message.c_str());
    }
  };

  auto seek = [&](StartPoint to) {
    SeekTo(shared, std::move(to));
    say("seeking");
    announce_run = true;
  };
  // A frame step's replay, without a message: the frame is the news.
  auto replay_quietly = [&](StartPoint to) { SeekTo(shared, std::move(to)); };
  auto set_paused = [&](bool on) {
    paused = on;
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      shared.paused = on;
      shared.wake.notify_all();
    }
    if (sound) sound->SetPaused(on);
    host_clock.SetPaused(on, HostClockNs());
    say(on ? "paused" : "playing");
  };
  auto quit = [&](const char* why) {
    if (why && note.empty()) note = why;
    if (sound) sound->End();
    StopRun(shared);
  };
  auto overlay_text = [&]() {
    OverlayText t;
    if (!overlay_on) return t;
    t.scale = WindowHeight(window) >= 900 ? 2 : 1;
    OverlayFigures f;
    f.seconds = platform::ToSeconds(shown_at);
    {
      std::lock_guard<std::mutex> lock(shared.mutex);
      std::size_t scene = SceneAt(shared.scenes, shown_at);
      if (scene < std::size(kSceneNames)) f.scene = kSceneNames[scene];
    }
    f.paused = paused;
    f.shown = fig.distinct;
    f.missed = fig.missed;
    f.sound = sound != nullptr;
    if (sound) {
      f.queued_ms = sound->queued_frames() * 1000 / kAudioRate;
      f.target_ms = sound->target_frames() * 1000 / kAudioRate;
      f.underruns = sound->figures().underruns;
    }
    f.volume = volume;
    f.muted = muted;
    t.lines = OverlayLines(f);
    return t;
  };
  // `new_frame`: another frame than the one on the screen before (a new
  // picture, a run's first frame, a step's), for the present log.
  auto present = [&](bool new_frame, Image* capture) {
    std::vector<OverlayText> overlays{overlay_text()};
    std::int64_t before = HostClockNs();
    const int text_scale = WindowHeight(window) >= 900 ? 2 : 1;
    message_shown = before < message_until;
    if (message_shown) {
      OverlayText m;
      m.lines.push_back(message);
      m.scale = overlays[0].scale = text_scale;
      m.bottom = true;
      overlays.push_back(std::move(m));
    }
    if (help_on) {
      OverlayText h;
      h.lines = KeyHelpLines();
      h.lines.insert(h.lines.begin(), {"Keys", ""});
      h.lines.insert(h.lines.end(), {"", "? or Esc: away"});
      h.scale = text_scale;
      h.centre = true;
      overlays.push_back(std::move(h));
    }
    screen->SetPanel(inspector.pixels(), 0);
    Rect r = screen->Show(shown, overlays, capture);
    ++fig.presents;
    overlay_drawn = before;
    if (!new_frame) return;
    if (present_log) {
      std::fprintf(present_log, "%lld %.9f %llu %d %d %d %d %d %d\n", (long long)before,
                   platform::ToSeconds(shown_at), (unsigned long long)shown.number, r.x, r.y, r.w,
                   r.h, shown.width, shown.height);
      // The frame's time and hash, as --frame-hashes gives them.
      std::fprintf(present_log, "# frame %.6f %016llx\n", platform::ToSeconds(shown_at),
                   (unsigned long long)FrameHashes::Hash(shown));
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
      if (ev.type == SDL_WINDOWEVENT) {
        redraw = true;
        if (ev.window.event == SDL_WINDOWEVENT_MOVED ||
            ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
          note_place();
        }
      }
      if (ev.type == SDL_MOUSEMOTION) {
        last_motion = HostClockNs();
        if (!pointer_shown) SDL_ShowCursor(SDL_ENABLE);
        pointer_shown = true;
      }
      if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT &&
          ev.button.clicks == 2) {
        fullscreen = !fullscreen;
        SetFullscreen(window, fullscreen);
        redraw = true;
      }
      if (ev.type != SDL_KEYDOWN) continue;
      std::optional<Command> command = CommandForKey(ev.key.keysym);
      // After the end (--keep-open) a key closes the window, but for the
      // keys that seek or look.
      bool looks = command && *command != Command::kQuit && *command != Command::kPause;
      if (shared.ended.load() && !looks) quit(nullptr);
      if (!command) continue;
      // Esc takes the help away before it quits.
      if (*command == Command::kQuit && help_on && ev.key.keysym.sym == SDLK_ESCAPE) {
        command = Command::kHelp;
      }
      switch (*command) {
        case Command::kFullscreen:
          fullscreen = !fullscreen;
          SetFullscreen(window, fullscreen);
          redraw = true;
          break;
        case Command::kQuit: quit(nullptr); break;
        case Command::kPause:
          if (resume_on_replay) {
            resume_on_replay = false;  // it stays paused
          } else if (!paused) {
            set_paused(true);
          } else if (std::optional<StartPoint> to = steps.Resume(shown_at)) {
            // The picture was stepped away from the sound: both start
            // again from the frame shown.
            replay_quietly(*to);
            resume_on_replay = true;
          } else {
            set_paused(false);
          }
          redraw = true;
          break;
        case Command::kStepForward:
        case Command::kStepBack:
          if (!have_picture) break;
          resume_on_replay = false;
          if (!paused) set_paused(true);
          if (*command == Command::kStepForward) {
            steps.Forward();
          } else if (std::optional<StartPoint> to = steps.Back(shown_at)) {
            replay_quietly(*to);
          }
          break;
        case Command::kSecondBack:
        case Command::kSecondForward:
          seek(SeekBy(shown_at,
                      *command == Command::kSecondBack ? -kSecondStepSeconds : kSecondStepSeconds));
          break;
        case Command::kHelp:
          help_on = !help_on;
          redraw = true;
          break;
        case Command::kBack:
        case Command::kForward:
          seek(SeekBy(shown_at, *command == Command::kBack ? -kSeekStepSeconds : kSeekStepSeconds));
          break;
        case Command::kHome: seek(StartPoint{}); break;
        case Command::kPreviousScene:
        case Command::kNextScene: {
          std::optional<StartPoint> to;
          {
            std::lock_guard<std::mutex> lock(shared.mutex);
            to = SceneStep(shared.scenes, shown_at, *command == Command::kNextScene ? 1 : -1);
          }
          if (to) seek(*to);
          break;
        }
        case Command::kVolumeUp:
        case Command::kVolumeDown:
          volume = StepVolume(volume, *command == Command::kVolumeDown ? -1 : 1);
          muted = false;
          if (sound) sound->SetVolume(volume, muted);
          say("volume " + std::to_string(volume) + "%");
          break;
        case Command::kMute:
          muted = !muted;
          if (sound) sound->SetVolume(volume, muted);
          say(muted ? "muted" : "volume " + std::to_string(volume) + "%");
          break;
        case Command::kOverlay:
          overlay_on = !overlay_on;
          redraw = true;
          break;
        case Command::kInspector: {
          inspector.Toggle(HostClockNs());
          std::lock_guard<std::mutex> lock(shared.mutex);
          screen->SetPanel(inspector.pixels(), inspector.Show(shown_inspection, shown, shown_at,
                                                              shared.scenes, HostClockNs()));
          redraw = true;
          break;
        }
        case Command::kScreenshot:
          if (have_picture) {
            writers.push_back(WriteScreenshot(o, shown, shown_at, mode, inspector.pixels()));
          }
          break;
        case Command::kScale:
          mode = NextScaleMode(mode);
          screen->SetMode(mode);
          say("scale " + std::string(ScaleModeName(mode)));
          break;
      }
    }
    if (g_window_lost.load()) quit("the window was closed from outside; stopped");
    std::int64_t now = HostClockNs();
    if (pointer_shown && now - last_motion > kPointerIdleNs) {
      SDL_ShowCursor(SDL_DISABLE);
      pointer_shown = false;
    }
    if (shared.ended.load() && !ended_told && !(sound && sound->Draining())) {
      ended_told = true;
      say("the end: a key closes");
    } else if (!shared.ended.load()) {
      ended_told = false;
    }
    // A message appears or its time is up.
    if ((now < message_until) != message_shown) redraw = true;
    if (shared.finished.load()) {
      if (!drain_until) drain_until = now + 500'000'000;
      bool frames_left;
      {
        std::lock_guard<std::mutex> lock(shared.mutex);
        frames_left = !shared.frames.empty();
      }
      bool sound_left = sound && sound->Draining();
      if (shared.replays.quitting() || shared.exit_code != 0 || (!frames_left && !sound_left) ||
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
      pick = steps.Pick(shared.frames, due, paused, shown_run, shown_at, fig.missed);
      // A step forward whose frame the paused run is yet to make.
      if (steps.frames_wanted() > 0 && shared.frames.empty() && shared.step_frames == 0) {
        shared.step_frames = 1;
        shared.wake.notify_all();
      }
      next_at = shared.frames.NextAt();
      if (!next_at) shared.waiting_for_frame.store(true);
    }
    if (pick) {
      bool first_of_run = pick->run != shown_run;
      if (first_of_run && fig.first_frame < 0) fig.first_frame = double(now - process_start) / 1e9;
      if (first_of_run && resume_on_replay) {
        resume_on_replay = false;
        set_paused(false);
      }
      if (first_of_run && announce_run) {
        announce_run = false;
        std::lock_guard<std::mutex> lock(shared.mutex);
        say(SeekMessage(pick->at, shared.scenes));
      }
      bool fresh = !have_picture || !SamePicture(pick->frame, shown);
      // Paused, a frame is picked only for a seek or a step: shown, though
      // its picture may be the same.
      bool new_frame = fresh || first_of_run || paused;
      shown_run = pick->run;
      shown_at = pick->at;
      std::swap(shown, pick->frame);
      shown_inspection = pick->inspection;
      have_picture = true;
      if (inspector.open()) {
        // The panel follows the frame shown, also where its picture stays.
        std::lock_guard<std::mutex> lock(shared.mutex);
        std::uint32_t changed =
            inspector.Show(shown_inspection, shown, shown_at, shared.scenes, HostClockNs());
        screen->SetPanel(inspector.pixels(), changed);
        if (changed && !new_frame && !redraw && !vsync && !screen->ShowPanel()) redraw = true;
      }
      if (new_frame || redraw || vsync) {
        if (fresh) ++fig.distinct;
        bool capture = captures.Due(shown_at);
        Image shot;
        if (!first_of_run && !paused) {
          double error = double(HostClockNs() - due_ns(shown_at)) / 1e9;
          fig.present_errors.push_back(error);
          if (sound && sound->live(HostClockNs())) {
            double offset = std::abs(sound->ClockError());
            fig.offset_sum += offset;
            fig.offset_max = std::max(fig.offset_max, offset);
            ++fig.offsets;
          }
        }
        present(new_frame, capture ? &shot : nullptr);
        if (vsync) flipped();
        if (capture) captures.Write(shot, shown_at);
        continue;
      }
    }
    if (have_picture && (redraw || vsync || (overlay_on && now - overlay_drawn > 250'000'000))) {
      present(false, nullptr);
      if (vsync) flipped();
      continue;
    }
    // Nothing to draw: wait for the next frame's time, an event or the
    // message's end.
    std::int64_t wake = next_at && !paused ? due_ns(*next_at) : now + 20'000'000;
    if (message_shown) wake = std::min(wake, message_until);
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
  // A --capture not written: the run ends with 1.
  if (!captures.Finish() && shared.exit_code == 0) shared.exit_code = 1;

  if (g_print_stats) g_print_stats();
  g_print_stats = nullptr;
  sound.reset();
  if (g_window_lost.load()) {
    // The window is gone: SDL's end would send to it, and the error that
    // comes back ends the process; there is nothing left to give back.
    std::fflush(stdout);
    return shared.exit_code;
  }
  note_place();
  if (!memory_path.empty()) {
    kept.volume = volume;
    kept.muted = muted;
    std::string warning;
    if (!WriteMemory(memory_path, kept, warning)) std::fprintf(stderr, "%s\n", warning.c_str());
  }
  screen.reset();
  SDL_DestroyWindow(window);
  SDL_Quit();
  return shared.exit_code;
}

}  // namespace app
