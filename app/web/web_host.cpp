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
// `intro --headless --frame-hashes FILE` writes.
#include <emscripten.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/run/harness.h"
#include "app/run/options.h"
#include "app/run/run.h"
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
// Resolves once the browser has run its other tasks (drawing the page).
EM_ASYNC_JS(void, PageYield, (), { await Module.intro.yieldToPage(); });

// --- The sound queue ---------------------------------------------------------

// What is queued ahead of the audio output: short while the run keeps up,
// longer after an underrun, shorter again after a calm while. Longer than
// the window's: the page's thread also draws and collects garbage.
constexpr double kQueueShortest = 0.050, kQueueLongest = 0.250, kQueueGrowth = 1.5;
constexpr double kCalmBeforeShrinking = 10.0, kShrinkEvery = 2.0, kShrinkStep = 0.005;
// The sound is pulled at least this often between frames.
constexpr double kPullEvery = 0.004;
// Frames kept for the picture: more than the longest queue holds.
constexpr std::size_t kMaxQueuedFrames = 24;
// Offline, the page is given a moment this often.
constexpr double kOfflineSliceSeconds = 0.050;

double NowSeconds() { return emscripten_get_now() / 1000.0; }

struct TimedFrame {
  Clocks at = 0;
  platform::Frame frame;
  bool changed = true;  // another picture than the frame before it
};

bool SamePicture(const platform::Frame& a, const platform::Frame& b) {
  return a.width == b.width && a.height == b.height && a.pixels == b.pixels && a.rgb == b.rgb;
}

// Everything the page and the run share (one thread: no locks).
struct Player {
  app::Options options;  // the defaults: the intro as `intro` plays it
  Harness* harness = nullptr;
  bool running = false;
  std::uint64_t run = 0;  // the run the queued frames and sound belong to
  std::optional<StartPoint> seek;
  std::deque<TimedFrame> frames;  // oldest first
  // Sound frames handed to the page in this run, and played by its output.
  double pushed = 0, played = 0;
  int rate = app::kSoundRate;  // the audio output's, which the card is resampled to
  double target = kQueueShortest * app::kSoundRate;  // sound frames
  double underruns = 0, last_underrun = 0, last_shrink = 0;
  // The picture shown.
  platform::Frame shown;
  Clocks shown_at = 0;
  std::uint64_t shown_run = ~0ull;
  std::uint64_t distinct = 0, missed = 0;
  std::vector<std::uint32_t> rgba;  // `shown` as bytes R, G, B, A
};
Player g;

// The real-time run's host: frames into the queue, sound to the page, paced
// on what the audio output has played.
class PageHost : public Host {
 public:
  PageHost(std::uint64_t run) : run_(run) {}
  void SetHarness(Harness* h) { harness_ = h; }

  void OnStart(Clocks t) override {
    g.pushed = g.played = 0;
    last_pull_ = t;
    PageRunStart(double(run_), double(t));
  }
  void OnSound(std::span<const std::int16_t> samples, Clocks until) override {
    last_pull_ = until;
    if (g.run != run_ || samples.empty()) return;
    PageSound(samples.data(), int(samples.size() / 2));
    g.pushed += double(samples.size() / 2);
  }
  void OnFrame(const platform::Frame& f, Clocks t) override {
    if (g.run != run_) return;
    bool changed = !have_last_ || !SamePicture(f, last_);
    if (changed) {
      last_ = f;
      have_last_ = true;
    }
    if (g.frames.size() >= kMaxQueuedFrames) g.frames.pop_front();
    g.frames.push_back(TimedFrame{t, f, changed});
  }
  void Pace(Clocks now) override {
    platform::Machine& m = *harness_->machine();
    if (now - last_pull_ >= platform::FromSeconds(kPullEvery)) harness_->PullSound(now);
    while (!m.StopRequested() && g.pushed - g.played > g.target) PageWaitForSound();
  }

 private:
  std::uint64_t run_;
  Harness* harness_ = nullptr;
  Clocks last_pull_ = 0;
  platform::Frame last_;
  bool have_last_ = false;
};

// The scenes' start times, from a run that makes neither frames nor sound.
class TimelineHost : public Host {
 public:
  bool WantsFrames() const override { return false; }
  bool WantsSound() const override { return false; }
  void OnScene(std::string_view name, Clocks t) override {
    PageScene(name.data(), int(name.size()), platform::ToSeconds(t));
    last_ = t;
  }
  Clocks last() const { return last_; }

