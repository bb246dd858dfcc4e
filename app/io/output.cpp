#include "app/io/output.h"

#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <system_error>

namespace app {

Image ScaleFrame(const platform::Frame& frame, int width, int height) {
  Image out;
  ScaleFrame(frame, width, height, out);
  return out;
}

namespace {

// The 4:3 picture inside an output of width x height, centred.
struct Placement {
  int x0, y0, pw, ph;
};
Placement Place(int width, int height) {
  int pw = width, ph = height;
  if (std::int64_t(width) * 3 > std::int64_t(height) * 4) {
    pw = height * 4 / 3;
  } else {
    ph = width * 3 / 4;
  }
  return {(width - pw) / 2, (height - ph) / 2, pw, ph};
}

// The frame stretched to w x h, each colour index looked up in `lut`.
template <typename T>
void ScaleRows(const platform::Frame& frame, const T* lut, T* dst, std::size_t pitch, int w, int h,
               std::vector<int>& columns) {
  columns.resize(std::size_t(w));
  for (int x = 0; x < w; ++x) columns[x] = int((std::int64_t(2 * x + 1) * frame.width) / (2 * w));
  for (int y = 0, last_sy = -1; y < h; ++y) {
    int sy = int((std::int64_t(2 * y + 1) * frame.height) / (2 * h));
    T* row = dst + std::size_t(y) * pitch;
    if (sy == last_sy) {  // a repeated row
      std::copy_n(row - pitch, w, row);
      continue;
    }
    last_sy = sy;
    const std::uint8_t* src = &frame.pixels[std::size_t(sy) * frame.width];
    for (int x = 0; x < w; ++x) row[x] = lut[src[columns[x]]];
  }
}

}  // namespace

void ScaleFrame(const platform::Frame& frame, int width, int height, Image& out) {
  // The letterbox borders are never drawn: cleared once, when the size is new.
  std::size_t n = std::size_t(width) * height;
  if (out.width != width || out.height != height || out.rgb.size() != n) out.rgb.assign(n, 0);
  out.width = width;
  out.height = height;
  const Placement at = Place(width, height);
  std::vector<int> columns;
  ScaleInto(frame, frame.rgb.data(), &out.rgb[std::size_t(at.y0) * width + at.x0],
            std::size_t(width), at.pw, at.ph, columns);
}

void ScaleInto(const platform::Frame& frame, const std::uint32_t* palette, std::uint32_t* dst,
               std::size_t pitch, int w, int h, std::vector<int>& columns) {
  ScaleRows(frame, palette, dst, pitch, w, h, columns);
}

bool IndexedFrame(const platform::Frame& frame, int width, int height, bool native,
                  IndexedImage& out) {
  if (native) width = frame.width, height = frame.height;
  const Placement at = native ? Placement{0, 0, width, height} : Place(width, height);
  const bool borders = at.pw != width || at.ph != height;
  // The DAC entries the frame shows, each colour given one index.
  std::array<bool, 256> used{};
  for (std::uint8_t p : frame.pixels) used[p] = true;
  std::array<std::uint8_t, 256> lut{};
  out.palette.clear();
  auto index_of = [&](std::uint32_t c) -> int {
    auto it = std::find(out.palette.begin(), out.palette.end(), c);
    if (it != out.palette.end()) return int(it - out.palette.begin());
    if (out.palette.size() == 256) return -1;
    out.palette.push_back(c);
    return int(out.palette.size()) - 1;
  };
  for (int i = 0; i < 256; ++i) {
    if (!used[std::size_t(i)]) continue;
    int k = index_of(frame.rgb[std::size_t(i)]);
    if (k < 0) return false;
    lut[std::size_t(i)] = std::uint8_t(k);
  }
  std::uint8_t black = 0;
  if (borders) {
    int k = index_of(0);
    if (k < 0) return false;
    black = std::uint8_t(k);
  }
  out.width = width;
  out.height = height;
  out.index.assign(std::size_t(width) * height, black);
  std::vector<int> columns;
  ScaleRows(frame, lut.data(), &out.index[std::size_t(at.y0) * width + at.x0], std::size_t(width),
            at.pw, at.ph, columns);
  return true;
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

namespace fs = std::filesystem;

// The files pending now, for a signal handler: lock-free slots holding the
// temporary name (owned by its OutputFile) and the writer's process id.
struct PendingSlot {
  std::atomic<const char*> temp{nullptr};
  std::atomic<int> writer{0};
};
constexpr int kPendingSlots = 64;
PendingSlot g_pending[kPendingSlots];

int Claim(const char* temp) {
  for (int i = 0; i < kPendingSlots; ++i) {
    const char* expected = nullptr;
    if (g_pending[i].temp.compare_exchange_strong(expected, temp)) return i;
  }
  return -1;
}

void Release(int slot) {
  if (slot < 0) return;
  g_pending[slot].writer.store(0);
  g_pending[slot].temp.store(nullptr);
}

// The process's file creation mask, read once before any thread starts
// (reading it means setting it).
const mode_t g_umask = [] {
  mode_t m = umask(022);
  umask(m);
  return m;
}();

// Names the system gives to open files and devices (/dev/stdout,
// /proc/self/fd/1), or links through them: written in place.
bool SystemName(const fs::path& p) {
  fs::path at = p;
  for (int hop = 0; hop < 40; ++hop) {
    std::string s = at.lexically_normal().string();
    if (s.starts_with("/dev/") || s.starts_with("/proc/")) return true;
    std::error_code ec;
    if (!fs::is_symlink(at, ec)) return false;
    fs::path next = fs::read_symlink(at, ec);
    if (ec) return false;
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return false;
}

std::string Lower(std::string s) {
  for (auto& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

constexpr std::size_t kBufferBytes = 64 * 1024;

}  // namespace

void AbandonPendingFiles() {
  for (auto& s : g_pending) {
    if (int pid = s.writer.load(); pid > 0) kill(pid, SIGKILL);
  }
  for (auto& s : g_pending) {
    if (const char* temp = s.temp.load()) unlink(temp);
  }
}

OutputFile::OutputFile(std::filesystem::path path) : path_(std::move(path)) {
  if (path_ == "-") {
    fd_ = STDOUT_FILENO;
    in_place_ = true;
    temp_ = target_ = "/dev/stdout";
  } else {
    struct stat st {};
    bool exists = stat(path_.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
      throw OutputError("cannot write " + path_.string() + ": it is a folder");
    }
    if (exists && (S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode))) {
      throw OutputError("cannot write " + path_.string() + ": not a file");
    }
    if (exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || SystemName(path_))) {
      // Written where it is: a pipe, a terminal, a device, an open file.
      in_place_ = true;
      temp_ = target_ = path_;
      int flags = O_WRONLY | O_CLOEXEC | (S_ISREG(st.st_mode) ? O_TRUNC : 0);
      while ((fd_ = open(path_.c_str(), flags)) < 0 && errno == EINTR) {
      }
      if (fd_ < 0) Fail(errno);
    } else {
      // A regular file or a new one: a temporary file of its own beside it.
      // A symbolic link stays; the file it names is replaced.
      std::error_code ec;
      target_ = path_;
      if (exists && fs::is_symlink(path_, ec)) target_ = fs::canonical(path_, ec);
      if (ec) target_ = path_;
      std::string pattern = target_.string() + ".XXXXXX.partial";
      std::vector<char> name(pattern.begin(), pattern.end());
      name.push_back('\0');
      fd_ = mkostemps(name.data(), 8, O_CLOEXEC);
      if (fd_ < 0) Fail(errno);
      temp_ = name.data();
      slot_ = Claim(temp_.c_str());
      mode_t mode = exists ? (st.st_mode & 07777) : (0666 & ~g_umask);
      fchmod(fd_, mode);
    }
  }
  struct stat st {};
  seekable_ = fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) && lseek(fd_, 0, SEEK_CUR) >= 0;
}

OutputFile::~OutputFile() {
  if (fd_ >= 0 && fd_ != STDOUT_FILENO) close(fd_);
  if (!committed_ && !in_place_) unlink(temp_.c_str());
  Release(slot_);
}

std::string OutputFile::name() const {
  return path_ == "-" ? std::string("standard output") : path_.string();
}

void OutputFile::Fail(int err) const {
  throw OutputError("cannot write " + name() + ": " + std::strerror(err));
}

int OutputFile::fd() {
  Flush();
  return fd_;
}

void OutputFile::Write(std::span<const std::uint8_t> bytes) {
  if (buffer_.size() + bytes.size() > kBufferBytes) Flush();
  if (bytes.size() >= kBufferBytes) {
    buffer_.assign(bytes.begin(), bytes.end());
    Flush();
    return;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

void OutputFile::Write(std::string_view text) {
  Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void OutputFile::Flush() {
  std::size_t done = 0;
  while (done < buffer_.size()) {
    ssize_t w = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) {
      int err = errno;
      buffer_.clear();
      Fail(err);
    }
    done += std::size_t(w);
  }
  buffer_.clear();
}

void OutputFile::SetWriter(int pid) {
  if (slot_ >= 0) g_pending[slot_].writer.store(pid);
}

void OutputFile::Commit() {
  if (committed_) return;
  Flush();
  if (fd_ != STDOUT_FILENO) {
    int fd = fd_;
    fd_ = -1;
    if (close(fd) != 0 && errno != EINTR) Fail(errno);
  }
  if (!in_place_ && rename(temp_.c_str(), target_.c_str()) != 0) Fail(errno);
  committed_ = true;
  Release(slot_);
  slot_ = -1;
}

std::string CheckOutputs(const std::vector<OutputName>& outputs) {
  std::vector<std::pair<std::string, const OutputName*>> seen;
  for (const OutputName& o : outputs) {
    const std::string shown = o.option.empty() ? o.path.string() : o.option + " " + o.path.string();
    std::string key;
    if (o.path.empty()) return o.option + " wants a file name";
    struct stat st {};
    bool exists = false;
    if (o.path == "-") {
      if (!o.stdout_allowed) return shown + ": this output cannot go to standard output";
      key = "standard output";
      if (fstat(STDOUT_FILENO, &st) == 0) {
        key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      }
    } else {
      exists = stat(o.path.c_str(), &st) == 0;
      std::error_code ec;
      if (exists) {
        key = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      } else {
        key = fs::weakly_canonical(fs::absolute(o.path, ec), ec).string();
      }
      bool special = exists && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || SystemName(o.path));
      if (exists && S_ISDIR(st.st_mode) != (o.format == OutputFormat::kFolder)) {
        return o.format == OutputFormat::kFolder ? shown + ": not a folder"
                                                 : shown + ": that is a folder; give a file name";
      }
      if (exists && (S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode))) return shown + ": not a file";
      if (special) {
        if (access(o.path.c_str(), W_OK) != 0) return shown + ": " + std::strerror(errno);
      } else {
        // The folder the temporary file and the rename go to.
        fs::path target = o.path;
        if (exists && fs::is_symlink(o.path, ec)) target = fs::canonical(o.path, ec);
        fs::path dir = target.parent_path();
        if (o.format == OutputFormat::kFolder && !exists) {
          // Made at the start of the run, with the folders above it.
          while (!dir.empty() && !fs::exists(dir, ec)) dir = dir.parent_path();
        }
        if (dir.empty()) dir = ".";
        if (o.format == OutputFormat::kFolder && exists) dir = target;
        struct stat ds {};
        if (stat(dir.c_str(), &ds) != 0) {
          return shown + ": the folder " + dir.string() + " does not exist";
        }
        if (!S_ISDIR(ds.st_mode)) return shown + ": " + dir.string() + " is not a folder";
        if (access(dir.c_str(), W_OK | X_OK) != 0) {
          return shown + ": cannot write in " + dir.string() + ": " + std::strerror(errno);
        }
        // The extension says what the file holds.
        std::string ext = Lower(o.path.extension().string());
        auto wants = [&](const char* name, const char* what) {
          return shown + ": " + what + " wants a " + name + " name";
        };
        switch (o.format) {
          case OutputFormat::kPng:
            if (ext != ".png") return wants(".png", "a PNG picture");
            break;
          case OutputFormat::kWav:
            if (ext == ".flac") return shown + ": that is a FLAC name; use --flac, or a .wav name";
            if (ext != ".wav") return wants(".wav", "WAV sound");
            break;
          case OutputFormat::kFlac:
            if (ext == ".wav") return shown + ": that is a WAV name; use --wav, or a .flac name";
            if (ext != ".flac") return wants(".flac", "FLAC sound");
            break;
          case OutputFormat::kVideo:
            if (ext != ".mkv" && ext != ".mp4") return wants(".mkv or .mp4", "a video");
            break;
          default: break;
        }
      }
    }
    for (const auto& [k, other] : seen) {
      if (k != key) continue;
      if (other->option == o.option) return o.option + " names " + o.path.string() + " twice";
      return other->option + " and " + o.option + " both write " + o.path.string();
    }
    seen.emplace_back(key, &o);
  }
  return {};
}

bool IsStandardOutput(const std::filesystem::path& path) {
  if (path == "-") return true;
  struct stat a {
  }, b{};
  return !path.empty() && fstat(STDOUT_FILENO, &a) == 0 && stat(path.c_str(), &b) == 0 &&
         a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void CheckWritable(const std::filesystem::path& path) {
  std::string problem = CheckOutputs({OutputName{"", path, OutputFormat::kAny, false}});
  if (!problem.empty()) throw OutputError("cannot write " + problem);
}

void WritePng(const std::filesystem::path& path, const Image& image, bool repeated_rows) {
  OutputFile file(path);
  WritePng(file, image, repeated_rows);
  file.Commit();
}

namespace {

void PngAppend(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

}  // namespace

namespace {

// The PNG's rows, from `fill(y, row)`, which writes row y's bytes and says
// whether it is all one colour.
using RowFill = std::function<bool(int y, png_byte* row)>;
struct PngHeader {
  int width, height, color_type, bit_depth;
  std::size_t row_bytes;
  const std::vector<png_color>& palette;
};

// A PNG in memory. The rows are made before libpng's error handler is set:
// nothing it could leave half done lives across a long jump.
void EncodeRows(const PngHeader& h, bool repeated_rows, const RowFill& fill,
                std::vector<std::uint8_t>& out, std::vector<png_byte> (&rows)[2]) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoder failed");
  }
  png_set_write_fn(png, &out, &PngAppend, &PngFlush);
  png_set_IHDR(png, info, std::uint32_t(h.width), std::uint32_t(h.height), h.bit_depth,
               h.color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  if (!h.palette.empty()) png_set_PLTE(png, info, h.palette.data(), int(h.palette.size()));
  // Fixed settings and no time stamp: one picture, one file, byte for byte.
  // Measured on the intro's frames (every 40th frame of a run): a scaled
  // picture repeats each row five or six times, and a row equal to the one
  // above (unless it is all one colour) is written through the "up" filter,
  // as zeros; every other row unfiltered, which suits flat colours best. The
  // frames of a run at 1600x1200 take a third less room than unfiltered (no
  // file larger), at the same cost; the "up" filter on every row leaves a
  // sixth of the files larger, libpng's per-row filter search costs a third
  // more time. Level 6: levels 1 to 3 (zlib's greedy matcher) give files
  // twice the size in a third of the time, 9 saves 3 % in half as much
  // again. Default strategy: run-length only (Z_RLE) doubles the size.
  png_set_compression_level(png, 6);
  png_set_compression_strategy(png, Z_DEFAULT_STRATEGY);
  // Both filters are announced before the first row, then one is set per
  // row.
  png_set_filter(png, 0, repeated_rows ? PNG_FILTER_NONE | PNG_FILTER_UP : PNG_FILTER_NONE);
  png_write_info(png, info);
  for (int y = 0; y < h.height; ++y) {
    png_byte* row = rows[y % 2].data();
    bool flat = fill(y, row);
    if (repeated_rows && y > 0) {
      // A row of one colour compresses as well either way, and the filter
      // bytes left alone keep runs of such rows one long match.
      bool same = std::equal(row, row + h.row_bytes, rows[(y + 1) % 2].data());
      png_set_filter(png, 0, same && !flat ? PNG_FILTER_UP : PNG_FILTER_NONE);
    }
    png_write_row(png, row);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
}

std::vector<std::uint8_t> EncodeRows(const PngHeader& h, bool repeated_rows, const RowFill& fill) {
  std::vector<std::uint8_t> out;
  std::vector<png_byte> rows[2] = {std::vector<png_byte>(h.row_bytes),
                                   std::vector<png_byte>(h.row_bytes)};
  EncodeRows(h, repeated_rows, fill, out, rows);
  return out;
}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Image& image, bool repeated_rows) {
  const int channels = image.alpha ? 4 : 3;
  const std::vector<png_color> none;
  return EncodeRows(
      {image.width, image.height, image.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, 8,
       std::size_t(image.width) * channels, none},
      repeated_rows, [&](int y, png_byte* row) {
        const std::uint32_t* src = &image.rgb[std::size_t(y) * image.width];
        for (int x = 0; x < image.width; ++x) {
          png_byte* px = &row[std::size_t(channels) * x];
          px[0] = png_byte(src[x] >> 16);
          px[1] = png_byte(src[x] >> 8);
          px[2] = png_byte(src[x]);
          if (image.alpha) px[3] = png_byte(src[x] >> 24);
        }
        return std::all_of(src, src + image.width, [&](std::uint32_t c) { return c == src[0]; });
      });
}

std::vector<std::uint8_t> EncodePng(const IndexedImage& image, bool repeated_rows) {
  const std::size_t n = image.palette.size();
  const int depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
  const int per_byte = 8 / depth;
  std::vector<png_color> palette(n);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint32_t c = image.palette[i];
    palette[i] = {png_byte(c >> 16), png_byte(c >> 8), png_byte(c)};
  }
  return EncodeRows(
      {image.width, image.height, PNG_COLOR_TYPE_PALETTE, depth,
       (std::size_t(image.width) + per_byte - 1) / per_byte, palette},
      repeated_rows, [&](int y, png_byte* row) {
        const std::uint8_t* src = &image.index[std::size_t(y) * image.width];
        if (depth == 8) {
          std::copy_n(src, image.width, row);
        } else {
          // Packed, the leftmost pixel in the high bits.
          std::fill_n(row, (std::size_t(image.width) + per_byte - 1) / per_byte, png_byte(0));
          for (int x = 0; x < image.width; ++x) {
            row[x / per_byte] |= png_byte(src[x] << (8 - depth * (x % per_byte + 1)));
          }
        }
        return std::all_of(src, src + image.width, [&](std::uint8_t c) { return c == src[0]; });
      });
}

void WritePng(OutputFile& file, const Image& image, bool repeated_rows) {
  std::vector<std::uint8_t> bytes;
  try {
    bytes = EncodePng(image, repeated_rows);
  } catch (const std::runtime_error& e) {
    throw OutputError("cannot write " + file.name() + ": " + e.what());
  }
  file.Write(bytes);
}

void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  OutputFile file(path);
  file.Write(bytes);
  file.Commit();
}

struct AudioFile::Impl {
  OutputFile file;
  SNDFILE* sf = nullptr;
  std::vector<std::uint8_t> bytes;  // the streamed WAV's samples, little-endian
  explicit Impl(const std::filesystem::path& p) : file(p) {}
  // libsndfile's error: the system's reason where there is one.
  [[noreturn]] void Fail(int err) {
    if (err != 0) file.Fail(err);
    throw OutputError("cannot write " + file.name() + ": " + sf_strerror(sf));
  }
};

AudioFile::AudioFile(const std::filesystem::path& path, int sample_rate, Format format,
                     std::optional<std::uint64_t> frames) {
  std::string ext = Lower(path.extension().string());
  if (format == Format::kWav) ext = ".wav";
  if (format == Format::kFlac) ext = ".flac";
  SF_INFO info{};
  info.samplerate = sample_rate;
  info.channels = 2;
  if (ext == ".flac") {
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
  } else if (ext == ".wav") {
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  } else {
    throw OutputError("cannot write " + path.string() + ": use a .wav or .flac name");
  }
  impl_ = std::make_unique<Impl>(path);
  if (ext == ".wav" && !impl_->file.seekable()) {
    // A stream: the canonical header, with the lengths when they are known,
    // else at their largest, which players read as "until the end".
    auto length = [&](std::uint64_t header_bytes) {
      if (!frames) return 0xFFFFFFFFu;
      return std::uint32_t(std::min<std::uint64_t>(header_bytes + *frames * 4, 0xFFFFFFFFu));
    };
    auto u32 = [](std::uint32_t v) {
      return std::array<std::uint8_t, 4>{std::uint8_t(v), std::uint8_t(v >> 8),
                                         std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
    };
    std::vector<std::uint8_t> h;
    auto put = [&](std::string_view tag, std::uint32_t v) {
      h.insert(h.end(), tag.begin(), tag.end());
      auto b = u32(v);
      h.insert(h.end(), b.begin(), b.end());
    };
    put("RIFF", length(36));
    h.insert(h.end(), {'W', 'A', 'V', 'E'});
    put("fmt ", 16);
    auto fmt = [&](std::uint32_t v, int n) {
      for (int i = 0; i < n; ++i) h.push_back(std::uint8_t(v >> (8 * i)));
    };
    fmt(1, 2);  // PCM
    fmt(2, 2);  // channels
    fmt(std::uint32_t(sample_rate), 4);
    fmt(std::uint32_t(sample_rate) * 4, 4);  // bytes per second
    fmt(4, 2);                               // bytes per frame
    fmt(16, 2);                              // bits per sample
    put("data", length(0));
    impl_->file.Write(h);
    return;
  }
  errno = 0;
  impl_->sf = sf_open_fd(impl_->file.fd(), SFM_WRITE, &info, SF_FALSE);
  if (!impl_->sf) impl_->Fail(errno);
}

AudioFile::~AudioFile() {
  if (impl_ && impl_->sf) sf_close(impl_->sf);
}

void AudioFile::Write(std::span<const std::int16_t> interleaved) {
  if (interleaved.empty()) return;
  if (!impl_->sf) {
    auto& b = impl_->bytes;
    b.resize(interleaved.size() * 2);
    for (std::size_t i = 0; i < interleaved.size(); ++i) {
      auto v = std::uint16_t(interleaved[i]);
      b[2 * i] = std::uint8_t(v);
      b[2 * i + 1] = std::uint8_t(v >> 8);
    }
    impl_->file.Write(b);
    return;
  }
  sf_count_t frames = sf_count_t(interleaved.size() / 2);
  errno = 0;
  if (sf_writef_short(impl_->sf, interleaved.data(), frames) != frames) impl_->Fail(errno);
}

void AudioFile::Commit() {
  if (impl_->sf) {
    errno = 0;
    int rc = sf_close(impl_->sf);
    int err = errno;
    impl_->sf = nullptr;
    if (rc != 0) {
      if (err != 0) impl_->file.Fail(err);
      throw OutputError("cannot write " + impl_->file.name() + ": " + sf_error_number(rc));
    }
  }
  impl_->file.Commit();
}

void PrepareProcess() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one.
    int got = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (got >= 0 && got != fd) {
      dup2(got, fd);
      close(got);
    }
  }
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
}

int PrintStandardOutput(const char* program, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0)
    return 0;
  int err = errno;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
               err ? std::strerror(err) : "write error");
  std::clearerr(stdout);
  return 1;
}

namespace {
std::atomic<int> g_stdout_error{0};
}  // namespace

void WriteStream(std::FILE* stream, std::string_view text) {
  errno = 0;
  bool ok = std::fwrite(text.data(), 1, text.size(), stream) == text.size();
  ok = std::fflush(stream) == 0 && ok;
  if (!ok && stream == stdout) {
    int expected = 0;
    g_stdout_error.compare_exchange_strong(expected, errno ? errno : EIO);
  }
}

int FinishStandardOutput(const char* program, int code) {
  errno = 0;
  bool failed = std::fflush(stdout) != 0 || std::ferror(stdout) || g_stdout_error.load() != 0;
  if (!failed) return code;
  int err = g_stdout_error.load() ? g_stdout_error.load() : errno;
  std::fprintf(stderr, "%s: cannot write standard output: %s\n", program,
               err ? std::strerror(err) : "write error");
  return code != 0 ? code : 1;
}

}  // namespace app
