#include "app/run/harness.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "driver/scenes.h"

namespace app {
namespace {

// The frame sink is set this long before a start time: the machine paces at
// least every BIOS tick (55 ms), so it is in place before the first frame
// that counts, and no frame is scanned out for nothing before that.
constexpr double kArmAheadSeconds = 0.1;

// The scene before `scene` in the sequence; empty for the first (or an
// unknown name).
std::string_view SceneBefore(std::string_view scene) {
  for (std::size_t i = 1; i < driver::kSceneCount; ++i) {
    if (driver::kScenes[i].name == scene) return driver::kScenes[i - 1].name;
  }
  return {};
}

}  // namespace

std::int64_t HostClockNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

StartPoint StartPointFor(const Options& o) {
  StartPoint s;
  s.seconds = o.seek_seconds.value_or(0.0);
  s.scene = o.start_at;
  return s;
}

Harness::Harness(const Options& options, Host& host, RunSettings settings)
    : options_(options), host_(host), settings_(std::move(settings)) {}

Harness::~Harness() = default;

HostGroup::HostGroup(std::vector<Host*> hosts) {
  for (Host* h : hosts) {
    if (h) hosts_.push_back(h);
  }
}

bool HostGroup::WantsFrames() const {
  return std::any_of(hosts_.begin(), hosts_.end(), [](Host* h) { return h->WantsFrames(); });
}

bool HostGroup::WantsSound() const {
  return std::any_of(hosts_.begin(), hosts_.end(), [](Host* h) { return h->WantsSound(); });
}

void HostGroup::OnStart(platform::Clocks t) {
  for (Host* h : hosts_) h->OnStart(t);
}

void HostGroup::OnSound(std::span<const std::int16_t> samples, platform::Clocks until) {
  for (Host* h : hosts_) {
    if (h->WantsSound()) h->OnSound(samples, until);
  }
}

void HostGroup::OnFrame(const platform::Frame& frame, platform::Clocks t) {
  for (Host* h : hosts_) {
    if (h->WantsFrames()) h->OnFrame(frame, t);
  }
}

void HostGroup::OnScene(std::string_view name, platform::Clocks t) {
  for (Host* h : hosts_) h->OnScene(name, t);
}

void HostGroup::OnIntroEnd(platform::Clocks t) {
  for (Host* h : hosts_) h->OnIntroEnd(t);
}

void HostGroup::Pace(platform::Clocks now) {
  for (Host* h : hosts_) h->Pace(now);
}

IntroResult Harness::Run() {
  platform::Machine machine(MachineConfigFor(options_));
  platform::MachineScope scope(machine);
  armed_ = reached_ = started_ = stop_sent_ = listening_ = false;
  frames_ = 0;
  if (machine.gf1())
    sound_ = std::make_unique<platform::CardSound>(*machine.gf1(), settings_.sound_rate);
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    machine_ = &machine;
    if (stop_code_) machine.RequestStop(*stop_code_);
  }
  const std::string_view listen_at = SceneBefore(settings_.start.scene);
  if (!settings_.start.scene.empty() && listen_at.empty()) Listen();
  // However the run ends (a host's error too), the machine is let go.
  struct Release {
    Harness& h;
    platform::Machine& m;
    ~Release() {
      m.SetFrameSink(nullptr);
      m.SetPacer(nullptr);
      std::lock_guard<std::mutex> lock(h.stop_mutex_);
      h.end_seconds_ = platform::ToSeconds(m.Now());
      h.machine_ = nullptr;
      h.sound_.reset();  // it reads the machine's card
    }
  } release{*this, machine};
  start_ns_ = last_progress_ns_ = HostClockNs();
  machine.SetPacer(this);
  machine.SetSceneSink([this, listen_at](std::string_view name, platform::Clocks t) {
    host_.OnScene(name, t);
    if (!listen_at.empty() && name == listen_at) Listen();
    if (!reached_ && !settings_.start.scene.empty() && name == settings_.start.scene) {
      reached_ = true;
      Arm();
    }
  });
  if (settings_.start.AtPowerOn()) {
    reached_ = true;
    Begin(0);
  }
  // At the intro's end (before a closing-screen tail) the hosts have the
  // sound up to that moment.
  auto at_end = [&] {
    // A start at the last scene, which ends before its first frame: the
    // hosts start at the end (a screenshot then shows the final screen).
    if (!started_ && reached_) Begin(machine.Now());
    if (!started_) return;
    if (host_.WantsSound()) PullSound(machine.Now());
    host_.OnIntroEnd(machine.Now());
  };
  IntroResult result;
  try {
    result = RunIntro(machine, settings_.tail_seconds, at_end);
  } catch (...) {
    EndProgress(platform::ToSeconds(machine.Now()), false);
    throw;
  }
  if (started_ && result.complete && settings_.sound_to_end && host_.WantsSound())
    PullSound(machine.Now());
  EndProgress(platform::ToSeconds(machine.Now()), result.complete);
  return result;
}

