#include "app/recorder.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
  Child(const std::vector<std::string>& args, bool pipe_stdin) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int fds[2] = {-1, -1};
    if (pipe_stdin) {
      if (pipe(fds) != 0) throw std::runtime_error("cannot create a pipe to ffmpeg");
      posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
      posix_spawn_file_actions_addclose(&fa, fds[1]);
      posix_spawn_file_actions_addclose(&fa, fds[0]);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    int rc = posix_spawn(&pid_, argv[0], &fa, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (pipe_stdin) close(fds[0]);
    if (rc != 0) {
      if (pipe_stdin) close(fds[1]);
      throw std::runtime_error(std::string("cannot start ffmpeg: ") + std::strerror(rc));
    }
    fd_ = pipe_stdin ? fds[1] : -1;
  }
  ~Child() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  void Write(const void* data, std::size_t n) {
    auto* p = static_cast<const char*>(data);
    while (n > 0) {
      ssize_t w = write(fd_, p, n);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw std::runtime_error("ffmpeg stopped reading the video (see its message above)");
      }
      p += w;
      n -= std::size_t(w);
    }
  }
  // Closes the pipe and waits; returns true when the process succeeded.
  bool Finish() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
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

  char tmpl[] = "/tmp/intro-record-XXXXXX";
  if (!mkdtemp(tmpl)) {
    std::fprintf(stderr, "intro: cannot create a temporary folder: %s\n", std::strerror(errno));
    return 1;
  }
  fs::path tmp = tmpl;
  struct RemoveTmp {
    fs::path p;
    ~RemoveTmp() {
      std::error_code ec;
      fs::remove_all(p, ec);
    }
  } remove_tmp{tmp};
  fs::path video = tmp / "video.mkv", audio = tmp / "audio.wav";

  signal(SIGPIPE, SIG_IGN);
  platform::Machine machine(MachineConfigFor(o));
  platform::MachineScope scope(machine);

  std::vector<std::string> venc = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                   "-f", "rawvideo", "-pix_fmt", "rgb24", "-s", "640x400",
                                   "-framerate", "25175000/359200", "-i", "pipe:0", "-vf",
                                   ScaleFilter(width, height)};
  if (o.quality == "lossless") {
    venc.insert(venc.end(), {"-c:v", "libx264rgb", "-qp", "0", "-preset", "ultrafast"});
  } else {
    venc.insert(venc.end(),
                {"-c:v", "libx264", "-crf", "16", "-preset", "medium", "-pix_fmt", "yuv420p"});
  }
  venc.insert(venc.end(), {"-f", "matroska", video.string()});

  int code = 0;
  bool recorded_any = false;
  try {
    Child encoder(venc, true);
    AudioFile sound(audio, platform::Gf1::kSampleRate);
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
      ToPipeFrame(f, pipe_frame);
      encoder.Write(pipe_frame.data(), pipe_frame.size());
      recorded_any = true;
      samples.clear();
      TakeSound(machine, audio_until, t, samples);
      audio_until = t;
      sound.Write(samples);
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
    code = RunIntro(machine, kTailSeconds).exit_code;
    machine.SetFrameSink(nullptr);
    if (progress) std::fprintf(stderr, "\n");
    sound.Commit();
    if (!encoder.Finish()) throw std::runtime_error("ffmpeg failed to encode the video");
  } catch (const std::exception& e) {
    std::fprintf(stderr, "intro: %s\n", e.what());
    return 1;
  }
  if (!recorded_any) {
    std::fprintf(stderr, "intro: nothing was recorded\n");
    return code ? code : 1;
  }

  // Mux the picture and the sound into the file asked for.
  PendingFile final_file(out);
  std::vector<std::string> mux = {ffmpeg, "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
                                  "-i", video.string(), "-i", audio.string(), "-map", "0:v",
                                  "-map", "1:a", "-c:v", "copy"};
  if (ext == ".mkv") {
    mux.insert(mux.end(), {"-c:a", "flac", "-f", "matroska"});
  } else if (o.quality == "lossless") {
    mux.insert(mux.end(), {"-c:a", "alac", "-f", "mp4"});
  } else {
    mux.insert(mux.end(), {"-c:a", "aac", "-b:a", "320k", "-f", "mp4"});
  }
  mux.push_back(final_file.temp().string());
  try {
    Child muxer(mux, false);
    if (!muxer.Finish()) throw std::runtime_error("ffmpeg failed to write " + out.string());
    final_file.Commit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "intro: %s\n", e.what());
    return 1;
  }
  return code;
}

}  // namespace app
