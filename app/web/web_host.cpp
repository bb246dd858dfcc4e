// The page's host: the intro in a browser, on the page's one thread.
//
// The browser's event loop owns the thread, so the run gives it back at the
// machine's pacing points (Asyncify unwinds the C++ stack and rewinds it
// later): while more sound is queued ahead of the audio output than the
// queue's length, the run waits for the output's next report. The page
// (page.js) asks for frames at each display refresh with the virtual time
// heard at that moment, and shows the newest one due.
//
// A seek, as in the window, stops the run in progress (the machine throws
// StopRequest at its next call) and starts another from power-on to the
// target, which takes a fraction of a second.
//
// Offline (the page's ?offline) the same run goes as fast as it can, giving
// the browser a moment every 50 ms, and writes the text that
// `sideways-intro --headless --frame-hashes FILE` writes.
#include <emscripten.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run/harness.h"
#include "app/run/options.h"
#include "app/run/resume.h"
#include "app/run/run.h"
#include "app/viewer/inspector.h"
#include "app/viewer/session.h"
#include "app/viewer/viewer.h"
#include "platform/gf1.h"

namespace {

using app::Harness;
using app::Host;
using app::RunSettings;
using app::StartPoint;
using platform::Clocks;

// --- The page's side (page.js, through Module.intro) -----------------------

// A new run's sound and frames begin at virtual time `t` (clocks).
EM_JS(void, PageRunStart, (double run, double t), { Module.intro.runStart(run, t); });
// The card's sound, 16-bit stereo interleaved.
EM_JS(void, PageSound, (const std::int16_t* samples, int frames),
      { Module.intro.sound(HEAP16.subarray(samples >> 1, (samples >> 1) + 2 * frames)); });
EM_JS(void, PageScene, (const char* name, int length, double seconds),
      { Module.intro.scene(UTF8ToString(name, length), seconds); });
EM_JS(void, PageProgress, (double seconds, double frames),
      { Module.intro.progress(seconds, frames); });
// Resolves at the audio output's next report of what it has played (or
// after a short while, or at a seek).
EM_ASYNC_JS(void, PageWaitForSound, (), { await Module.intro.waitForSound(); });
// The session's calls: a wait for the sound or for news ends, a seek holds
// the sound, a pause, the run's end, the volume.
EM_JS(void, PageWake, (), { Module.intro.wake(); });
EM_JS(void, PageHoldSound, (), { Module.intro.holdSound(); });
EM_JS(void, PagePauseSound, (int paused), { Module.intro.pauseSound(!!paused); });
EM_JS(void, PageEndSound, (), { Module.intro.endSound(); });
EM_JS(void, PageVolume, (int volume, int muted), { Module.intro.volume(volume, !!muted); });
// Resolves once the browser has run its other tasks (drawing the page).
EM_ASYNC_JS(void, PageYield, (), { await Module.intro.yieldToPage(); });

// --- The sound queue ---------------------------------------------------------

// What is queued ahead of the audio output (SoundQueueLength): longer than
// the window's, as the page's thread also draws and collects garbage.
constexpr double kQueueShortest = 0.050, kQueueLongest = 0.250;
// The sound is pulled at least this often between frames.
constexpr double kPullEvery = 0.004;
// Offline, the page is given a moment this often.
constexpr double kOfflineSliceSeconds = 0.050;

double NowSeconds() { return emscripten_get_now() / 1000.0; }

// Everything the page and the run share (one thread: the session's locks
// are never contended).
struct Player {
  app::Options options;  // the defaults: the intro as `sideways-intro` plays it
  // Where the session's seeks start from.
  app::ResumePoints resume{app::MachineConfigFor(options)};
  std::unique_ptr<app::Session> session;
  std::vector<app::SceneStart> scenes;  // from the timeline's run
  // Sound frames handed to the page in this run, and played by its output.
  double pushed = 0, played = 0;
  // The audio output's rate, which the card is resampled to.
  app::SoundQueueLength queue{kQueueShortest, kQueueLongest, app::kSoundRate};
  double underruns = 0;
  // The picture shown.
  platform::Frame shown;
  Clocks shown_at = 0;
  std::uint64_t distinct = 0, missed = 0;
  std::vector<std::uint32_t> rgba;  // `shown` as bytes R, G, B, A
  // The inspector: the machine when the shown frame was made, its panel.
  app::Inspection shown_inspection;
  app::InspectorPanel panel;
  std::vector<std::uint32_t> panel_rgba;  // the panel as bytes R, G, B, A
  // A seek's cost: from the command (page time, ms) to its run's first
  // frame.
  double seek_asked_ms = -1, seek_ms = -1;
};
Player g;

// The real-time run's host: frames and scenes to the session, sound to the
// page, paced on what the audio output has played.
class PageHost : public Host {
 public:
  explicit PageHost(std::uint64_t run) : run_(run) {}

