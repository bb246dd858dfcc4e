// Output files of the offline host: pictures (PNG through libpng) and audio
// (WAV or FLAC through libsndfile). Every file is written under a temporary
// name and renamed into place when complete, so an error or an interrupted
// run never leaves a half-written file behind.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/frame.h"

namespace app {

// A picture of w x h pixels, 0x00RRGGBB.
struct Image {
  int width = 0, height = 0;
  std::vector<std::uint32_t> rgb;
};

// The frame at the display's 4:3 aspect with crisp pixels, `width` x
// `height` (letterboxed when that is not 4:3). Each output pixel takes the
// source pixel under its centre, so rows and columns repeat by the exact
// factor where it is whole.
Image ScaleFrame(const platform::Frame& frame, int width, int height);
// The same into `out`, reusing its storage.
void ScaleFrame(const platform::Frame& frame, int width, int height, Image& out);
// The frame stretched to w x h the same way, its colour indices looked up in
// `palette`, into the rectangle at `dst` whose rows are `pitch` words apart.
// `columns` is scratch space kept by the caller.
void ScaleInto(const platform::Frame& frame, const std::uint32_t* palette, std::uint32_t* dst,
               std::size_t pitch, int w, int h, std::vector<int>& columns);
Image NativeFrame(const platform::Frame& frame);

// Writes a PNG; throws std::runtime_error with a readable message.
void WritePng(const std::filesystem::path& path, const Image& image);

// A file written under `path`.partial and renamed on Commit(); removed if
// destroyed without a commit, or by AbandonPendingFiles() when the process
// is made to end at once.
class PendingFile {
 public:
  explicit PendingFile(std::filesystem::path path);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  const std::filesystem::path& temp() const { return temp_; }
  const std::filesystem::path& path() const { return path_; }
  // A helper process writing the file, ended with it on a forced exit.
  void SetWriter(int pid);
  void Commit();

 private:
  std::filesystem::path path_, temp_;
  bool committed_ = false;
  int slot_ = -1;  // in the table AbandonPendingFiles() reads
};

// Kills the writers of the files still pending and removes their temporary
// files. Only async-signal-safe calls: for a signal handler about to _Exit.
void AbandonPendingFiles();

// Streams 16-bit stereo audio to WAV or FLAC (by the file's extension
// unless a format is given).
class AudioFile {
 public:
  enum class Format { kByExtension, kWav, kFlac };
  AudioFile(const std::filesystem::path& path, int sample_rate,
            Format format = Format::kByExtension);
  ~AudioFile();
  void Write(std::span<const std::int16_t> interleaved);
  void Commit();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Checks before a run that `path` can be created; throws with a message.
void CheckWritable(const std::filesystem::path& path);

}  // namespace app
