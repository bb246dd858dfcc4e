#include "app/io/png_pool.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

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
  // Under a limit on threads (ulimit -u, a container's): as many as start.
  std::string failed;
  try {
    for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Run(); });
  } catch (const std::system_error& e) {
    failed = std::strerror(e.code().value());
  }
  if (threads_.empty()) throw OutputError("cannot start a thread for the pictures: " + failed);
  limit_ = threads_.size();
}

PngPool::~PngPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closing_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void PngPool::ThrowError() { throw std::runtime_error(*error_); }

void PngPool::Write(const std::filesystem::path& path, const platform::Frame& frame,
                    PictureSize size) {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [&] { return error_ || queue_.size() < limit_; });
  if (error_) ThrowError();
  queue_.push_back({path, frame, size, next_seq_++});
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
    } catch (const std::bad_alloc&) {
      error = "cannot write " + ShowName(job.path) + ": out of memory";
    } catch (const std::exception& e) {
      std::string what = e.what();
      std::string prefix = "cannot write ";
      error = what.rfind(prefix, 0) == 0 ? what : prefix + ShowName(job.path) + ": " + what;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    // The error of the picture queued first, whichever failed first.
    if (error && (!error_ || job.seq < error_seq_)) {
      error_ = error;
      error_seq_ = job.seq;
    }
    wake_.notify_all();
  }
}

}  // namespace app
