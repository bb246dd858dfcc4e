#include "app/offline/headless.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <vector>

#include "app/io/output.h"
#include "app/io/png_pool.h"
#include "app/record/recorder.h"
#include "app/run/harness.h"
#include "app/run/run.h"
#include "app/viewer/viewer.h"
#include "platform/vga.h"

namespace app {
namespace {

// The frame folder being written, for a forced end: the pictures are
// written in any order, so the frames after the first one missing are
// removed and the folder keeps a whole prefix. Written before the run, read
// by the signal handler.
struct FramesInFlight {
  char dir[PATH_MAX] = {};
  std::atomic<std::uint64_t> queued{0};
  std::atomic<bool> active{false};
  // The folders the run made for them (the folder and those above it), each
  // a leading part of `dir` given by its length, outermost first; each is
  // counted just before it is made, so that a signal at any moment finds
  // it.
  int made_ends[PATH_MAX / 2] = {};
  std::atomic<int> made{0};
} g_frames;

// Appends `n` in decimal, at least `digits` of them, to out[i...] (for the
// signal handler: no library call).
std::size_t PutNumber(char* out, std::size_t i, std::uint64_t n, int digits) {
  char reversed[24];
  int d = 0;
  do {
    reversed[d++] = char('0' + n % 10);
    n /= 10;
  } while (n > 0 || d < digits);
  while (d > 0) out[i++] = reversed[--d];
  return i;
}

// DIR/frame_NNNNNN.png of `n` into `out` (FramesFolder::Frame's name), for
// the signal handler.
void FrameName(const char* dir, std::uint64_t n, char* out, std::size_t size) {
  std::size_t i = 0;
  for (const char* p = dir; *p && i + 32 < size; ++p) out[i++] = *p;
  for (const char* p = "/frame_"; *p; ++p) out[i++] = *p;
  i = PutNumber(out, i, n, 6);
  for (const char* p = ".png"; *p; ++p) out[i++] = *p;
  out[i] = '\0';
}

// At a forced end (AbandonPendingFiles, from a signal handler, after which
// no frame is made or renamed): the frames after the first one missing go,
// and standard error says how many stay.
void TrimFramesAtForcedEnd() {
  if (!g_frames.active.load()) return;
  std::uint64_t queued = g_frames.queued.load(), n = 0;
  char name[PATH_MAX + 32];
  for (; n < queued; ++n) {
    FrameName(g_frames.dir, n, name, sizeof name);
    if (access(name, F_OK) != 0) break;
  }
  for (std::uint64_t gap = n + 1; gap < queued; ++gap) {
    FrameName(g_frames.dir, gap, name, sizeof name);
    unlink(name);
  }
  // A run that kept no frame leaves none of the folders it made (rmdir
  // removes only an empty one, and says ENOENT for one not made yet).
  if (n == 0) {
    for (int i = g_frames.made.load() - 1; i >= 0; --i) {
      int end = g_frames.made_ends[i];
      for (int k = 0; k < end; ++k) name[k] = g_frames.dir[k];
      name[end] = '\0';
      rmdir(name);
    }
  }
  // "sideways-intro: DIR: the first N frames", or "DIR: no frames".
  char line[PATH_MAX + 80];
  std::size_t len = 0;
  auto put = [&](const char* text) {
    for (; *text && len + 32 < sizeof line; ++text) line[len++] = *text;
  };
  put("sideways-intro: ");
  put(g_frames.dir);
  if (n == 0) {
    put(": no frames\n");
  } else {
    put(": the first ");
    len = PutNumber(line, len, n, 1);
    put(" frames\n");
  }
  ssize_t ignored = write(STDERR_FILENO, line, len);
  (void)ignored;
}

// The --frames folder, claimed for one run: made when new (with the folders
// above it), locked (flock) so that a second run into it is refused rather
// than mixed with this one's frames, and refused when it already holds
// frames, as a shorter run would leave the old frames past its end. A run
// that writes no frame leaves no folder it made.
class FramesFolder {
 public:
  explicit FramesFolder(const std::string& dir) : dir_(dir) {
    namespace fs = std::filesystem;
    const std::string shown = "--frames " + ShowName(dir);
    std::vector<fs::path> missing;
    std::error_code ec;
    for (fs::path p = dir; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
      missing.push_back(p);
      if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
      // Counted for a forced end before it is made (each is a leading part
      // of the name).
      const std::string& part = it->native();
      const bool counted = part.size() < sizeof g_frames.dir && dir.starts_with(part) &&
                           g_frames.made.load() < int(std::size(g_frames.made_ends));
      if (counted) {
        g_frames.made_ends[g_frames.made.load()] = int(part.size());
        g_frames.made.fetch_add(1);
      }
      if (mkdir(it->c_str(), 0777) == 0) {
        made_.push_back(*it);
        continue;
      }
      int err = errno;
      if (counted) g_frames.made.fetch_sub(1);
      if (err != EEXIST) {
        RemoveMade();
        throw OutputError(shown + ": cannot make the folder " + ShowName(*it) + ": " +
                          std::strerror(err));
      }
    }
    fd_ = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) Refuse(shown + ": " + std::strerror(errno));
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      made_.clear();  // the other run's now, even where this one made it
      g_frames.made.store(0);
      Refuse(shown + ": another run is writing frames there");
    }
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
      std::string name = entry.path().filename().string();
      if (name.starts_with("frame_") && name.ends_with(".png")) {
        Refuse(shown + " already holds frames (" + ShowName(name) +
               "); remove them or give a new folder");
      }
    }
    if (ec) Refuse(shown + ": " + ec.message());
  }
  ~FramesFolder() {
    if (fd_ >= 0) close(fd_);
  }
  FramesFolder(const FramesFolder&) = delete;
  FramesFolder& operator=(const FramesFolder&) = delete;

  const std::string& dir() const { return dir_; }
  std::filesystem::path Frame(std::uint64_t n) const {
    char name[32];
    std::snprintf(name, sizeof name, "frame_%06llu.png", (unsigned long long)n);
    return std::filesystem::path(dir_) / name;
  }
  // Of the first `queued` frames, keeps those before the first one missing
  // (a write error leaves gaps: the pictures are written in any order) and
  // returns how many; a folder this run made and left empty goes.
  std::uint64_t KeepWholePrefix(std::uint64_t queued) {
    std::uint64_t whole = 0;
    std::error_code ec;
    while (whole < queued && std::filesystem::exists(Frame(whole), ec)) ++whole;
    for (std::uint64_t n = whole + 1; n < queued; ++n) unlink(Frame(n).c_str());
    if (whole == 0) RemoveMade();
    return whole;
  }

 private:
  [[noreturn]] void Refuse(const std::string& why) {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    RemoveMade();
    throw OutputError(why);
  }
  void RemoveMade() {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) rmdir(it->c_str());
    made_.clear();
    g_frames.made.store(0);
  }
  std::string dir_;
  int fd_ = -1;
  std::vector<std::filesystem::path> made_;  // the folders made, outermost first
};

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
    size_ = o.picture;
    if (!o.frames_dir.empty()) {
      // A forced end from here on removes the folders made for the frames
      // where it keeps none, also while they are being made.
      std::snprintf(g_frames.dir, sizeof g_frames.dir, "%s", o.frames_dir.c_str());
      g_frames.queued.store(0);
      g_frames.made.store(0);
      g_frames.active.store(true);
      SetAbandonHook(&TrimFramesAtForcedEnd);
      try {
        frames_.emplace(o.frames_dir);
      } catch (...) {
        g_frames.active.store(false);
        throw;
      }
    }
  }
  ~OfflineHost() override { g_frames.active.store(false); }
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
    if (frames_) {
      g_frames.queued.store(frame_count_ + 1);
      frame_seconds_.push_back(sec);
      Picture(f, frames_->Frame(frame_count_));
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
  // After a run cut short (an error, a signal): waits for the pictures in
  // flight and keeps the frame folder as a whole prefix. Returns the first
  // picture error (the earliest frame's, or a screenshot's), else "".
  std::string Cut() {
    std::string error;
    try {
      WaitForPictures();
    } catch (const std::exception& e) {
      error = e.what();
    }
    if (frames_) kept_ = frames_->KeepWholePrefix(frame_count_);
    g_frames.active.store(false);
    return error;
  }
  // What the frame folder holds after Cut(), for a message: "frames/: the
  // first 368 frames (5.25 s)".
  std::string FramesKept() const {
    if (!frames_) return {};
    std::string dir = ShowName(frames_->dir());
    if (kept_ == 0) return dir + ": no frames";
    char text[96];
    std::snprintf(text, sizeof text, ": the first %llu frame%s (%.2f s)", (unsigned long long)kept_,
                  kept_ == 1 ? "" : "s",
                  frame_seconds_[kept_ - 1] - frame_seconds_[0] + 1.0 / 70.086);
    return dir + text;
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
  std::optional<FramesFolder> frames_;
  std::vector<double> frame_seconds_;  // each frame's virtual time
  std::uint64_t kept_ = 0;             // frames kept after Cut()
  std::vector<Screenshot> shots_;
  std::size_t next_shot_ = 0;
  std::uint64_t frame_count_ = 0;
  FrameHashes hash_;
  bool ended_ = false;
  bool ends_early_ = false;
  std::optional<double> stopped_at_;
};

}  // namespace

