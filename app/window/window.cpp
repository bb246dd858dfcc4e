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
#include "app/run/resume.h"
#include "app/run/run.h"
#include "app/viewer/session.h"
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
WindowSession* g_session = nullptr;
// --stats, printed also when the display goes away (on the window's thread).
std::function<void()> g_print_stats;

// Ends the run as a closed window does: the emulation stops (the intro
// gives back what it changed), then the process ends with status 0.
[[noreturn]] void EndForLostDisplay() {
  if (WindowSession* s = g_session) {
    s->session().Quit();
    for (int i = 0; i < 200 && !s->finished(); ++i) SDL_Delay(10);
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

// The window as a player: its display, its keys turned into the session's
// commands, and the frames the session picks shown at their times.
class WindowPlayer {
 public:
  explicit WindowPlayer(const Options& o) : o_(o), mode_(o.scale), captures_(o.captures) {}
  int Run();

 private:
  int CheckCaptureOutputs();
  bool OpenDisplay();
  void PlaceWindow(int& w, int& h, int& x, int& y);
  bool MakeWindow();
  void NotePlace();
  void HandleEvents(bool& redraw);
  void HandleKey(const SDL_KeyboardEvent& key, bool& redraw);
  void KeyUp(const SDL_KeyboardEvent& key);
  bool Finished(std::int64_t now);
  // Shows the frame the session picks, or the picture again; false when
  // there is nothing to draw.
  bool ShowFrame(std::int64_t now, bool redraw, std::optional<platform::Clocks>& next_at);
  void Present(bool new_frame, Image* capture);
  OverlayText Overlay();
  void Say(std::string text);
  void FollowSession(std::int64_t now, bool& redraw);
  void Flipped();
  void Wait(std::int64_t now, std::optional<platform::Clocks> next_at);
  int Close();
  platform::Clocks Heard(std::int64_t ns) {
    return sound_ && sound_->live(ns) ? sound_->HeardAt(ns) : host_clock_.At(ns);
  }
  std::int64_t DueNs(platform::Clocks t) {
    return sound_ && sound_->live(HostClockNs()) ? sound_->HostTimeOf(t)
                                                 : host_clock_.HostTimeOf(t);
  }
  int TextScale() { return WindowHeight(window_) >= 900 ? 2 : 1; }

  const Options& o_;
  std::int64_t process_start_ = HostClockNs();
  ScaleMode mode_;
  FILE* present_log_ = nullptr;
  std::filesystem::path memory_path_;
  std::optional<WindowMemory> memory_;
  WindowMemory kept_;  // the window's place and size out of fullscreen
  HostClock host_clock_;
  std::unique_ptr<SoundOut> sound_;
  std::unique_ptr<ResumePoints> resume_;
  std::unique_ptr<WindowSession> player_;
  std::thread emulation_;
  SDL_Window* window_ = nullptr;
  std::unique_ptr<Screen> screen_;
  double refresh_hz_ = 0;
  bool vsync_ = false, fullscreen_ = false;
  Figures fig_;
  // The picture on the screen.
  platform::Frame shown_;
  platform::Clocks shown_at_ = 0;
  Inspection shown_inspection_;
  std::uint64_t shown_run_ = ~0ull;
  bool have_picture_ = false;
  InspectorView inspector_{nullptr};
  bool overlay_on_ = false, help_on_ = false;
  std::int64_t overlay_drawn_ = 0, last_flip_ = 0;
  Captures captures_;
  std::vector<std::thread> writers_;  // screenshots of F12
  std::int64_t drain_until_ = 0;
  std::string note_;
  // The short message on the picture, until `message_until_`: the
  // session's (its serial seen last) or the window's own.
  std::string message_;
  std::int64_t message_until_ = 0;
  std::uint64_t message_serial_ = 0;
  bool message_shown_ = false, ended_told_ = false;
  // A seek key held: its auto-repeat scrubs, its release plays on.
  SDL_Keycode scrub_key_ = SDLK_UNKNOWN;
  std::int64_t last_motion_ = HostClockNs();
  bool pointer_shown_ = true;
};

int WindowPlayer::CheckCaptureOutputs() {
  if (!o_.capture_dir.empty()) {
    try {
      if (!std::filesystem::is_directory(o_.capture_dir)) {
        throw std::runtime_error("--capture-dir " + o_.capture_dir + " is not a folder");
      }
      CheckWritable(std::filesystem::path(o_.capture_dir) / "intro-screenshot.png");
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sideways-intro: %s\n", e.what());
      return 2;
    }
  }
  if (!o_.present_log.empty()) {
    if (!(present_log_ = std::fopen(o_.present_log.c_str(), "w"))) {
      std::fprintf(stderr, "sideways-intro: cannot write %s\n", o_.present_log.c_str());
      return 2;
    }
    setvbuf(present_log_, nullptr, _IOLBF, 0);  // a test reads it as it grows
    inspector_ = InspectorView(present_log_);
  }
  return 0;
}

bool WindowPlayer::OpenDisplay() {
  SkipUnreachableWayland();
  if (!InitVideo()) return false;
  // Without a display SDL falls back to its offscreen driver; that is no
  // window a user can see, unless asked for by name.
  std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  if ((driver == "offscreen" || driver == "dummy") && !SDL_getenv("SDL_VIDEODRIVER")) {
    std::fprintf(
        stderr,
        "sideways-intro: no display; use --headless or --record FILE.mkv to render offline\n");
    SDL_Quit();
    return false;
  }
  return true;
}

// The size: --window, the one remembered (within the desktop), or else
// 1600x1200 (5x6 per VGA pixel) when the desktop has room, otherwise the
// largest 4:3 size in 85% of it. The place remembered where a display still
// shows it, or centred.
void WindowPlayer::PlaceWindow(int& win_w, int& win_h, int& win_x, int& win_y) {
  win_w = o_.window_width, win_h = o_.window_height;
  win_x = int(SDL_WINDOWPOS_CENTERED), win_y = int(SDL_WINDOWPOS_CENTERED);
  SDL_DisplayMode dm;
  int dw = 1280, dh = 960;
  if (SDL_GetDesktopDisplayMode(0, &dm) == 0) dw = dm.w, dh = dm.h;
  if (win_w == 0 && memory_) {
    win_w = std::min(memory_->width, dw);
    win_h = std::min(memory_->height, dh);
  } else if (win_w == 0) {
    Rect r = PictureRect(dw * 85 / 100, dh * 85 / 100);
    win_w = std::clamp(r.w, 320, 1600);
    win_h = std::clamp(r.h, 240, 1200);
  }
  if (memory_ && OnSomeDisplay(memory_->x, memory_->y, win_w, win_h)) {
    win_x = memory_->x, win_y = memory_->y;
  } else if (memory_) {
    std::fprintf(stderr,
                 "sideways-intro: the window's last place (%d, %d) is on no display now; it "
                 "starts centred\n",
                 memory_->x, memory_->y);
  }
}

bool WindowPlayer::MakeWindow() {
  int win_w, win_h, win_x, win_y;
  PlaceWindow(win_w, win_h, win_x, win_y);
  window_ = SDL_CreateWindow("Sideways - 32 KB intro", win_x, win_y, win_w, win_h,
                             SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI);
  if (!window_) {
    std::fprintf(stderr, "sideways-intro: cannot open a window (%s); use --headless or --record\n",
                 SDL_GetError());
    return false;
  }
  WatchX11Window(window_);
  SetWindowIcon(window_);
  screen_ = MakeScreen(window_, mode_);
  if (!screen_) {
    std::fprintf(stderr, "sideways-intro: cannot draw in the window (%s)\n", SDL_GetError());
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    return false;
  }
  // Presents paced by the display's refresh when it has one we know;
  // otherwise by the host clock at the frames' own times.
  SDL_DisplayMode dm;
  int display = SDL_GetWindowDisplayIndex(window_);
  if (display >= 0 && SDL_GetCurrentDisplayMode(display, &dm) == 0) refresh_hz_ = dm.refresh_rate;
  vsync_ = screen_->vsync() && refresh_hz_ > 0;
  NotePlace();
  fullscreen_ = o_.fullscreen;
  if (fullscreen_) SetFullscreen(window_, true);
  return true;
}

void WindowPlayer::NotePlace() {
  if (SDL_GetWindowFlags(window_) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_MAXIMIZED)) return;
  SDL_GetWindowPosition(window_, &kept_.x, &kept_.y);
  SDL_GetWindowSize(window_, &kept_.width, &kept_.height);
}

int WindowPlayer::Run() {
  // The window's thread and the emulation's run above other programs where
  // the system allows it (SDL's sound thread raises its own).
  SDL_SetThreadPriority(SDL_THREAD_PRIORITY_HIGH);
  if (int code = CheckCaptureOutputs()) return code;
  if (!OpenDisplay()) return 2;
  // What the window had at its last end; what the command line says wins.
  memory_path_ = o_.no_remember ? "" : MemoryPath();
  {
    std::string warning;
    memory_ = ReadMemory(memory_path_, warning);
    if (!warning.empty()) std::fprintf(stderr, "%s\n", warning.c_str());
  }
  host_clock_.Restart(0, HostClockNs());
  sound_ = o_.mute ? nullptr : OpenSound(host_clock_);
  SessionSettings settings;
  settings.start = StartPointFor(o_);
  settings.keep_open = o_.keep_open;
  settings.loop = o_.loop;
  settings.max_frames = 48;  // more than the 0.5 s sound queue holds
  // The resume points are made while the window opens.
  resume_ = std::make_unique<ResumePoints>(MachineConfigFor(o_));
  settings.resume = resume_.get();
  settings.fill = true;
  settings.volume = o_.volume;
  if (memory_ && !o_.volume_given)
    settings.volume = memory_->volume, settings.muted = memory_->muted;
  if (sound_) sound_->SetVolume(settings.volume, settings.muted);

  // The machine starts (and fast-forwards to a seek) while the window and
  // its renderer are made.
  player_ = std::make_unique<WindowSession>(o_, settings, sound_.get(), host_clock_,
                                            SDL_RegisterEvents(1));
  g_session = player_.get();
  emulation_ = std::thread([this] { player_->Emulate(); });
  if (!MakeWindow()) {
    player_->session().Quit();
    emulation_.join();
    g_session = nullptr;
    sound_.reset();
    SDL_Quit();
    return 2;
  }
  player_->ScreenReady();
  if (o_.stats) {
    g_print_stats = [this] {
      std::optional<SoundOut::Figures> sound_figures;
      if (sound_) sound_figures = sound_->figures();
      PrintStats(fig_, player_->changes(), vsync_, sound_figures,
                 double(HostClockNs() - process_start_) / 1e9);
    };
  }
  for (;;) {
    bool redraw = false;
    HandleEvents(redraw);
    if (g_window_lost.load()) {
      if (note_.empty()) note_ = "the window was closed from outside; stopped";
      player_->session().Quit();
    }
    std::int64_t now = HostClockNs();
    if (pointer_shown_ && now - last_motion_ > kPointerIdleNs) {
      SDL_ShowCursor(SDL_DISABLE);
      pointer_shown_ = false;
    }
    FollowSession(now, redraw);
    if (Finished(now)) break;
    std::optional<platform::Clocks> next_at;
    if (ShowFrame(now, redraw, next_at)) continue;
    Wait(now, next_at);
  }
  return Close();
}

void WindowPlayer::HandleEvents(bool& redraw) {
  SDL_Event ev;
  while (SDL_PollEvent(&ev)) {
    if (ev.type == SDL_QUIT) player_->session().Quit();
    if (ev.type == SDL_WINDOWEVENT) {
      redraw = true;
      if (ev.window.event == SDL_WINDOWEVENT_MOVED ||
          ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
        NotePlace();
      }
    }
    if (ev.type == SDL_MOUSEMOTION) {
      last_motion_ = HostClockNs();
      if (!pointer_shown_) SDL_ShowCursor(SDL_ENABLE);
      pointer_shown_ = true;
    }
    if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT &&
        ev.button.clicks == 2) {
      fullscreen_ = !fullscreen_;
      SetFullscreen(window_, fullscreen_);
      redraw = true;
    }
    if (ev.type == SDL_KEYDOWN) HandleKey(ev.key, redraw);
    if (ev.type == SDL_KEYUP) KeyUp(ev.key);
  }
}

