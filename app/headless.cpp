#include "app/headless.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/harness.h"
#include "app/output.h"
#include "app/png_pool.h"
#include "app/recorder.h"
#include "app/video_frame.h"
#include "driver/intro.h"
#include "music/lifecycle.h"
#include "platform/gf1.h"
#include "platform/vga.h"

// The hash inlined (header only), for the native build and the page alike.
#define XXH_INLINE_ALL
#include <xxhash.h>

extern char** environ;

namespace app {
namespace {

std::atomic<platform::Machine*> g_signal_machine{nullptr};
std::atomic<long long> g_first_signal_ms{0};
// One interrupt often arrives twice (timeout(1), for one, signals the
// process and then its whole group): a repeat this soon is the same one.
constexpr long long kRepeatMs = 1000;

long long MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000 + 1;  // never 0
}

// The first signal asks the run to stop, which ends it within a frame and
// leaves every output whole. Another one later (or one with no run to stop)
// ends the process at once, without the files still pending.
void OnSignal(int sig) {
  long long now = MonotonicMs();
  long long first = 0;
  platform::Machine* m = g_signal_machine.load();
  if (g_first_signal_ms.compare_exchange_strong(first, now)) {
    if (m) {
      m->RequestStop(128 + sig);
      return;
    }
  } else if (now - first < kRepeatMs) {
    return;
  }
  AbandonPendingFiles();
  std::_Exit(128 + sig);
}

// Screenshots, frames, sound files, hashes and the timeline, from one
// offline run (alone, or beside a recording). Its outputs are whole at the
// intro's end; what comes after (a recording's closing-screen tail) is not
// theirs.
class OfflineHost : public Host {
 public:
  explicit OfflineHost(const Options& o) : o_(o), shots_(o.screenshots) {
    // Screenshots alone are complete with the last one; a recording, frames,
    // sound and hashes take the whole run.
    ends_early_ = !shots_.empty() && o.record_path.empty() && o.frames_dir.empty() &&
                  o.wav_path.empty() && o.flac_path.empty() && o.hashes_path.empty();
    std::stable_sort(shots_.begin(), shots_.end(), [](const Screenshot& a, const Screenshot& b) {
      return a.seconds < b.seconds;
    });
    // The streams are opened before the run: a pipe's reader is there from
    // the start, and a file that cannot be made fails at once.
    if (!o.wav_path.empty()) {
      audio_.push_back(
          std::make_unique<AudioFile>(o.wav_path, kSoundRate, AudioFile::Format::kWav));
    }
    if (!o.flac_path.empty()) {
      audio_.push_back(
          std::make_unique<AudioFile>(o.flac_path, kSoundRate, AudioFile::Format::kFlac));
    }
    if (!o.hashes_path.empty()) hashes_ = std::make_unique<OutputFile>(o.hashes_path);
    if (o.timeline && !o.timeline_path.empty()) {
      timeline_ = std::make_unique<OutputFile>(o.timeline_path);
    }
    size_ = OfflinePictureSize(o);
  }
  bool Writes() const { return WantsFrames() || WantsSound() || o_.timeline; }
  bool WantsFrames() const override {
    return !ended_ && (!shots_.empty() || !o_.frames_dir.empty() || hashes_);
  }
  bool WantsSound() const override { return !ended_ && (!audio_.empty() || hashes_); }
  void OnScene(std::string_view name, platform::Clocks t) override {
    if (!o_.timeline || ended_) return;
    char line[80];
    int n = std::snprintf(line, sizeof line, "%.3f %.*s\n", platform::ToSeconds(t),
                          int(name.size()) > 40 ? 40 : int(name.size()), name.data());
    if (timeline_) {
      timeline_->Write(std::string_view(line, std::size_t(n)));
    } else {
      std::fputs(line, stderr);
    }
  }
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks) override {
    if (ended_) return;
    for (auto& a : audio_) a->Write(samples);
    if (hashes_) hash_.AddSound(samples);
  }
  void OnFrame(const platform::Frame& f, platform::Clocks t) override {
    if (ended_) return;
    double sec = platform::ToSeconds(t);
    while (next_shot_ < shots_.size() && shots_[next_shot_].seconds <= sec) {
      Picture(f, shots_[next_shot_].path);
      ++next_shot_;
    }
    if (!o_.frames_dir.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%06llu.png", (unsigned long long)frame_count_);
      Picture(f, std::filesystem::path(o_.frames_dir) / name);
    }
    if (hashes_) hashes_->Write(hash_.FrameLine(f, sec));
    ++frame_count_;
    // Nothing after the last screenshot: the run ends here.
    if (ends_early_ && next_shot_ == shots_.size() && !stopped_at_) {
      QueuePictures();
      stopped_at_ = sec;
      platform::Machine& m = platform::CurrentMachine();
      if (!m.StopRequested()) m.RequestStop(0);
    }
  }
  // The intro's end: screenshots past it show the final screen; the sound
  // files, the hashes and the timeline are committed.
  void OnIntroEnd(platform::Clocks) override {
    if (next_shot_ < shots_.size()) {
      platform::Frame f;
      platform::CurrentMachine().vga().ScanOut(f);
      for (; next_shot_ < shots_.size(); ++next_shot_) Picture(f, shots_[next_shot_].path);
    }
    ended_ = true;
    WaitForPictures();
    for (auto& a : audio_) a->Commit();
    if (hashes_) {
      hashes_->Write(hash_.AudioLine());
      hashes_->Commit();
    }
    if (timeline_) timeline_->Commit();
  }
  // The pictures of the frames seen so far are written (also after an
  // early end); throws the first error.
  void WaitForPictures() {
    QueuePictures();
    if (pictures_) pictures_->Wait();
  }
  // After a complete run: the timeline does not wait for a start point.
  void FinishTimeline() {
    if (timeline_) timeline_->Commit();
  }
  // The virtual time at which the run was stopped after its last output,
  // if it was.
  std::optional<double> stopped_at() const { return stopped_at_; }
  // A run stopped after its last output: the timeline says where, and is
  // committed.
  void FinishEarly() {
    if (!o_.timeline || !stopped_at_) return;
    char line[40];
    int n = std::snprintf(line, sizeof line, "%.3f stopped\n", *stopped_at_);
    if (timeline_) {
      timeline_->Write(std::string_view(line, std::size_t(n)));
      timeline_->Commit();
    } else {
      std::fputs(line, stderr);
    }
  }