namespace {

// Says on standard error what a run cut short by a signal left in its frame
// folder (its unfinished sound files and hashes are dropped, as they would
// be half-written).
void SayCut(const OfflineHost& host) {
  if (std::string kept = host.FramesKept(); !kept.empty()) {
    std::fprintf(stderr, "sideways-intro: %s\n", kept.c_str());
  }
}

// The one line of a failed run: the error, and what the frame folder keeps.
int Failed(std::string error, OfflineHost* host) {
  if (host) {
    if (std::string first = host->Cut(); !first.empty()) error = first;
    if (std::string kept = host->FramesKept(); !kept.empty()) error += "; " + kept;
  }
  std::fprintf(stderr, "sideways-intro: %s\n", error.c_str());
  return 1;
}

std::string ErrorText(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e)) return "out of memory";
  return e.what();
}

}  // namespace

int RunHeadless(const Options& o) {
  // Every output is checked before the run starts, and nothing is made
  // before every check has passed.
  if (std::string problem = CheckOutputs(OutputNames(o)); !problem.empty()) {
    std::fprintf(stderr, "sideways-intro: %s\n", problem.c_str());
    return 2;
  }
  if (!o.record_path.empty()) {
    int status = 2;
    if (std::string problem = CheckRecording(o, status); !problem.empty()) {
      std::fprintf(stderr, "sideways-intro: %s\n", problem.c_str());
      return status;
    }
  }
  // From here on an interrupt removes what was started, also before the
  // machine exists.
  HandleInterruptSignals(nullptr);
  std::unique_ptr<OfflineHost> host;
  try {
    host = std::make_unique<OfflineHost>(o);
  } catch (const OutputError& e) {
    std::fprintf(stderr, "sideways-intro: %s\n", e.what());
    return 2;
  } catch (const std::exception& e) {
    return Failed(ErrorText(e), nullptr);
  }
  try {
    if (!o.record_path.empty()) {
      int code = RunRecorder(o, host->Writes() ? host.get() : nullptr);
      if (code == 1 || code == 2) {
        host->Cut();  // the recorder said what failed
      } else if (code != 0) {
        if (std::string error = host->Cut(); !error.empty()) return Failed(error, host.get());
        SayCut(*host);
      } else {
        host->WaitForPictures();
      }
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
    if (run.stopped && run.exit_code == 0 && host->stopped_at()) {
      host->WaitForPictures();
      host->FinishEarly();
      std::fprintf(stderr, "sideways-intro: stopped at %.3f s, after the last screenshot\n",
                   *host->stopped_at());
      return 0;
    }
    if (run.stopped) {
      if (std::string error = host->Cut(); !error.empty()) return Failed(error, host.get());
      SayCut(*host);
      return run.exit_code;
    }
    host->WaitForPictures();
    if (run.complete && !harness.started() && (host->WantsFrames() || host->WantsSound())) {
      host->Cut();
      std::fprintf(stderr,
                   "sideways-intro: the intro ended at %.1f s, before the start point; nothing was "
                   "written\n",
                   harness.end_seconds());
      return 1;
    }
    if (run.complete) host->FinishTimeline();
    return run.exit_code;
  } catch (const std::exception& e) {
    return Failed(ErrorText(e), host.get());
  }
}

}  // namespace app
