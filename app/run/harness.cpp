#include "app/run/harness.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "app/run/resume.h"
#include "driver/intro.h"
#include "driver/scenes.h"

namespace app {
namespace {

// The frame sink is set this long before a start time: the machine paces at
// least every BIOS tick (55 ms), so it is in place before the first frame
// that counts, and no frame is scanned out for nothing before that.
constexpr double kArmAheadSeconds = 0.1;

// Inside a scene's frame loop, a resume point is kept at the first frame
// past each whole multiple of this much virtual time.
constexpr double kResumeSpacingSeconds = 1.0;

// The index of `scene` in the sequence; kSceneCount for an unknown name.
std::size_t SceneIndex(std::string_view scene) {
  std::size_t i = 0;
  while (i < driver::kSceneCount && driver::kScenes[i].name != scene) ++i;
  return i;
}

// The scene before `scene` in the sequence; empty for the first (or an
// unknown name).
std::string_view SceneBefore(std::string_view scene) {
  const std::size_t i = SceneIndex(scene);
  return i > 0 && i < driver::kSceneCount ? driver::kScenes[i - 1].name : std::string_view();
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
  const platform::MachineConfig config = MachineConfigFor(options_);
  armed_ = reached_ = started_ = stop_sent_ = listening_ = false;
  frames_ = 0;
  listen_from_.reset();
  scenes_.clear();
  last_point_.reset();
  resumed_at_.reset();
  store_ = settings_.resume_points && settings_.resume_points->Serves(config)
               ? settings_.resume_points
               : nullptr;
  const bool wants_sound = config.sound_card && host_.WantsSound();
  bool point_sound = false;  // the sound goes on from the point's
  std::shared_ptr<const ResumePoint> from =
      store_ ? PickResumePoint(*store_, wants_sound, point_sound) : nullptr;
  std::unique_ptr<platform::Machine> made =
      from ? std::make_unique<platform::Machine>(from->machine, config)
           : std::make_unique<platform::Machine>(config);
  platform::Machine& machine = *made;
  platform::MachineScope scope(machine);
  if (platform::Gf1* card = machine.gf1()) {
    if (point_sound) {
      // The sound goes on as the run that saved the point heard it.
      sound_ = std::make_unique<platform::CardSound>(*card, *from->sound);
      listening_ = true;
    } else {
      card->StopListening();  // a point saved while listening
      sound_ = std::make_unique<platform::CardSound>(*card, settings_.sound_rate);
    }
  }
  {
    std::lock_guard<std::mutex> lock(stop_mutex_);
    machine_ = &machine;
    if (stop_code_) machine.RequestStop(*stop_code_);
  }
  // A start scene's listening begins at the scene before it, or, when the
  // resume points know when it starts, the resampler's lead before that.
  listen_at_ = listen_from_ ? std::string_view() : SceneBefore(settings_.start.scene);
  if (!settings_.start.scene.empty() && !listen_from_ && listen_at_.empty()) Listen();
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
  machine.SetSceneSink([this](std::string_view name, platform::Clocks t) { Scene(name, t, true); });
  machine.SetResumePointSink([this](platform::Clocks t) { OfferResumePoint(t); });
  std::optional<driver::ResumeAt> resume_at;
  if (from) {
    // The scenes before the point, as a run from power-on told them.
    resumed_at_ = from->time;
    resume_at = from->at;
    for (const AnnouncedScene& s : from->scenes) Scene(s.name, s.time, false);
    scenes_ = from->scenes;
    last_point_ = from->time;
  }
  if (settings_.start.AtPowerOn()) {
    reached_ = true;
    Begin(0);
  } else {
    FastForward(machine.Now());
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
    result = RunIntro(machine, settings_.tail_seconds, at_end, resume_at);
  } catch (...) {
    EndProgress(platform::ToSeconds(machine.Now()), false);
    throw;
  }
  if (started_ && result.complete && settings_.sound_to_end && host_.WantsSound())
    PullSound(machine.Now());
  EndProgress(platform::ToSeconds(machine.Now()), result.complete);
  return result;
}

std::shared_ptr<const ResumePoint> Harness::PickResumePoint(const ResumePoints& store, bool sound,
                                                            bool& point_sound) {
  const StartPoint& start = settings_.start;
  point_sound = false;
  if (start.AtPowerOn()) return nullptr;
  const platform::Clocks lead = platform::FromSeconds(kArmAheadSeconds);
  auto heard = [&](const ResumePoint& p) { return sound && p.HasSoundAt(settings_.sound_rate); };
  // The latest point at or before `target`: with the sound, one before the
  // resampler's lead (the listening begins there, and the card is mixed for
  // the lead alone), or one within it whose sound goes on.
  auto latest = [&](platform::Clocks target) {
    auto point = store.Latest([&](const ResumePoint& p) {
      return p.time <= target && (!sound || p.time <= target - lead || heard(p));
    });
    point_sound = point && point->time > target - lead && heard(*point);
    return point;
  };
  if (!start.scene.empty()) {
    if (std::optional<platform::Clocks> t = store.SceneStart(start.scene)) {
      if (sound) listen_from_ = *t - lead;
      return latest(*t);
    }
    // A scene no point has seen: a point of a scene before it; with the
    // sound, one at or before the start of the scene before it, where the
    // listening begins, or one whose sound goes on.
    const std::size_t index = SceneIndex(start.scene);
    if (index == 0 || index >= driver::kSceneCount) return nullptr;
    auto point = store.Latest([&](const ResumePoint& p) {
      const std::size_t at = std::size_t(p.at.scene);
      if (at >= index) return false;
      return at + 1 < index || !sound || !p.at.in_frame_loop || heard(p);
    });
    point_sound = point && heard(*point);
    return point;
  }
  return latest(platform::FromSeconds(start.seconds));
}

void Harness::Scene(std::string_view name, platform::Clocks t, bool live) {
  host_.OnScene(name, t);
  if (!listen_at_.empty() && name == listen_at_) Listen();
  if (!reached_ && !settings_.start.scene.empty() && name == settings_.start.scene) {
    reached_ = true;
    Arm();
  }
  if (!live) return;
  scenes_.push_back({std::string(name), t});
  last_point_ = t;
  AddResumePoint(t, false);
}

void Harness::OfferResumePoint(platform::Clocks t) {
  // The first frame of the scene's loop past each grid line: the same
  // frames in every run, wherever it started.
  const platform::Clocks spacing = platform::FromSeconds(kResumeSpacingSeconds);
  const bool keep = !last_point_ || t / spacing > *last_point_ / spacing;
  last_point_ = t;
  if (keep) AddResumePoint(t, true);
}

void Harness::AddResumePoint(platform::Clocks t, bool in_frame_loop) {
  if (!store_ || scenes_.empty() || store_->Has(t)) return;
  auto point = std::make_shared<ResumePoint>();
  point->time = t;
  point->at = {driver::kScenes[SceneIndex(scenes_.back().name)].scene, in_frame_loop};
  point->scenes = scenes_;
  point->machine = machine_->Save();
  if (listening_) {
    point->sound = std::make_shared<const platform::Resampler>(sound_->state());
    point->sound_rate = settings_.sound_rate;
  }
  store_->Add(std::move(point));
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
  FastForward(now);
}

void Harness::FastForward(platform::Clocks now) {
  // Fast-forward: the frame sink is set just before the start time. The
  // card's voices play on without being mixed until the listening begins;
  // from then on what it plays only fills the resampler.
  if (listen_from_ && now >= *listen_from_) Listen();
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
