#include "app/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/headless.h"
#include "app/output.h"
#include "platform/gf1.h"
#include "platform/vga.h"

extern char** environ;

namespace app {
namespace {

namespace fs = std::filesystem;

// The intro's nominal length at the default frame budget, for the progress
// estimate only.
constexpr double kExpectedSeconds = 95.0;
// The recording holds the closing screen this long after the intro ends.
constexpr double kTailSeconds = 3.0;

std::string FindProgram(const char* name) {
  const char* path = std::getenv("PATH");
  std::string p = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= p.size()) {
    std::size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    fs::path candidate = fs::path(p.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  return {};
}

// A child process started without a shell, in its own process group so
// that the terminal's Ctrl+C reaches only the intro, which then finishes the
// recording in order.
class Child {
 public:
  static constexpr std::size_t kFeedLimit = 16 << 20;  // bytes queued per pipe
  // `pipes` pipes to the child, on its file descriptors 0, 3, 4, ...
  Child(const std::vector<std::string>& args, int pipes) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    std::vector<std::array<int, 2>> fds(std::size_t(pipes), {-1, -1});
    for (int i = 0; i < pipes; ++i) {
      if (pipe(fds[i].data()) != 0) throw std::runtime_error("cannot create a pipe to ffmpeg");
      fcntl(fds[i][1], F_SETFD, FD_CLOEXEC);
    }
    for (int i = 0; i < pipes; ++i) {
      posix_spawn_file_actions_adddup2(&fa, fds[i][0], i == 0 ? 0 : 2 + i);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    for (auto& f : fds) close(f[0]);
    if (rc != 0) {
      for (auto& f : fds) close(f[1]);
      throw std::runtime_error(std::string("cannot start ffmpeg: ") + std::strerror(rc));
    }
    for (auto& f : fds) {
      feeds_.push_back(std::make_unique<Feed>());
      Feed* feed = feeds_.back().get();
      feed->fd = f[1];
      feed->thread = std::thread([feed] { feed->Run(); });
    }
  }
  ~Child() {
    if (pid_ > 0) kill(pid_, SIGTERM);  // its pipes then fail, and the writers end
    CloseInputs();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Queues bytes for a pipe. Each pipe has a writer thread of its own: ffmpeg
  // opens its inputs one after the other and reads a whole packet of each
  // before it reads on, so a blocking write to one pipe must never keep the
  // other from being fed.
  void Write(int pipe, const void* data, std::size_t n) {
    Feed& f = *feeds_[std::size_t(pipe)];
    auto* p = static_cast<const std::uint8_t*>(data);
    std::unique_lock<std::mutex> lock(f.mutex);
    // A bounded queue: the emulation waits for the encoder, as a pipe would.
    f.wake.wait(lock, [&] { return f.failed || f.queued < kFeedLimit; });
    if (f.failed) throw std::runtime_error("ffmpeg stopped reading (see its message above)");
    f.queue.emplace_back(p, p + n);
    f.queued += n;
    f.wake.notify_all();
  }
  pid_t pid() const { return pid_; }
  // Closes the pipes and waits; returns true when the process succeeded.
  // With `drop_queued`, what ffmpeg has not been given yet is left out (an
  // interrupted recording ends with what was encoded).
  bool Finish(bool drop_queued = false) {
    if (drop_queued) {
      for (auto& f : feeds_) {
        std::lock_guard<std::mutex> lock(f->mutex);
        f->queue.clear();
        f->queued = 0;
      }
    }
    CloseInputs();
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  struct Feed {
    int fd = -1;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::vector<std::uint8_t>> queue;
    std::size_t queued = 0;  // bytes in the queue
    bool closing = false, failed = false;
    std::thread thread;
    void Run() {
      for (;;) {
        std::vector<std::uint8_t> chunk;
        {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, [&] { return closing || failed || !queue.empty(); });
          if (queue.empty()) break;
          chunk = std::move(queue.front());
          queue.pop_front();
          queued -= chunk.size();
        }
        wake.notify_all();
        std::size_t done = 0;
        while (done < chunk.size()) {
          ssize_t w = write(fd, chunk.data() + done, chunk.size() - done);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) {
            std::lock_guard<std::mutex> lock(mutex);
            failed = true;
            queue.clear();
            queued = 0;
            wake.notify_all();
            break;
          }
          done += std::size_t(w);
        }
      }
      close(fd);
    }
  };
  // Writes what is queued, then closes each pipe.
  void CloseInputs() {
    for (auto& f : feeds_) {
      {
        std::lock_guard<std::mutex> lock(f->mutex);
        f->closing = true;
      }
      f->wake.notify_one();
    }
    for (auto& f : feeds_) {
      if (f->thread.joinable()) f->thread.join();
    }
  }
  pid_t pid_ = -1;
  std::vector<std::unique_ptr<Feed>> feeds_;
};

// Every frame goes to ffmpeg at 640x400: 320x200 modes doubled, text as it
// is. ffmpeg's nearest-neighbour scaler then gives whole 5x6 blocks at
// 1600x1200 (2.5 x 3 per pipe pixel, columns in pairs of 2 + 3).
void ToPipeFrame(const platform::Frame& f, std::vector<std::uint8_t>& out) {
  out.resize(640 * 400 * 3);
  int sx = 640 / std::max(1, f.width), sy = 400 / std::max(1, f.height);
  for (int y = 0; y < 400; ++y) {
    const std::uint8_t* src = &f.pixels[std::size_t(y / sy) * f.width];
    std::uint8_t* dst = &out[std::size_t(y) * 640 * 3];
    for (int x = 0; x < 640; ++x) {
      std::uint32_t c = f.rgb[src[x / sx]];
      dst[3 * x] = std::uint8_t(c >> 16);
      dst[3 * x + 1] = std::uint8_t(c >> 8);
      dst[3 * x + 2] = std::uint8_t(c);
    }
  }
}

std::string ScaleFilter(int w, int h) {
  // 4:3 picture inside w x h, letterboxed.
  int pw = w, ph = h;
  if (std::int64_t(w) * 3 > std::int64_t(h) * 4) {
    pw = h * 4 / 3;
  } else {
    ph = w * 3 / 4;
  }
  pw &= ~1;
  ph &= ~1;
  std::string f = "scale=" + std::to_string(pw) + ":" + std::to_string(ph) + ":flags=neighbor";
  if (pw != w || ph != h) {
    f += ",pad=" + std::to_string(w) + ":" + std::to_string(h) + ":(ow-iw)/2:(oh-ih)/2";
  }
  return f;
}

}  // namespace

int RunRecorder(const Options& o) {
  fs::path out = o.record_path;
  std::string ext = out.extension().string();
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".mkv" && ext != ".mp4") {
    std::fprintf(stderr, "intro: --record wants a .mkv or .mp4 file name\n");
    return 2;
  }
  std::string ffmpeg = FindProgram("ffmpeg");
  if (ffmpeg.empty()) {
    std::fprintf(stderr, "intro: --record needs the ffmpeg program (Debian package ffmpeg)\n");
    return 2;
  }
  int width = o.width ? o.width : 1600, height = o.height ? o.height : 1200;
  if (width % 2 || height % 2) {
    std::fprintf(stderr, "intro: --size for a video wants even numbers\n");
    return 2;
  }
  try {
    CheckWritable(out);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "intro: %s\n", e.what());
    return 2;
  }