// The window's commands that are the session's.
std::optional<ViewerCommand> SessionCommand(Command c) {
  switch (c) {
    case Command::kPause: return ViewerCommand::kTogglePause;
    case Command::kStepForward: return ViewerCommand::kStepForward;
    case Command::kStepBack: return ViewerCommand::kStepBack;
    case Command::kBack: return ViewerCommand::kBack;
    case Command::kForward: return ViewerCommand::kForward;
    case Command::kSecondBack: return ViewerCommand::kSecondBack;
    case Command::kSecondForward: return ViewerCommand::kSecondForward;
    case Command::kPreviousScene: return ViewerCommand::kPreviousScene;
    case Command::kNextScene: return ViewerCommand::kNextScene;
    case Command::kReverse: return ViewerCommand::kReverse;
    case Command::kHome: return ViewerCommand::kHome;
    case Command::kEnd: return ViewerCommand::kEnd;
    case Command::kVolumeUp: return ViewerCommand::kVolumeUp;
    case Command::kVolumeDown: return ViewerCommand::kVolumeDown;
    case Command::kMute: return ViewerCommand::kMute;
    default: return std::nullopt;
  }
}

// A seek key's step in seconds (none for the other commands).
std::optional<double> SeekStep(Command c) {
  switch (c) {
    case Command::kBack: return -kSeekStepSeconds;
    case Command::kForward: return kSeekStepSeconds;
    case Command::kSecondBack: return -kSecondStepSeconds;
    case Command::kSecondForward: return kSecondStepSeconds;
    default: return std::nullopt;
  }
}