  void OnStart(Clocks t) override {
    g.pushed = g.played = 0;
    last_pull_ = t;
    PageRunStart(double(run_), double(t));
    g.session->RunStarted(run_, t);
  }
  void OnSound(std::span<const std::int16_t> samples, Clocks until) override {
    last_pull_ = until;
    if (!g.session->Audible(run_) || samples.empty()) return;
    PageSound(samples.data(), int(samples.size() / 2));
    g.pushed += double(samples.size() / 2);
  }
  void OnScene(std::string_view name, Clocks t) override { g.session->AddScene(name, t); }
  void OnFrame(const platform::Frame& f, Clocks t) override {
    if (!g.session->Current(run_)) return;
    if (first_ && g.seek_asked_ms >= 0) {
      g.seek_ms = emscripten_get_now() - g.seek_asked_ms;
      g.seek_asked_ms = -1;
    }
    first_ = false;
    bool changed = changes_.Changed(f);
    g.session->AddFrame(
        app::TimedFrame{t, f, changed, run_, app::Inspect(*g.session->harness()->machine())});
  }
  void Pace(Clocks now) override {
    Harness& harness = *g.session->harness();
    platform::Machine& m = *harness.machine();
    if (now - last_pull_ >= platform::FromSeconds(kPullEvery)) harness.PullSound(now);
    // Paused, the run goes on only for a step's or a seek's frame.
    while (!m.StopRequested() && (g.session->Held(run_) ||
                                  (g.pushed - g.played > g.queue.frames() && !g.session->paused())))
      PageWaitForSound();
  }

 private:
  std::uint64_t run_;
  Clocks last_pull_ = 0;
  bool first_ = true;
  app::PictureChanges changes_;
};

// The page as the session's host: its waits give the page's thread back.
class PageSession final : public app::SessionHost {
 public:
  std::unique_ptr<Host> MakeHost(std::uint64_t run) override {
    return std::make_unique<PageHost>(run);
  }
  void WaitForNews() override { PageWaitForSound(); }
  void Wake() override { PageWake(); }
  void HoldSound() override { PageHoldSound(); }
  void PauseSound(bool paused) override { PagePauseSound(paused); }
  void EndSound() override { PageEndSound(); }
  void SetVolume(int volume, bool muted) override { PageVolume(volume, muted); }
};
PageSession page_session;

// The offline run's frame hashes, as the offline host writes them.
class HashHost : public Host {
 public:
  void OnSound(std::span<const std::int16_t> samples, Clocks) override {
    hashes_.AddSound(samples);
  }
  void OnFrame(const platform::Frame& f, Clocks t) override {
    text_ += hashes_.FrameLine(f, platform::ToSeconds(t));
    last_at_ = t;
  }
  void Pace(Clocks) override {
    double now = NowSeconds();
    if (now - slice_ < kOfflineSliceSeconds) return;
    slice_ = now;
    PageProgress(platform::ToSeconds(last_at_), double(hashes_.frames()));
    PageYield();
  }
  std::string Finish() { return text_ + hashes_.AudioLine(); }

 private:
  app::FrameHashes hashes_;
  Clocks last_at_ = 0;
  std::string text_;
  double slice_ = NowSeconds();
};

void ConvertShown() {
  const platform::Frame& f = g.shown;
  std::uint32_t palette[256];
  for (int i = 0; i < 256; ++i) {
    std::uint32_t c = f.rgb[i];  // 0x00RRGGBB to bytes R, G, B, 255
    palette[i] = 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
  }
  g.rgba.resize(f.pixels.size());
  for (std::size_t i = 0; i < f.pixels.size(); ++i) g.rgba[i] = palette[f.pixels[i]];
}

StartPoint StartAt(double seconds, const char* scene) {
  StartPoint s;
  s.seconds = std::max(0.0, seconds);
  s.scene = scene ? scene : "";
  return s;
}

}  // namespace