void Harness::RequestStop(int exit_code) {
  std::lock_guard<std::mutex> lock(stop_mutex_);
  if (stop_code_) return;
  stop_code_ = exit_code;
  if (machine_) machine_->RequestStop(exit_code);
}

// Frames are scanned out from shortly before the start point on, for a host
// that wants them or the sound: the sound is taken at each frame, and the
// card's output begins at the first frame's time.
void Harness::Arm() {
  if (armed_ || !(host_.WantsFrames() || host_.WantsSound())) return;
  armed_ = true;
  Listen();
  // A host that wants only the sound gets no picture scanned out.
  machine_->SetFrameSink([this](const platform::Frame& f, platform::Clocks t) { Frame(f, t); },
                         host_.WantsFrames());
}

void Harness::Begin(platform::Clocks t) {
  started_ = true;
  start_seconds_ = platform::ToSeconds(t);
  if (host_.WantsSound() && sound_ && !settings_.start.AtPowerOn()) {
    // The card's output is handed on from here; what it played since the
    // listening began only fills the resampler.
    Listen();
    DropSoundUntil(t);
  }
  host_.OnStart(t);
  if (settings_.start.AtPowerOn()) Arm();
}

void Harness::Frame(const platform::Frame& f, platform::Clocks t) {
  if (!started_) {
    if (!reached_ && platform::ToSeconds(t) < settings_.start.seconds) return;
    reached_ = true;
    Begin(t);
  }
  if (host_.WantsSound()) PullSound(t);
  if (host_.WantsFrames()) host_.OnFrame(f, t);
  ++frames_;
  if (settings_.progress != Progress::kNone) ShowProgress(platform::ToSeconds(t));
}

void Harness::Listen() {
  if (listening_ || !sound_ || !host_.WantsSound()) return;
  listening_ = true;
  DropSoundUntil(machine_->Now());
}

void Harness::DropSoundUntil(platform::Clocks t) {
  samples_.clear();
  sound_->RenderUntil(t, samples_);
  samples_.clear();
}

void Harness::PullSound(platform::Clocks now) {
  if (!started_ || !sound_) return;
  samples_.clear();
  sound_->RenderUntil(now, samples_);
  host_.OnSound(samples_, now);
}

void Harness::Pace(platform::Clocks now) {
  if (settings_.stop_at && !stop_sent_ && now >= platform::FromSeconds(*settings_.stop_at)) {
    // --stop-at: the path Ctrl+C takes; the host time of the request goes
    // to standard error so that a test can measure how soon the run ends.
    stop_sent_ = true;
    machine_->RequestStop(130);
    ClearProgressLine();
    std::fprintf(stderr, "sideways-intro: stop requested at %.6f s (host clock %lld ns)\n",
                 platform::ToSeconds(now), (long long)HostClockNs());
  }
  if (started_) {
    host_.Pace(now);
    return;
  }
  // Fast-forward: the frame sink is set just before the start time. The
  // card's voices play on without being mixed until the listening begins;
  // from then on what it plays only fills the resampler.
  if (listening_) DropSoundUntil(now);
  if (settings_.start.scene.empty() &&
      platform::ToSeconds(now) + kArmAheadSeconds >= settings_.start.seconds) {
    Arm();
  }
}

bool Harness::ProgressOnTerminal() {
  if (settings_.progress == Progress::kNone || options_.quiet) return false;
  if (!terminal_) terminal_ = isatty(2) == 1;  // asked once, not at every frame
  return *terminal_;
}

void Harness::ShowProgress(double seconds, bool force) {
  if (!ProgressOnTerminal()) return;
  std::int64_t now = HostClockNs();
  if (!force && now - last_progress_ns_ < 250'000'000) return;
  last_progress_ns_ = now;
  progress_shown_ = true;
  double start = start_seconds_;
  double elapsed = double(now - start_ns_) / 1e9;
  const double expected = kIntroSeconds + settings_.tail_seconds;
  double frac = std::clamp((seconds - start) / std::max(1.0, expected - start), 0.0, 1.0);
  if (force) frac = 1;  // the run's end, complete
  int bar = int(frac * kBarMarks);
  double left = frac > 0.01 ? elapsed * (1 - frac) / frac : 0;
  char line[160];
  if (settings_.progress == Progress::kCount) {
    std::snprintf(line, sizeof line,
                  "sideways-intro: %.1f of about %.0f s, %llu frames, %d:%02d left", seconds,
                  force ? seconds : expected, (unsigned long long)frames_, int(left) / 60,
                  int(left) % 60);
  } else {
    std::snprintf(line, sizeof line, "recording [%.*s%*s] %5.1f s  %d:%02d left", bar,
                  "##############################", kBarMarks - bar, "", seconds, int(left) / 60,
                  int(left) % 60);
  }
  ShowProgressLine(line);
}

void Harness::EndProgress(double seconds, bool complete) {
  if (!progress_shown_ || !ProgressOnTerminal()) return;
  // A complete run's line shows its end (the whole bar, nothing left).
  if (complete && started_) ShowProgress(seconds, true);
  EndProgressLine();
}

}  // namespace app