void WindowPlayer::HandleKey(const SDL_KeyboardEvent& key, bool& redraw) {
  Session& session = player_->session();
  std::optional<Command> command = CommandForKey(key.keysym);
  // After the end (--keep-open) a key closes the window, but for the keys
  // that seek or look.
  bool looks = command && *command != Command::kQuit && *command != Command::kPause;
  if (session.view().ended && !looks) session.Quit();
  if (!command) return;
  // Esc takes the help away before it quits.
  if (*command == Command::kQuit && help_on_ && key.keysym.sym == SDLK_ESCAPE) {
    command = Command::kHelp;
  }
  // A seek key held down: its repeats scrub, silent, until it is let go.
  if (std::optional<double> step = SeekStep(*command); step && key.repeat) {
    scrub_key_ = key.keysym.sym;
    session.ScrubBy(*step);
    return;
  }
  if (std::optional<ViewerCommand> c = SessionCommand(*command)) {
    session.Do(*c);
    if (*c == ViewerCommand::kTogglePause) redraw = true;
    return;
  }
  switch (*command) {
    case Command::kFullscreen:
      fullscreen_ = !fullscreen_;
      SetFullscreen(window_, fullscreen_);
      redraw = true;
      break;
    case Command::kQuit: session.Quit(); break;
    case Command::kHelp:
      help_on_ = !help_on_;
      redraw = true;
      break;
    case Command::kOverlay:
      overlay_on_ = !overlay_on_;
      redraw = true;
      break;
    case Command::kInspector: {
      inspector_.Toggle(HostClockNs());
      std::vector<SceneStart> scenes = session.scenes();
      screen_->SetPanel(inspector_.pixels(), inspector_.Show(shown_inspection_, shown_, shown_at_,
                                                             scenes, HostClockNs()));
      redraw = true;
      break;
    }
    case Command::kScreenshot:
      if (have_picture_) {
        writers_.push_back(WriteScreenshot(o_, shown_, shown_at_, mode_, inspector_.pixels()));
      }
      break;
    case Command::kScale:
      mode_ = NextScaleMode(mode_);
      screen_->SetMode(mode_);
      Say("scale " + std::string(ScaleModeName(mode_)));
      break;
    default: break;
  }
}