 private:
  const Options& o_;
  std::vector<std::unique_ptr<AudioFile>> audio_;
  std::unique_ptr<OutputFile> hashes_, timeline_;
  // The pictures are encoded and written on every core, as they come (the
  // pool starts with the first).
  PngPool& Pictures() {
    if (!pictures_) pictures_.emplace();
    return *pictures_;
  }
  // A picture of `f` for `path`. A frame equal to the one before is not
  // encoded again: its names join that frame's, written from one encoding.
  void Picture(const platform::Frame& f, std::filesystem::path path) {
    if (!held_paths_.empty() && !SamePicture(f, held_)) QueuePictures();
    if (held_paths_.empty()) {
      held_.width = f.width;
      held_.height = f.height;
      held_.pixels = f.pixels;
      held_.rgb = f.rgb;
    }
    held_paths_.push_back(std::move(path));
  }
  void QueuePictures() {
    if (held_paths_.empty()) return;
    Pictures().Write(std::move(held_paths_), held_, size_);
    held_paths_.clear();
  }
  std::optional<PngPool> pictures_;
  platform::Frame held_;  // the picture of the names held
  std::vector<std::filesystem::path> held_paths_;
  PictureSize size_;
  std::vector<Screenshot> shots_;
  std::size_t next_shot_ = 0;
  std::uint64_t frame_count_ = 0;
  FrameHashes hash_;
  bool ended_ = false;
  bool ends_early_ = false;
  std::optional<double> stopped_at_;
};

// Whether an output of the run goes to standard output (then the intro's
// own text goes to standard error).
bool StdoutTaken(const Options& o) {
  for (const std::string* p : {&o.wav_path, &o.flac_path, &o.hashes_path, &o.timeline_path}) {
    if (!p->empty() && IsStandardOutput(*p)) return true;
  }
  return false;
}

}  // namespace

