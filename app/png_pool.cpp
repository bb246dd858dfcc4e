#include "app/png_pool.h"

#include <png.h>
#include <sched.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace app {
namespace {

void PngAppend(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

}  // namespace

std::vector<std::uint8_t> EncodePng(const Image& image, bool repeated_rows) {
  std::vector<std::uint8_t> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    throw std::runtime_error("PNG encoder failed");
  }
  png_set_write_fn(png, &out, &PngAppend, &PngFlush);
  png_set_IHDR(png, info, std::uint32_t(image.width), std::uint32_t(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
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
  std::vector<png_byte> row(std::size_t(image.width) * 3);
  for (int y = 0; y < image.height; ++y) {
    const std::uint32_t* src = &image.rgb[std::size_t(y) * image.width];
    if (repeated_rows && y > 0) {
      // A row of one colour compresses as well either way, and the filter
      // bytes left alone keep runs of such rows one long match.
      bool same = std::equal(src, src + image.width, src - image.width);
      bool flat = std::all_of(src, src + image.width, [&](std::uint32_t c) { return c == src[0]; });
      png_set_filter(png, 0, same && !flat ? PNG_FILTER_UP : PNG_FILTER_NONE);
    }
    for (int x = 0; x < image.width; ++x) {
      row[3 * x] = png_byte(src[x] >> 16);
      row[3 * x + 1] = png_byte(src[x] >> 8);
      row[3 * x + 2] = png_byte(src[x]);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

unsigned UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return unsigned(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

PngPool::PngPool(unsigned threads) {
  if (threads == 0) threads = UsableCores();
  limit_ = threads;
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
}

PngPool::~PngPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void PngPool::ThrowError() {
  std::string what = *error_;
  error_.reset();
  throw std::runtime_error(what);
}

void PngPool::Write(const std::filesystem::path& path, const platform::Frame& frame,
                    PictureSize size) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] { return error_ || queue_.size() < limit_; });
  if (error_) ThrowError();
  queue_.push_back({path, frame, size});
  wake_.notify_all();
}

void PngPool::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  if (error_) ThrowError();
}

void PngPool::Run() {
  Image image;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [&] { return closing_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      ++busy_;
    }
    wake_.notify_all();
    std::optional<std::string> error;
    try {
      if (job.size.native) {
        image = NativeFrame(job.frame);
      } else {
        ScaleFrame(job.frame, job.size.width, job.size.height, image);
      }
      bool repeated = !job.size.native && image.height >= 2 * job.frame.height;
      std::vector<std::uint8_t> bytes = EncodePng(image, repeated);
      OutputFile file(job.path);
      FILE* fp = std::fopen(file.temp().c_str(), "wb");
      if (!fp) throw std::runtime_error(std::strerror(errno));
      bool ok = std::fwrite(bytes.data(), 1, bytes.size(), fp) == bytes.size();
      int err = ok ? 0 : errno;
      if (std::fclose(fp) != 0 && ok) ok = false, err = errno;
      if (!ok) throw std::runtime_error(std::strerror(err));
      file.Commit();
    } catch (const std::exception& e) {
      std::string what = e.what();
      std::string prefix = "cannot write ";
      error = what.rfind(prefix, 0) == 0 ? what : prefix + job.path.string() + ": " + what;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    if (error && !error_) error_ = error;
    wake_.notify_all();
  }
}

}  // namespace app