extern "C" {

// The viewer's session, from `seconds` or the start of `scene` (when not
// empty), with the volume kept from the last visit: it plays, seeks, and at
// the end keeps the closing screen until a seek. The card's sound is
// resampled once, to the audio output's `rate_hz`. Returns only after a
// fatal error of the intro, with its exit code.
EMSCRIPTEN_KEEPALIVE int web_play(double seconds, const char* scene, int rate_hz, int volume,
                                  int muted) {
  if (g.session) return -1;
  if (rate_hz != g.queue.rate())
    g.queue = app::SoundQueueLength(kQueueShortest, kQueueLongest, rate_hz);
  app::SessionSettings settings;
  settings.start = StartAt(seconds, scene);
  settings.keep_open = true;
  settings.sound_rate = g.queue.rate();
  settings.volume = volume;
  settings.muted = muted;
  settings.resume = &g.resume;
  g.session = std::make_unique<app::Session>(g.options, settings, page_session);
  // The scenes as the timeline's run found them: the scene keys and End
  // know them before the run gets there.
  for (const app::SceneStart& s : g.scenes) g.session->AddScene(s.name, s.at);
  return g.session->Play().exit_code;
}

// The viewer's commands (app::ViewerCommand, in its order): the keys, the
// play button, the media keys.
EMSCRIPTEN_KEEPALIVE void web_command(int command) {
  if (g.session) g.session->Do(app::ViewerCommand(command));
}
// A seek to a time: the bar's click, the media keys' seek.
EMSCRIPTEN_KEEPALIVE void web_seek_to(double seconds) {
  if (!g.session) return;
  g.seek_asked_ms = emscripten_get_now();
  g.session->SeekTo(seconds);
}
// The host time from the last web_seek_to to its run's first frame, in ms
// (-1 before the first).
EMSCRIPTEN_KEEPALIVE double web_seek_ms() { return g.seek_ms; }
// Scrubbing: the bar dragged to `seconds`, or a seek key held (`by`
// seconds on); let go (at `seconds`, NaN where the drag was cancelled).
EMSCRIPTEN_KEEPALIVE void web_scrub(double seconds) {
  if (g.session) g.session->Scrub(seconds);
}
EMSCRIPTEN_KEEPALIVE void web_scrub_by(double by) {
  if (g.session) g.session->ScrubBy(by);
}
EMSCRIPTEN_KEEPALIVE void web_scrub_end(double seconds) {
  if (!g.session) return;
  g.session->ScrubEnd(std::isnan(seconds) ? std::nullopt : std::optional<double>(seconds));
}
EMSCRIPTEN_KEEPALIVE void web_set_volume(int volume, int muted) {
  if (g.session) g.session->SetVolume(volume, muted);
}
// The session's state, as bits: 1 paused, 2 seeking, 4 scrubbing, 8 at the
// end (the closing screen kept), 16 a picture shown, 32 the session runs (0
// before it).
EMSCRIPTEN_KEEPALIVE int web_state() {
  if (!g.session) return 0;
  app::Session::View v = g.session->view();
  return (v.paused ? 1 : 0) | (v.seeking ? 2 : 0) | (v.scrubbing ? 4 : 0) | (v.ended ? 8 : 0) |
         (v.have_picture ? 16 : 0) | 32;
}

// The audio output's report: sound frames of this run played so far, and
// underruns since the output started.
EMSCRIPTEN_KEEPALIVE void web_sound_played(double frames, double underruns) {
  double now = NowSeconds();
  g.played = frames;
  if (underruns > g.underruns) {
    g.underruns = underruns;
    g.queue.Underrun(now);
  } else {
    g.queue.Tick(now);
  }
}
// The page comes back from the background, where its timers and drawing were
// held: the browser's catching up holds up the thread for a moment, which
// the queue is made long enough to play through, as after a stall.
EMSCRIPTEN_KEEPALIVE void web_sound_stall(double seconds) { g.queue.Stall(NowSeconds(), seconds); }
EMSCRIPTEN_KEEPALIVE double web_sound_target() { return g.queue.frames(); }
EMSCRIPTEN_KEEPALIVE double web_sound_queued() { return g.pushed - g.played; }

// The frame the session picks for virtual time `heard` (clocks) becomes the
// shown one. Returns 1 when the picture changed (its pixels are then at
// web_picture()).
EMSCRIPTEN_KEEPALIVE int web_take_frame(double heard) {
  if (!g.session) return 0;
  std::optional<app::TimedFrame> pick = g.session->Pick(Clocks(heard), g.missed);
  if (!pick) return 0;
  g.shown_at = pick->at;
  g.shown_inspection = pick->inspection;
  if (app::SamePicture(pick->frame, g.shown)) return 0;
  std::swap(g.shown, pick->frame);
  ++g.distinct;
  ConvertShown();
  return 1;
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* web_picture() { return g.rgba.data(); }
EMSCRIPTEN_KEEPALIVE int web_picture_width() { return g.shown.width; }
EMSCRIPTEN_KEEPALIVE int web_picture_height() { return g.shown.height; }
EMSCRIPTEN_KEEPALIVE double web_shown_seconds() { return platform::ToSeconds(g.shown_at); }
// The shown frame's hash, as --frame-hashes gives it.
EMSCRIPTEN_KEEPALIVE const char* web_shown_hash() {
  static std::string hash;
  std::string line = app::FrameHashes().FrameLine(g.shown, 0);
  hash = line.substr(line.rfind(' ') + 1);
  if (!hash.empty() && hash.back() == '\n') hash.pop_back();
  return hash.c_str();
}
EMSCRIPTEN_KEEPALIVE double web_frames_shown() { return double(g.distinct); }
EMSCRIPTEN_KEEPALIVE double web_volume_gain(int volume, int muted) {
  return app::VolumeGain(volume, muted);
}
// The overlay's lines, the page's figures (its sound's, once the output has
// reported) given.
EMSCRIPTEN_KEEPALIVE const char* web_overlay(int sound, double underruns) {
  static std::string text;
  app::OverlayFigures f;
  app::Session::View v = g.session ? g.session->view() : app::Session::View{};
  f.seconds = platform::ToSeconds(g.shown_at);
  std::size_t scene = app::SceneAt(g.scenes, g.shown_at);
  if (scene < std::size(app::kSceneNames)) f.scene = app::kSceneNames[scene];
  f.paused = v.paused;
  f.ended = v.ended;
  f.shown = g.distinct;
  f.missed = g.missed;
  f.sound = sound;
  f.queued_ms = int(std::lround(1000 * (g.pushed - g.played) / g.queue.rate()));
  f.target_ms = int(std::lround(1000.0 * g.queue.frames() / g.queue.rate()));
  f.underruns = std::uint64_t(underruns);
  f.volume = v.volume;
  f.muted = v.muted;
  text.clear();
  for (const std::string& line : app::OverlayLines(f)) text += line + "\n";
  return text.c_str();
}
EMSCRIPTEN_KEEPALIVE double web_frames_missed() { return double(g.missed); }

// The inspector's panel of the frame shown, drawn anew when what it shows
// changed: returns 1 then (its pixels at web_inspector_pixels()).
EMSCRIPTEN_KEEPALIVE int web_inspector_update() {
  if (!g.panel.Update(app::FiguresAt(g.shown_inspection, g.shown_at, g.scenes), g.shown)) return 0;
  const std::vector<std::uint32_t>& argb = g.panel.pixels();
  g.panel_rgba.resize(argb.size());
  for (std::size_t i = 0; i < argb.size(); ++i) {
    std::uint32_t c = argb[i];  // 0xAARRGGBB to bytes R, G, B, A
    g.panel_rgba[i] = (c & 0xFF00FF00u) | (c & 0xFF) << 16 | (c >> 16 & 0xFF);
  }
  return 1;
}
EMSCRIPTEN_KEEPALIVE const std::uint32_t* web_inspector_pixels() { return g.panel_rgba.data(); }
EMSCRIPTEN_KEEPALIVE int web_inspector_width() { return app::InspectorPanel::kWidth; }
EMSCRIPTEN_KEEPALIVE int web_inspector_height() { return app::InspectorPanel::kHeight; }
// The panel's whole scale in a picture of w x h device pixels.
EMSCRIPTEN_KEEPALIVE int web_inspector_scale(int w, int h) {
  return app::PlacePanel(0, 0, w, h).scale;
}
// What the panel shows, for the page's figures: "SECONDS ORDER PATTERN ROW
// SCENE" (the scene "-" before the first).
EMSCRIPTEN_KEEPALIVE const char* web_inspector_figures() {
  static std::string text;
  text = app::InspectorRowText(g.panel.figures());
  return text.c_str();
}
EMSCRIPTEN_KEEPALIVE double web_clocks_per_second() { return platform::kPitHz; }

// The scenes (to Module.intro.scene) and the run's length in seconds, the
// closing screen included.
EMSCRIPTEN_KEEPALIVE double web_timeline() {
  // One whole run that shows nothing makes the resume points, silent (the
  // audio output's rate is known only once it starts); its last knows
  // every scene.
  app::FillResumePoints(g.options, g.resume, 0);
  Clocks last = 0;
  std::vector<std::shared_ptr<const app::ResumePoint>> points = g.resume.Points();
  if (!points.empty()) {
    for (const app::AnnouncedScene& s : points.back()->scenes) {
      PageScene(s.name.data(), int(s.name.size()), platform::ToSeconds(s.time));
      g.scenes.push_back({s.name, s.time});
      last = s.time;
    }
  }
  return platform::ToSeconds(last) + app::kClosingScreenSeconds;
}

// The whole intro as fast as it goes: the text of --frame-hashes.
EMSCRIPTEN_KEEPALIVE const char* web_offline() {
  static std::string text;
  HashHost host;
  Harness harness(g.options, host, RunSettings{});
  app::IntroResult result = harness.Run();
  text = result.complete ? host.Finish() : std::string();
  return text.c_str();
}

}  // extern "C"