void WindowPlayer::KeyUp(const SDL_KeyboardEvent& key) {
  if (scrub_key_ == SDLK_UNKNOWN || key.keysym.sym != scrub_key_) return;
  scrub_key_ = SDLK_UNKNOWN;
  player_->session().ScrubEnd();
}

void WindowPlayer::Say(std::string text) {
  message_ = std::move(text);
  message_until_ = HostClockNs() + kMessageNs;
  if (present_log_) {
    std::fprintf(present_log_, "# message %lld %s\n", (long long)HostClockNs(), message_.c_str());
  }
}

// The session's news: a new message (drawn again even where the picture
// stays), the end.
void WindowPlayer::FollowSession(std::int64_t now, bool& redraw) {
  Session::View v = player_->session().view();
  if (v.message_serial != message_serial_) {
    message_serial_ = v.message_serial;
    Say(v.message);
    redraw = true;
  }
  if (v.ended && !ended_told_ && !(sound_ && sound_->Draining())) {
    ended_told_ = true;
    if (o_.keep_open) Say("the end: a key closes");
    redraw = true;
  } else if (!v.ended) {
    ended_told_ = false;
  }
  // A message appears or its time is up.
  if ((now < message_until_) != message_shown_) redraw = true;
}

bool WindowPlayer::Finished(std::int64_t now) {
  if (!player_->finished()) return false;
  if (!drain_until_) drain_until_ = now + 500'000'000;
  Session::View v = player_->session().view();
  bool frames_left = player_->session().frames_left();
  bool sound_left = sound_ && sound_->Draining();
  return v.quit || player_->exit_code() != 0 || (!frames_left && !sound_left) ||
         now >= drain_until_;
}