void HandleInterruptSignals(platform::Machine* machine) {
  g_signal_machine.store(machine);
  struct sigaction sa {};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

IntroResult RunIntro(platform::Machine& machine, double tail_seconds,
                     const std::function<void()>& at_end) {
  HandleInterruptSignals(&machine);
  struct Unhandle {
    ~Unhandle() { HandleInterruptSignals(nullptr); }
  } unhandle;
  IntroResult result;
  try {
    result.exit_code = driver::IntroMain();
    result.complete = true;
    if (at_end) at_end();
    if (tail_seconds > 0) machine.Spin(platform::FromSeconds(tail_seconds));
  } catch (const platform::StopRequest& stop) {
    result.exit_code = stop.exit_code;
    result.stopped = true;
  } catch (const platform::FatalError& e) {
    std::fprintf(stderr, "\nintro: fatal error in the emulated program: %s\n", e.what());
    result.exit_code = 1;
  }
  return result;
}

PictureSize OfflinePictureSize(const Options& o) {
  PictureSize size;
  size.native = o.native;
  if (o.width) size.width = o.width, size.height = o.height;
  size.rgb = o.png_rgb;
  return size;
}

// The sound's hash, fed block by block, and a frame's.
struct FrameHashes::State {
  XXH3_state_t sound, frame;
};

FrameHashes::FrameHashes() : state_(std::make_unique<State>()) {
  XXH3_64bits_reset(&state_->sound);
}

FrameHashes::~FrameHashes() = default;

const char* FrameHashes::Header() {
  return "# xxh3-64: frame SECONDS HASH of width, height (u32), DAC (256 u32 0x00RRGGBB), "
         "indices (u8); audio HASH of the s16 stereo samples; little-endian\n";
}

std::string FrameHashes::Opening() {
  if (opened_) return {};
  opened_ = true;
  return Header();
}

void FrameHashes::AddSound(std::span<const std::int16_t> samples) {
  XXH3_64bits_update(&state_->sound, samples.data(), samples.size_bytes());
}

std::string FrameHashes::FrameLine(const platform::Frame& f, double seconds) {
  const std::uint32_t size[2] = {std::uint32_t(f.width), std::uint32_t(f.height)};
  XXH3_state_t& h = state_->frame;
  XXH3_64bits_reset(&h);
  XXH3_64bits_update(&h, size, sizeof size);
  XXH3_64bits_update(&h, f.rgb.data(), sizeof f.rgb);
  XXH3_64bits_update(&h, f.pixels.data(), f.pixels.size());
  char line[96];
  int n = std::snprintf(line, sizeof line, "%llu %.6f %016llx\n", (unsigned long long)frames_,
                        seconds, (unsigned long long)XXH3_64bits_digest(&h));
  ++frames_;
  return Opening() + std::string(line, std::size_t(n));
}

std::string FrameHashes::AudioLine() {
  char line[64];
  int n = std::snprintf(line, sizeof line, "audio %016llx\n",
                        (unsigned long long)XXH3_64bits_digest(&state_->sound));
  return Opening() + std::string(line, std::size_t(n));
}

std::string CheckEnvironment() {
  const char* value = std::getenv("ULTRASND");
  // The port the intro will read from it.
  std::uint16_t base = music::CardPortFor(value ? value : "");
  auto overlaps = [&](unsigned first, unsigned last) {
    for (unsigned b : {unsigned(base), unsigned(base) + 0x100u}) {
      if (b <= last && b + 0xF >= first) return true;
    }
    return false;
  };
  if (overlaps(0x000, 0x0FF) || overlaps(0x3C0, 0x3DF)) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "ULTRASND puts the sound card at port %03Xh, over the machine's own devices; "
                  "use a value such as \"220,1,1,5,5\"",
                  unsigned(base));
    return buf;
  }
  return {};
}

platform::MachineConfig MachineConfigFor(const Options& o) {
  platform::MachineConfig cfg;
  cfg.coprocessor = !o.no_fpu;
  cfg.frame_rate_hz = o.fps;
  cfg.gus_port = o.gus_port;
  if (o.time_of_day) cfg.time_of_day_seconds = *o.time_of_day;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) {
      cfg.environment.emplace_back(std::string(kv.substr(0, eq)), std::string(kv.substr(eq + 1)));
    }
  }
  // The intro's text on standard output, unless an output goes there.
  FILE* out = StdoutTaken(o) ? stderr : stdout;
  cfg.console = [out](std::string_view text) {
    // DOS line ends become the host's.
    std::string s;
    for (char c : text) {
      if (c != '\r') s += c;
    }
    WriteStream(out, s);
  };
  return cfg;
}