  // One ffmpeg process takes the picture on its standard input and the
  // sound on descriptor 3 and writes the file under a temporary name.
  PendingFile file(out);
  signal(SIGPIPE, SIG_IGN);
  platform::Machine machine(MachineConfigFor(o));
  platform::MachineScope scope(machine);

  // Both inputs are raw with their formats given, so ffmpeg is told not to
  // probe: probing one pipe for long would wait on data stuck behind the
  // other.
  std::vector<std::string> enc = {
      ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
      "-thread_queue_size", "2", "-probesize", "32", "-analyzeduration", "0", "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "640x400", "-framerate", "25175000/359200",
      "-i", "pipe:0",
      "-probesize", "32", "-analyzeduration", "0", "-f", "s16le", "-ar", "48000", "-ac", "2", "-i", "pipe:3",
      "-map", "0:v", "-map", "1:a", "-vf", ScaleFilter(width, height)};
  // Encoders without lookahead, so that an interrupted recording closes at once.
  if (o.quality == "lossless") {
    enc.insert(enc.end(), {"-c:v", "libx264rgb", "-qp", "0", "-preset", "ultrafast", "-tune",
                           "zerolatency"});
  } else {
    enc.insert(enc.end(), {"-c:v", "libx264", "-crf", "16", "-preset", "medium", "-tune",
                           "zerolatency", "-pix_fmt", "yuv420p"});
  }
  if (ext == ".mkv") {
    enc.insert(enc.end(), {"-c:a", "flac", "-f", "matroska"});
  } else if (o.quality == "lossless") {
    enc.insert(enc.end(), {"-c:a", "alac", "-f", "mp4"});
  } else {
    enc.insert(enc.end(), {"-c:a", "aac", "-b:a", "320k", "-f", "mp4"});
  }
  enc.push_back(file.temp().string());

