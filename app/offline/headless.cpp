#include "app/offline/headless.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/io/output.h"
#include "app/io/png_pool.h"
#include "app/record/recorder.h"
#include "app/record/video_frame.h"
#include "app/run/harness.h"
#include "app/run/run.h"
#include "platform/vga.h"

namespace app {
namespace {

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