 private:
  Clocks last_ = 0;
};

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

// Runs the intro in real time from `seconds` or the start of `scene` (when
// not empty), and again from every seek, until a run ends by itself; then
// the last picture (the closing text screen) stays. The card's sound is
// resampled once, to the audio output's `rate_hz`. Returns the exit code.
EMSCRIPTEN_KEEPALIVE int web_play(double seconds, const char* scene, int rate_hz) {
  if (g.running) return -1;
  if (rate_hz != g.rate) {
    g.rate = rate_hz;
    g.target = kQueueShortest * rate_hz;
  }
  g.running = true;
  StartPoint start = StartAt(seconds, scene);
  int code = 0;
  for (;;) {
    std::uint64_t run = ++g.run;
    g.seek.reset();
    PageHost host(run);
    RunSettings settings;
    settings.start = start;
    settings.tail_seconds = app::kClosingScreenSeconds;
    settings.sound_rate = g.rate;
    Harness harness(g.options, host, settings);
    host.SetHarness(&harness);
    g.harness = &harness;
    app::IntroResult result = harness.Run();
    g.harness = nullptr;
    if (g.seek) {
      start = *g.seek;
      continue;
    }
    code = result.exit_code;
    break;
  }
  g.running = false;
  return code;
}

// Asks for a run from `seconds` or `scene`: the run in progress stops and
// web_play starts the new one. Returns 0 when no run is in progress (then
// the page calls web_play).
EMSCRIPTEN_KEEPALIVE int web_seek(double seconds, const char* scene) {
  if (!g.running) return 0;
  g.seek = StartAt(seconds, scene);
  ++g.run;  // what the stopping run still makes is dropped
  g.frames.clear();
  if (g.harness) g.harness->RequestStop(0);
  return 1;
}

// The audio output's report: sound frames of this run played so far, and
// underruns since the output started.
EMSCRIPTEN_KEEPALIVE void web_sound_played(double frames, double underruns) {
  double now = NowSeconds();
  g.played = frames;
  if (underruns > g.underruns) {
    g.underruns = underruns;
    g.last_underrun = g.last_shrink = now;
    g.target = std::min(kQueueLongest * g.rate, g.target * kQueueGrowth);
  } else if (g.target > kQueueShortest * g.rate && now - g.last_underrun > kCalmBeforeShrinking &&
             now - g.last_shrink > kShrinkEvery) {
    g.last_shrink = now;
    g.target = std::max(kQueueShortest * g.rate, g.target - kShrinkStep * g.rate);
  }
}
EMSCRIPTEN_KEEPALIVE double web_sound_target() { return g.target; }
EMSCRIPTEN_KEEPALIVE double web_sound_queued() { return g.pushed - g.played; }

// The newest frame due at virtual time `heard` (clocks) becomes the shown
// one; a run's first frame is shown at once. Returns 1 when the picture
// changed (its pixels are then at web_picture()).
EMSCRIPTEN_KEEPALIVE int web_take_frame(double heard) {
  std::optional<TimedFrame> pick;
  auto due = Clocks(heard);
  while (!g.frames.empty()) {
    bool first_of_run = g.shown_run != g.run && !pick;
    if (!first_of_run && g.frames.front().at > due) break;
    // Left out: its picture is lost when it was new and the next one
    // differs from it.
    if (pick && pick->changed && g.frames.front().changed) ++g.missed;
    pick = std::move(g.frames.front());
    g.frames.pop_front();
    if (first_of_run) break;
  }
  if (!pick) return 0;
  g.shown_run = g.run;
  g.shown_at = pick->at;
  if (SamePicture(pick->frame, g.shown)) return 0;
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
EMSCRIPTEN_KEEPALIVE double web_frames_missed() { return double(g.missed); }
EMSCRIPTEN_KEEPALIVE double web_clocks_per_second() { return platform::kPitHz; }

// The scenes (to Module.intro.scene) and the run's length in seconds, the
// closing screen included.
EMSCRIPTEN_KEEPALIVE double web_timeline() {
  TimelineHost host;
  Harness harness(g.options, host, RunSettings{});
  harness.Run();
  return platform::ToSeconds(host.last()) + app::kClosingScreenSeconds;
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
