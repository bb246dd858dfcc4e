#include "app/run/run.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string_view>

#include "app/io/output.h"
#include "driver/intro.h"
#include "music/lifecycle.h"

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

// Whether an output of the run goes to standard output (then the intro's
// own text goes to standard error).
bool StdoutTaken(const Options& o) {
  for (const std::string* p :
       {&o.wav_path, &o.flac_path, &o.hashes_path, &o.timeline_path, &o.record_path}) {
    if (!p->empty() && IsStandardOutput(*p)) return true;
  }
  return false;
}

// Whether the progress line is on the terminal now.
std::atomic<bool> g_progress_shown{false};

}  // namespace

void ShowProgressLine(std::string_view line) {
  // Carriage return, the line, and the rest of the terminal's line erased.
  std::fprintf(stderr, "\r%.*s\033[K", int(line.size()), line.data());
  std::fflush(stderr);
  g_progress_shown = true;
}

void ClearProgressLine() {
  if (g_progress_shown.exchange(false)) {
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
  }
}

void EndProgressLine() {
  if (g_progress_shown.exchange(false)) std::fputs("\n", stderr);
}

void HandleInterruptSignals(platform::Machine* machine) {
  g_signal_machine.store(machine);
  HandleEndingSignals(&OnSignal);
}

IntroResult RunIntro(platform::Machine& machine, double tail_seconds,
                     const std::function<void()>& at_end,
                     std::optional<driver::ResumeAt> resume_at) {
  HandleInterruptSignals(&machine);
  struct Unhandle {
    ~Unhandle() { HandleInterruptSignals(nullptr); }
  } unhandle;
  IntroResult result;
  try {
    result.exit_code = driver::IntroMain(resume_at);
    result.complete = true;
    if (at_end) at_end();
    if (tail_seconds > 0) machine.Spin(platform::FromSeconds(tail_seconds));
  } catch (const platform::StopRequest& stop) {
    result.exit_code = stop.exit_code;
    result.stopped = true;
  } catch (const platform::FatalError& e) {
    ClearProgressLine();
    std::fprintf(stderr, "\nsideways-intro: fatal error in the emulated program: %s\n", e.what());
    result.exit_code = 1;
  }
  return result;
}

Image OfflinePicture(const Options& o, const platform::Frame& f) {
  if (o.picture.native) return NativeFrame(f);
  return ScaleFrame(f, o.picture.width, o.picture.height);
}

// The sound's hash, fed block by block.
struct FrameHashes::State {
  XXH3_state_t sound;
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

std::uint64_t FrameHashes::Hash(const platform::Frame& f) {
  const std::uint32_t size[2] = {std::uint32_t(f.width), std::uint32_t(f.height)};
  XXH3_state_t h;
  XXH3_64bits_reset(&h);
  XXH3_64bits_update(&h, size, sizeof size);
  XXH3_64bits_update(&h, f.rgb.data(), sizeof f.rgb);
  XXH3_64bits_update(&h, f.pixels.data(), f.pixels.size());
  return XXH3_64bits_digest(&h);
}

std::string FrameHashes::FrameLine(const platform::Frame& f, double seconds) {
  char line[96];
  int n = std::snprintf(line, sizeof line, "%llu %.6f %016llx\n", (unsigned long long)frames_,
                        seconds, (unsigned long long)Hash(f));
  ++frames_;
  return Opening() + std::string(line, std::size_t(n));
}

std::string FrameHashes::AudioLine() const {
  char line[64];
  int n = std::snprintf(line, sizeof line, "audio %016llx\n",
                        (unsigned long long)XXH3_64bits_digest(&state_->sound));
  // The last line; the first too when there was no frame.
  return (opened_ ? std::string() : std::string(Header())) + std::string(line, std::size_t(n));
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
  // The intro's text on standard output, unless an output goes there (or
  // the run is quiet); the progress line gives way to it.
  if (o.quiet) return cfg;
  FILE* out = StdoutTaken(o) ? stderr : stdout;
  cfg.console = [out](std::string_view text) {
    ClearProgressLine();
    // DOS line ends become the host's.
    std::string s;
    for (char c : text) {
      if (c != '\r') s += c;
    }
    WriteStream(out, s);
  };
  return cfg;
}

}  // namespace app