  int code = 0;
  bool recorded_any = false;
  try {
    Child encoder(enc, 2);
    file.SetWriter(encoder.pid());
    std::vector<std::uint8_t> pipe_frame;
    std::vector<std::int16_t> samples;
    double start = o.seek_seconds.value_or(0.0);
    bool started = o.start_at.empty() && start <= 0;
    if (!o.start_at.empty()) {
      machine.SetSceneSink([&](std::string_view name, platform::Clocks t) {
        if (!started && name == o.start_at) {
          started = true;
          start = platform::ToSeconds(t);
        }
      });
    }
    bool progress = isatty(2);
    auto host_start = std::chrono::steady_clock::now();
    auto last_progress = host_start;
    double done = 0;
    platform::Clocks audio_from = -1, audio_until = 0;
    machine.SetFrameSink([&](const platform::Frame& f, platform::Clocks t) {
      double sec = platform::ToSeconds(t);
      if (!started && o.start_at.empty() && sec >= start) started = true;
      if (!started) return;
      if (audio_from < 0) {
        // The sound starts with the first frame of the video.
        audio_from = t;
        audio_until = t;
        samples.clear();
        if (machine.gf1()) machine.gf1()->RenderUntil(t, samples);
      }
      samples.clear();
      TakeSound(machine, audio_until, t, samples);
      audio_until = t;
      encoder.Write(1, samples.data(), samples.size() * sizeof(std::int16_t));
      ToPipeFrame(f, pipe_frame);
      encoder.Write(0, pipe_frame.data(), pipe_frame.size());
      recorded_any = true;
      done = sec;
      if (progress) {
        auto now = std::chrono::steady_clock::now();
        if (now - last_progress > std::chrono::milliseconds(200)) {
          last_progress = now;
          double el = std::chrono::duration<double>(now - host_start).count();
          double frac = std::clamp((done - start) / std::max(1.0, kExpectedSeconds - start), 0.0, 1.0);
          int bar = int(frac * 30);
          double left = frac > 0.01 ? el * (1 - frac) / frac : 0;
          std::fprintf(stderr, "\rrecording [%.*s%*s] %5.1f s  %d:%02d left ", bar,
                       "##############################", 30 - bar, "", done, int(left) / 60,
                       int(left) % 60);
        }
      }
    });
    IntroResult run = RunIntro(machine, kTailSeconds);
    code = run.exit_code;
    machine.SetFrameSink(nullptr);
    if (progress) std::fprintf(stderr, "\n");
    // An interrupted recording ends here too: ffmpeg finishes the file with
    // what it was given. Another Ctrl+C meanwhile would leave it half done:
    // the finish (well under 100 ms) is not interrupted.
    struct sigaction ignore{}, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &before);
    bool finished = encoder.Finish(!run.complete);
    file.SetWriter(0);
    sigaction(SIGINT, &before, nullptr);
    if (!finished) throw std::runtime_error("ffmpeg failed to write " + out.string());
    if (!recorded_any) {
      std::fprintf(stderr, "intro: nothing was recorded\n");
      return code ? code : 1;
    }
    file.Commit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "intro: %s\n", e.what());
    return 1;
  }
  return code;
}

}  // namespace app
