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
#include "driver/intro.h"
#include "music/lifecycle.h"
#include "platform/gf1.h"
#include "platform/vga.h"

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

// Screenshots, frames, sound files and hashes, from one offline run.
class OfflineHost : public Host {
 public:
  OfflineHost(const Options& o, std::vector<std::unique_ptr<AudioFile>>& audio)
      : o_(o), audio_(audio), shots_(o.screenshots) {
    std::stable_sort(shots_.begin(), shots_.end(), [](const Screenshot& a, const Screenshot& b) {
      return a.seconds < b.seconds;
    });
    size_.native = o.native;
    if (o.width) size_.width = o.width, size_.height = o.height;
  }
  bool WantsFrames() const override {
    return !shots_.empty() || !o_.frames_dir.empty() || !o_.hashes_path.empty();
  }
  bool WantsSound() const override { return !audio_.empty() || !o_.hashes_path.empty(); }
  void OnScene(std::string_view name, platform::Clocks t) override {
    if (!o_.timeline) return;
    std::printf("%.3f %.*s\n", platform::ToSeconds(t), int(name.size()), name.data());
    std::fflush(stdout);
  }
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks) override {
    for (auto& a : audio_) a->Write(samples);
    if (!o_.hashes_path.empty())
      audio_hash_ = Fnv(audio_hash_, samples.data(), samples.size_bytes());
  }
  void OnFrame(const platform::Frame& f, platform::Clocks t) override {
    double sec = platform::ToSeconds(t);
    while (next_shot_ < shots_.size() && shots_[next_shot_].seconds <= sec) {
      Pictures().Write(shots_[next_shot_].path, f, size_);
      ++next_shot_;
    }
    if (!o_.frames_dir.empty()) {
      char name[32];
      std::snprintf(name, sizeof name, "frame_%06llu.png", (unsigned long long)frame_count_);
      Pictures().Write(std::filesystem::path(o_.frames_dir) / name, f, size_);
    }
    if (!o_.hashes_path.empty()) {
      std::uint64_t h = kFnvBasis;  // over the pixels as 0x00RRGGBB words
      for (std::uint8_t p : f.pixels) h = Fnv(h, &f.rgb[p], sizeof f.rgb[p]);
      char line[96];
      std::snprintf(line, sizeof line, "%llu %.6f %016llx\n", (unsigned long long)frame_count_, sec,
                    (unsigned long long)h);
      hashes_ += line;
    }
    ++frame_count_;
  }
  void OnEnd(platform::Machine& machine) override {
    if (next_shot_ == shots_.size()) return;
    final_screen_.emplace();
    machine.vga().ScanOut(*final_screen_);
  }
  // The pictures queued so far are written (also after an early end).
  void WaitForPictures() {
    if (pictures_) pictures_->Wait();
  }
  // After a complete run: screenshots past the end show the final screen;
  // the sound files and the hashes are committed.
  void Finish() {
    for (; next_shot_ < shots_.size() && final_screen_; ++next_shot_)
      Pictures().Write(shots_[next_shot_].path, *final_screen_, size_);
    WaitForPictures();
    for (auto& a : audio_) a->Commit();
    if (o_.hashes_path.empty()) return;
    char line[64];
    std::snprintf(line, sizeof line, "audio %016llx\n", (unsigned long long)audio_hash_);
    hashes_ += line;
    PendingFile file(o_.hashes_path);
    FILE* fp = std::fopen(file.temp().c_str(), "w");
    if (!fp) throw std::runtime_error("cannot write " + o_.hashes_path);
    bool ok = std::fwrite(hashes_.data(), 1, hashes_.size(), fp) == hashes_.size();
    ok = std::fclose(fp) == 0 && ok;
    if (!ok) throw std::runtime_error("cannot write " + o_.hashes_path);
    file.Commit();
  }

 private:
  // FNV-1a, 64 bits, of every frame's picture (as RGB) and of the sound.
  static constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
  static std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t n) {
    auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
  }
  const Options& o_;
  std::vector<std::unique_ptr<AudioFile>>& audio_;
  // The pictures are encoded and written on every core, as they come (the
  // pool starts with the first).
  PngPool& Pictures() {
    if (!pictures_) pictures_.emplace();
    return *pictures_;
  }
  std::optional<PngPool> pictures_;
  std::optional<platform::Frame> final_screen_;
  PictureSize size_;
  std::vector<Screenshot> shots_;
  std::size_t next_shot_ = 0;
  std::uint64_t frame_count_ = 0;
  std::string hashes_;
  std::uint64_t audio_hash_ = kFnvBasis;
};

}  // namespace

void HandleInterruptSignals(platform::Machine* machine) {
  g_signal_machine.store(machine);
  struct sigaction sa {};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

IntroResult RunIntro(platform::Machine& machine, double tail_seconds) {
  HandleInterruptSignals(&machine);
  IntroResult result;
  try {
    result.exit_code = driver::IntroMain();
    result.complete = true;
    if (tail_seconds > 0) machine.Spin(platform::FromSeconds(tail_seconds));
  } catch (const platform::StopRequest& stop) {
    result.exit_code = stop.exit_code;
    result.stopped = true;
  } catch (const platform::FatalError& e) {
    std::fprintf(stderr, "\nintro: fatal error in the emulated program: %s\n", e.what());
    result.exit_code = 1;
  }
  HandleInterruptSignals(nullptr);
  return result;
}

Image OfflinePicture(const Options& o, const platform::Frame& f) {
  if (o.native) return NativeFrame(f);
  return ScaleFrame(f, o.width ? o.width : 1600, o.height ? o.height : 1200);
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
  cfg.console = [](std::string_view text) {
    // DOS line ends become the host's.
    std::string s;
    for (char c : text) {
      if (c != '\r') s += c;
    }
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fflush(stdout);
  };
  return cfg;
}

int RunHeadless(const Options& o) {
  // Every output is checked before the run starts.
  try {
    for (const auto& s : o.screenshots) CheckWritable(s.path);
    if (!o.wav_path.empty()) CheckWritable(o.wav_path);
    if (!o.flac_path.empty()) CheckWritable(o.flac_path);
    if (!o.hashes_path.empty()) CheckWritable(o.hashes_path);
    if (!o.frames_dir.empty()) {
      std::filesystem::create_directories(o.frames_dir);
      CheckWritable(std::filesystem::path(o.frames_dir) / "frame_000000.png");
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "intro: %s\n", e.what());
    return 2;
  }

  // From here on an interrupt removes what was started, also before the
  // machine exists.
  HandleInterruptSignals(nullptr);
  std::vector<std::unique_ptr<AudioFile>> audio;
  try {
    if (!o.wav_path.empty()) {
      audio.push_back(std::make_unique<AudioFile>(o.wav_path, platform::Gf1::kSampleRate,
                                                  AudioFile::Format::kWav));
    }
    if (!o.flac_path.empty()) {
      audio.push_back(std::make_unique<AudioFile>(o.flac_path, platform::Gf1::kSampleRate,
                                                  AudioFile::Format::kFlac));
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "intro: %s\n", e.what());
    return 2;
  }
  OfflineHost host(o, audio);
  RunSettings settings;
  bool outputs = !o.frames_dir.empty() || !audio.empty() || !o.screenshots.empty();
  settings.progress = outputs ? Progress::kCount : Progress::kNone;
  settings.stop_at = o.stop_at;
  Harness harness(o, host, settings);
  IntroResult run;
  try {
    run = harness.Run();
    if (run.complete) host.Finish();
    host.WaitForPictures();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "intro: %s\n", e.what());
    return 1;
  }
  return run.exit_code;
}

}  // namespace app