OverlayText WindowPlayer::Overlay() {
  OverlayText t;
  if (!overlay_on_) return t;
  t.scale = TextScale();
  Session::View v = player_->session().view();
  std::vector<SceneStart> scenes = player_->session().scenes();
  OverlayFigures f;
  f.seconds = platform::ToSeconds(shown_at_);
  std::size_t scene = SceneAt(scenes, shown_at_);
  if (scene < std::size(kSceneNames)) f.scene = kSceneNames[scene];
  f.paused = v.paused;
  f.ended = v.ended;
  f.shown = fig_.distinct;
  f.missed = fig_.missed;
  f.sound = sound_ != nullptr;
  if (sound_) {
    f.queued_ms = sound_->queued_frames() * 1000 / kAudioRate;
    f.target_ms = sound_->target_frames() * 1000 / kAudioRate;
    f.underruns = sound_->figures().underruns;
  }
  f.volume = v.volume;
  f.muted = v.muted;
  t.lines = OverlayLines(f);
  return t;
}

// `new_frame`: another frame than the one on the screen before (a new
// picture, a run's first frame, a step's), for the present log.
void WindowPlayer::Present(bool new_frame, Image* capture) {
  std::vector<OverlayText> overlays{Overlay()};
  std::int64_t before = HostClockNs();
  const int text_scale = TextScale();
  message_shown_ = before < message_until_;
  if (message_shown_) {
    OverlayText m;
    m.lines.push_back(message_);
    m.scale = overlays[0].scale = text_scale;
    m.bottom = true;
    overlays.push_back(std::move(m));
  }
  if (help_on_) {
    OverlayText h;
    h.lines = KeyHelpLines();
    h.lines.insert(h.lines.begin(), {"Keys", ""});
    h.lines.insert(h.lines.end(), {"", "? or Esc: away"});
    h.scale = text_scale;
    h.centre = true;
    overlays.push_back(std::move(h));
  }
  screen_->SetPanel(inspector_.pixels(), 0);
  Rect r = screen_->Show(shown_, overlays, capture);
  ++fig_.presents;
  overlay_drawn_ = before;
  if (!new_frame || !present_log_) return;
  std::fprintf(present_log_, "%lld %.9f %llu %d %d %d %d %d %d\n", (long long)before,
               platform::ToSeconds(shown_at_), (unsigned long long)shown_.number, r.x, r.y, r.w,
               r.h, shown_.width, shown_.height);
  // The frame's time and hash, as --frame-hashes gives them.
  std::fprintf(present_log_, "# frame %.6f %016llx\n", platform::ToSeconds(shown_at_),
               (unsigned long long)FrameHashes::Hash(shown_));
}

// After a present with vsync: a present that did not wait for the refresh
// is held to the refresh's period, so that a driver that ignores vsync does
// not make this loop spin.
void WindowPlayer::Flipped() {
  std::int64_t t = HostClockNs(), period = std::int64_t(1e9 / refresh_hz_);
  if (last_flip_ && t - last_flip_ < period / 4) {
    SleepUntilNs(last_flip_ + period);
    t = HostClockNs();
  }
  last_flip_ = t;
}

