#include "app/io/png_pool.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace app {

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
      WritePng(job.path, image, repeated);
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