std::vector<OutputName> OutputNames(const Options& o) {
  std::vector<OutputName> out;
  for (const auto& shot : o.screenshots)
    out.push_back({"--screenshot", shot.path, OutputFormat::kPng});
  for (const auto& shot : o.captures) out.push_back({"--capture", shot.path, OutputFormat::kPng});
  if (!o.wav_path.empty()) out.push_back({"--wav", o.wav_path, OutputFormat::kWav, true});
  if (!o.flac_path.empty()) out.push_back({"--flac", o.flac_path, OutputFormat::kFlac, true});
  if (!o.hashes_path.empty())
    out.push_back({"--frame-hashes", o.hashes_path, OutputFormat::kAny, true});
  if (!o.timeline_path.empty())
    out.push_back({"--timeline", o.timeline_path, OutputFormat::kAny, true});
  if (!o.record_path.empty()) out.push_back({"--record", o.record_path, OutputFormat::kVideo});
  if (!o.frames_dir.empty()) out.push_back({"--frames", o.frames_dir, OutputFormat::kFolder});
  if (!o.capture_dir.empty()) {
    out.push_back({"--capture-dir", o.capture_dir, OutputFormat::kFolder});
  }
  return out;
}

namespace {

// A folder for --frames: made when new; one that already holds frames is
// refused, as a shorter run would leave the old frames past its end mixed
// with the new ones.
std::string PrepareFramesFolder(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) {
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("frame_") && name.ends_with(".png")) {
        return "--frames " + dir + " already holds frames (" + name +
               "); remove them or give a new folder";
      }
    }
    if (ec) return "--frames " + dir + ": " + ec.message();
    return {};
  }
  fs::create_directories(dir, ec);
  if (ec) return "--frames " + dir + ": cannot make the folder: " + ec.message();
  return {};
}

}  // namespace

int RunHeadless(const Options& o) {
  // Every output is checked before the run starts.
  if (std::string problem = CheckOutputs(OutputNames(o)); !problem.empty()) {
    std::fprintf(stderr, "sideways-intro: %s\n", problem.c_str());
    return 2;
  }
  if (!o.frames_dir.empty()) {
    if (std::string problem = PrepareFramesFolder(o.frames_dir); !problem.empty()) {
      std::fprintf(stderr, "sideways-intro: %s\n", problem.c_str());
      return 2;
    }
  }
  // From here on an interrupt removes what was started, also before the
  // machine exists.
  HandleInterruptSignals(nullptr);
  try {
    std::unique_ptr<OfflineHost> host;
    try {
      host = std::make_unique<OfflineHost>(o);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "sideways-intro: %s\n", e.what());
      return 2;
    }
    if (!o.record_path.empty()) {
      int code = RunRecorder(o, host->Writes() ? host.get() : nullptr);
      host->WaitForPictures();
      return code;
    }
    RunSettings settings;
    bool outputs = !o.frames_dir.empty() || !o.wav_path.empty() || !o.flac_path.empty() ||
                   !o.screenshots.empty() || !o.hashes_path.empty();
    settings.progress = outputs ? Progress::kCount : Progress::kNone;
    settings.stop_at = o.stop_at;
    settings.start = StartPointFor(o);
    Harness harness(o, *host, settings);
    IntroResult run = harness.Run();
    host->WaitForPictures();
    if (run.stopped && run.exit_code == 0 && host->stopped_at()) {
      host->FinishEarly();
      std::fprintf(stderr, "sideways-intro: stopped at %.3f s, after the last screenshot\n",
                   *host->stopped_at());
      return 0;
    }
    if (run.complete && !harness.started() && (host->WantsFrames() || host->WantsSound())) {
      std::fprintf(stderr,
                   "sideways-intro: the intro ended at %.1f s, before the start point; nothing was "
                   "written\n",
                   harness.end_seconds());
      return 1;
    }
    if (run.complete) host->FinishTimeline();
    return run.exit_code;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sideways-intro: %s\n", e.what());
    return 1;
  }
}

}  // namespace app