bool WindowPlayer::ShowFrame(std::int64_t now, bool redraw,
                             std::optional<platform::Clocks>& next_at) {
  Session& session = player_->session();
  // The frame to show: the newest one due by the time it reaches the screen
  // (the next refresh with vsync, now without).
  std::int64_t flip =
      vsync_ && last_flip_ ? std::max(now, last_flip_ + std::int64_t(1e9 / refresh_hz_)) : now;
  std::optional<TimedFrame> pick = session.Pick(Heard(flip), fig_.missed);
  next_at = session.next_frame_at();
  if (!next_at) player_->WaitForFrame();
  const bool paused = session.paused();
  if (pick) {
    bool first_of_run = pick->run != shown_run_;
    if (first_of_run && fig_.first_frame < 0) {
      fig_.first_frame = double(now - process_start_) / 1e9;
    }
    bool fresh = !have_picture_ || !SamePicture(pick->frame, shown_);
    // Paused, a frame is picked only for a seek or a step: shown, though
    // its picture may be the same.
    bool new_frame = fresh || first_of_run || paused;
    shown_run_ = pick->run;
    shown_at_ = pick->at;
    std::swap(shown_, pick->frame);
    shown_inspection_ = pick->inspection;
    have_picture_ = true;
    if (inspector_.open()) {
      // The panel follows the frame shown, also where its picture stays.
      std::uint32_t changed =
          inspector_.Show(shown_inspection_, shown_, shown_at_, session.scenes(), HostClockNs());
      screen_->SetPanel(inspector_.pixels(), changed);
      if (changed && !new_frame && !redraw && !vsync_ && !screen_->ShowPanel()) redraw = true;
    }
    if (new_frame || redraw || vsync_) {
      if (fresh) ++fig_.distinct;
      bool capture = captures_.Due(shown_at_);
      Image shot;
      if (!first_of_run && !paused) {
        double error = double(HostClockNs() - DueNs(shown_at_)) / 1e9;
        fig_.present_errors.push_back(error);
        if (sound_ && sound_->live(HostClockNs())) {
          double offset = std::abs(sound_->ClockError());
          fig_.offset_sum += offset;
          fig_.offset_max = std::max(fig_.offset_max, offset);
          ++fig_.offsets;
        }
      }
      Present(new_frame, capture ? &shot : nullptr);
      if (vsync_) Flipped();
      if (capture) captures_.Write(shot, shown_at_);
      return true;
    }
  }
  if (have_picture_ && (redraw || vsync_ || (overlay_on_ && now - overlay_drawn_ > 250'000'000))) {
    Present(false, nullptr);
    if (vsync_) Flipped();
    return true;
  }
  return false;
}

// Nothing to draw: waits for the next frame's time, an event or the
// message's end.
void WindowPlayer::Wait(std::int64_t now, std::optional<platform::Clocks> next_at) {
  const bool paused = player_->session().paused();
  std::int64_t wake = next_at && !paused ? DueNs(*next_at) : now + 20'000'000;
  if (message_shown_) wake = std::min(wake, message_until_);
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

int WindowPlayer::Close() {
  player_->session().Quit();
  if (sound_) sound_->End();
  emulation_.join();
  for (auto& w : writers_) w.join();
  g_session = nullptr;
  if (present_log_) std::fclose(present_log_);
  if (!note_.empty()) std::fprintf(stderr, "sideways-intro: %s\n", note_.c_str());
  int exit_code = player_->exit_code();
  // A --capture not written: the run ends with 1.
  if (!captures_.Finish() && exit_code == 0) exit_code = 1;

  if (g_print_stats) g_print_stats();
  g_print_stats = nullptr;
  sound_.reset();
  if (g_window_lost.load()) {
    // The window is gone: SDL's end would send to it, and the error that
    // comes back ends the process; there is nothing left to give back.
    std::fflush(stdout);
    return exit_code;
  }
  NotePlace();
  if (!memory_path_.empty()) {
    Session::View v = player_->session().view();
    kept_.volume = v.volume;
    kept_.muted = v.muted;
    std::string warning;
    if (!WriteMemory(memory_path_, kept_, warning)) std::fprintf(stderr, "%s\n", warning.c_str());
  }
  screen_.reset();
  SDL_DestroyWindow(window_);
  SDL_Quit();
  return exit_code;
}

}  // namespace

int RunWindow(const Options& o) { return WindowPlayer(o).Run(); }

}  // namespace app
