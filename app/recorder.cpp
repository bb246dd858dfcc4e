#include "app/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/harness.h"
#include "app/headless.h"
#include "app/output.h"
#include "platform/gf1.h"

extern char** environ;

namespace app {
namespace {

namespace fs = std::filesystem;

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
  // What goes down a pipe: made into bytes on the pipe's writer thread, just
  // before they are written. The span stays valid until the chunk is called
  // again or destroyed.
  using Chunk = std::function<std::span<const std::uint8_t>()>;
  // One pipe per entry of `limits` (chunks queued at most), on the child's
  // file descriptors 0, 3, 4, ...
  Child(const std::vector<std::string>& args, const std::vector<std::size_t>& limits) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int pipes = int(limits.size());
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
    for (int i = 0; i < pipes; ++i) {
      feeds_.push_back(std::make_unique<Feed>());
      Feed* feed = feeds_.back().get();
      feed->fd = fds[i][1];
      feed->limit = limits[std::size_t(i)];
      feed->thread = std::thread([feed] { feed->Run(); });
    }
  }
  ~Child() {
    if (pid_ > 0) kill(pid_, SIGTERM);  // its pipes then fail, and the writers end
    CloseInputs();
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  // Queues a chunk for a pipe. Each pipe has a writer thread of its own:
  // ffmpeg opens its inputs one after the other and reads a whole packet of
  // each before it reads on, so a blocking write to one pipe must never keep
  // the other from being fed.
  void Write(int pipe, Chunk chunk) {
    Feed& f = *feeds_[std::size_t(pipe)];
    std::unique_lock<std::mutex> lock(f.mutex);
    // A bounded queue: the emulation waits for the encoder, as a pipe would.
    f.wake.wait(lock, [&] { return f.failed || f.queue.size() < f.limit; });
    if (f.failed) throw std::runtime_error("ffmpeg stopped reading (see its message above)");
    f.queue.push_back(std::move(chunk));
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
    std::size_t limit = 1;
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Chunk> queue;
    bool closing = false, failed = false;
    std::thread thread;
    void Run() {
      for (;;) {
        Chunk chunk;
        {
          std::unique_lock<std::mutex> lock(mutex);
          wake.wait(lock, [&] { return closing || failed || !queue.empty(); });
          if (queue.empty()) break;
          chunk = std::move(queue.front());
          queue.pop_front();
        }
        wake.notify_all();
        std::span<const std::uint8_t> bytes = chunk();
        std::size_t done = 0;
        while (done < bytes.size()) {
          ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
          if (w < 0 && errno == EINTR) continue;
          if (w < 0) {
            std::lock_guard<std::mutex> lock(mutex);
            failed = true;
            queue.clear();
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

template <typename T>
std::span<const std::uint8_t> Bytes(const std::vector<T>& v) {
  return {reinterpret_cast<const std::uint8_t*>(v.data()), v.size() * sizeof(T)};
}

// Frames are queued as the VGA gave them (colour indices and the DAC, a few
// hundred KB) and scaled on the writer thread as screenshots are (whole
// blocks of 5x6 at 1600x1200, letterboxed when not 4:3); ffmpeg gets them at
// the video's size, as the pixels lie in memory (0x00RRGGBB words). Its own
// nearest-neighbour scaler would take as long as the encoder, and the frames
// ffmpeg holds decide how soon an interrupted recording closes.
constexpr const char* kPipePixelFormat =
    std::endian::native == std::endian::little ? "bgr0" : "0rgb";
// Frames queued ahead of ffmpeg. The audio encoder holds up to ~100 ms of
// sound before it gives a packet, and ffmpeg waits for that before it takes
// more pictures: the queue must hold more frames than that, or the emulation
// (which makes the sound only as it makes frames) and ffmpeg would wait on
// each other.
constexpr std::size_t kQueuedFrames = 32;
constexpr std::size_t kQueuedSounds = 4 * kQueuedFrames;

// Each frame's sound, then the frame, down ffmpeg's two pipes.
class VideoHost : public Host {
 public:
  // `scaled` is the video writer's, reused frame after frame; it outlives
  // the encoder's pipes.
  VideoHost(Child& encoder, int width, int height, Image& scaled)
      : encoder_(encoder), width_(width), height_(height), scaled_(scaled) {}
  void OnSound(std::span<const std::int16_t> samples, platform::Clocks) override {
    encoder_.Write(1, [sound = std::vector<std::int16_t>(samples.begin(), samples.end())] {
      return Bytes(sound);
    });
  }
  void OnFrame(const platform::Frame& f, platform::Clocks) override {
    encoder_.Write(0, [frame = f, this] {
      ScaleFrame(frame, width_, height_, scaled_);
      return Bytes(scaled_.rgb);
    });
  }

 private:
  Child& encoder_;
  int width_, height_;
  Image& scaled_;
};

}  // namespace

int RunRecorder(const Options& o, Host* also) {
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

  // Both inputs are raw with their formats given, so ffmpeg is told not to
  // probe: probing one pipe for long would wait on data stuck behind the
  // other.
  std::vector<std::string> enc = {ffmpeg,
                                  "-hide_banner",
                                  "-loglevel",
                                  "error",
                                  "-nostdin",
                                  "-y",
                                  "-thread_queue_size",
                                  "1",
                                  "-probesize",
                                  "32",
                                  "-analyzeduration",
                                  "0",
                                  "-f",
                                  "rawvideo",
                                  "-pix_fmt",
                                  kPipePixelFormat,
                                  "-s",
                                  std::to_string(width) + "x" + std::to_string(height),
                                  "-framerate",
                                  "25175000/359200",
                                  "-i",
                                  "pipe:0",
                                  "-probesize",
                                  "32",
                                  "-analyzeduration",
                                  "0",
                                  "-f",
                                  "s16le",
                                  "-ar",
                                  "48000",
                                  "-ac",
                                  "2",
                                  "-i",
                                  "pipe:3",
                                  "-map",
                                  "0:v",
                                  "-map",
                                  "1:a"};
  // Encoders without lookahead, so that an interrupted recording closes at once.
  if (o.quality == "lossless") {
    enc.insert(enc.end(),
               {"-c:v", "libx264rgb", "-qp", "0", "-preset", "ultrafast", "-tune", "zerolatency"});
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
  try {
    Image scaled;
    Child encoder(enc, {kQueuedFrames, kQueuedSounds});
    file.SetWriter(encoder.pid());
    VideoHost video(encoder, width, height, scaled);
    HostGroup host({&video, also});
    RunSettings settings;
    settings.start = StartPointFor(o);
    settings.tail_seconds = kClosingScreenSeconds;
    settings.progress = Progress::kBar;
    settings.sound_to_end = false;
    settings.stop_at = o.stop_at;
    Harness harness(o, host, settings);
    IntroResult run = harness.Run();
    code = run.exit_code;
    // An interrupted recording ends here too: ffmpeg finishes the file with
    // what it was given. Another Ctrl+C meanwhile would leave it half done:
    // the finish (well under 100 ms) is not interrupted.
    struct sigaction ignore {
    }, before{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &before);
    bool finished = encoder.Finish(run.stopped || !run.complete);
    file.SetWriter(0);
    sigaction(SIGINT, &before, nullptr);
    if (!finished) throw std::runtime_error("ffmpeg failed to write " + out.string());
    if (harness.frames() == 0) {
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
