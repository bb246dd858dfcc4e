#include "app/output.h"

#include <png.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <system_error>

namespace app {

Image ScaleFrame(const platform::Frame& frame, int width, int height) {
  Image out;
  ScaleFrame(frame, width, height, out);
  return out;
}

void ScaleFrame(const platform::Frame& frame, int width, int height, Image& out) {
  // The letterbox borders are never drawn: cleared once, when the size is new.
  std::size_t n = std::size_t(width) * height;
  if (out.width != width || out.height != height || out.rgb.size() != n) out.rgb.assign(n, 0);
  out.width = width;
  out.height = height;
  // The 4:3 picture inside the output, centred.
  int pw = width, ph = height;
  if (std::int64_t(width) * 3 > std::int64_t(height) * 4) {
    pw = height * 4 / 3;
  } else {
    ph = width * 3 / 4;
  }
  int x0 = (width - pw) / 2, y0 = (height - ph) / 2;
  std::vector<int> columns;
  ScaleInto(frame, frame.rgb.data(), &out.rgb[std::size_t(y0) * width + x0], std::size_t(width), pw,
            ph, columns);
}

void ScaleInto(const platform::Frame& frame, const std::uint32_t* palette, std::uint32_t* dst,
               std::size_t pitch, int w, int h, std::vector<int>& columns) {
  columns.resize(std::size_t(w));
  for (int x = 0; x < w; ++x) columns[x] = int((std::int64_t(2 * x + 1) * frame.width) / (2 * w));
  for (int y = 0, last_sy = -1; y < h; ++y) {
    int sy = int((std::int64_t(2 * y + 1) * frame.height) / (2 * h));
    std::uint32_t* row = dst + std::size_t(y) * pitch;
    if (sy == last_sy) {  // a repeated row
      std::copy_n(row - pitch, w, row);
      continue;
    }
    last_sy = sy;
    const std::uint8_t* src = &frame.pixels[std::size_t(sy) * frame.width];
    for (int x = 0; x < w; ++x) row[x] = palette[src[columns[x]]];
  }
}

Image NativeFrame(const platform::Frame& frame) {
  Image out;
  out.width = frame.width;
  out.height = frame.height;
  out.rgb.resize(frame.pixels.size());
  for (std::size_t i = 0; i < frame.pixels.size(); ++i) out.rgb[i] = frame.rgb[frame.pixels[i]];
  return out;
}

namespace {

// The files pending now, for a signal handler: lock-free slots holding the
// temporary name (owned by its PendingFile) and the writer's process id.
struct PendingSlot {
  std::atomic<const char*> temp{nullptr};
  std::atomic<int> writer{0};
};
constexpr int kPendingSlots = 64;
PendingSlot g_pending[kPendingSlots];

void Release(int slot) {
  if (slot < 0) return;
  g_pending[slot].writer.store(0);
  g_pending[slot].temp.store(nullptr);
}

}  // namespace

void AbandonPendingFiles() {
  for (auto& s : g_pending) {
    if (int pid = s.writer.load(); pid > 0) kill(pid, SIGKILL);
  }
  for (auto& s : g_pending) {
    if (const char* temp = s.temp.load()) unlink(temp);
  }
}

PendingFile::PendingFile(std::filesystem::path path) : path_(std::move(path)) {
  temp_ = path_;
  temp_ += ".partial";
  for (int i = 0; i < kPendingSlots && slot_ < 0; ++i) {
    const char* expected = nullptr;
    if (g_pending[i].temp.compare_exchange_strong(expected, temp_.c_str())) slot_ = i;
  }
}

void PendingFile::SetWriter(int pid) {
  if (slot_ >= 0) g_pending[slot_].writer.store(pid);
}

PendingFile::~PendingFile() {
  Release(slot_);
  if (!committed_) {
    std::error_code ec;
    std::filesystem::remove(temp_, ec);
  }
}

void PendingFile::Commit() {
  std::error_code ec;
  std::filesystem::rename(temp_, path_, ec);
  if (ec) throw std::runtime_error("cannot write " + path_.string() + ": " + ec.message());
  committed_ = true;
  Release(slot_);
  slot_ = -1;
}

void WritePng(const std::filesystem::path& path, const Image& image) {
  PendingFile file(path);
  FILE* fp = std::fopen(file.temp().c_str(), "wb");
  if (!fp) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(fp);
    throw std::runtime_error("cannot write " + path.string() + ": PNG encoder failed");
  }
  png_init_io(png, fp);
  png_set_IHDR(png, info, std::uint32_t(image.width), std::uint32_t(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  // No per-row filter search: half the time for files a few percent larger
  // (these pictures are large flat areas anyway).
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_write_info(png, info);
  std::vector<png_byte> row(std::size_t(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    const std::uint32_t* src = &image.rgb[std::size_t(y) * image.width];
    for (int x = 0; x < image.width; ++x) {
      row[3 * x] = png_byte(src[x] >> 16);
      row[3 * x + 1] = png_byte(src[x] >> 8);
      row[3 * x + 2] = png_byte(src[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  if (std::fclose(fp) != 0) {
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
  file.Commit();
}

struct AudioFile::Impl {
  PendingFile file;
  SNDFILE* sf = nullptr;
  explicit Impl(const std::filesystem::path& p) : file(p) {}
};

AudioFile::AudioFile(const std::filesystem::path& path, int sample_rate, Format format)
    : impl_(std::make_unique<Impl>(path)) {
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 2;
  std::string ext = path.extension().string();
  for (auto& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (format == Format::kWav) ext = ".wav";
  if (format == Format::kFlac) ext = ".flac";
  if (ext == ".flac") {
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  } else if (ext == ".wav") {
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  } else {
    throw std::runtime_error("cannot write " + path.string() + ": use a .wav or .flac name");
  }
  impl_->sf = sf_open(impl_->file.temp().c_str(), SFM_WRITE, &info);
  if (!impl_->sf) {
    throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  }
}

AudioFile::~AudioFile() {
  if (impl_->sf) sf_close(impl_->sf);
}

void AudioFile::Write(std::span<const std::int16_t> interleaved) {
  if (interleaved.empty()) return;
  sf_count_t frames = sf_count_t(interleaved.size() / 2);
  if (sf_writef_short(impl_->sf, interleaved.data(), frames) != frames) {
    throw std::runtime_error("cannot write " + impl_->file.path().string() + ": " +
                             sf_strerror(impl_->sf));
  }
}

void AudioFile::Commit() {
  int rc = sf_close(impl_->sf);
  impl_->sf = nullptr;
  if (rc != 0) throw std::runtime_error("cannot write " + impl_->file.path().string());
  impl_->file.Commit();
}

void CheckWritable(const std::filesystem::path& path) {
  std::filesystem::path probe = path;
  probe += ".partial";
  std::ofstream f(probe, std::ios::binary);
  if (!f) throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  f.close();
  std::error_code ec;
  std::filesystem::remove(probe, ec);
}

}  // namespace app
