/*
 * Turns queued frames into PNG files on a fixed set of threads. Write puts a copy of the frame in
 * a bounded queue; a worker in Run takes it out under the mutex, encodes and writes it unlocked,
 * then reports under the mutex again. One condition variable serves callers waiting for room,
 * callers waiting for the end and idle workers, so each change of state wakes them all. Errors
 * stay in the pool until Write or Wait throws them.
 */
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
  // Run returns only once the queue is empty, so joining also finishes the pictures still queued.
  for (auto& t : threads_) t.join();
}

void PngPool::ThrowError() { throw std::runtime_error(*error_); }

std::vector<std::uint8_t> FramePng(const platform::Frame& frame, PictureSize size) {
  // A scaled picture repeats its rows.
  bool repeated = !size.native && size.height >= 2 * frame.height;
  if (!size.rgb) {
    IndexedImage indexed;
    // False is no failure: the picture then goes the way it would with size.rgb set.
    if (IndexedFrame(frame, size.width, size.height, size.native, indexed)) {
      return EncodePng(indexed, repeated);
    }
  }
  Image image = size.native ? NativeFrame(frame) : ScaleFrame(frame, size.width, size.height);
  return EncodePng(image, repeated);
}

void PngPool::Write(std::vector<std::filesystem::path> paths, const platform::Frame& frame,
                    PictureSize size) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An error ends the wait too. With 4 threads, up to 4 pictures are queued besides the 4 being
  // written.
  wake_.wait(lock, [&] { return error_ || queue_.size() < limit_; });
  if (error_) ThrowError();
  queue_.push_back({std::move(paths), frame, size, next_seq_++});
  wake_.notify_all();
}

void PngPool::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough: a job a worker has taken is counted in busy_ alone.
  wake_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
  if (error_) ThrowError();
}

void PngPool::Run() {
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
    // Needs at least one path; kept up to date so that an error names the file it happened on.
    const std::filesystem::path* at = &job.paths.front();
    try {
      std::vector<std::uint8_t> bytes = FramePng(job.frame, job.size);
      for (const auto& path : job.paths) {
        at = &path;
        OutputFile file(path);
        file.Write(bytes);
        file.Commit();
      }
    } catch (const std::bad_alloc&) {
      error = "cannot write " + ShowName(*at) + ": out of memory";
    } catch (const std::exception& e) {
      std::string what = e.what();
      std::string prefix = "cannot write ";
      error = what.rfind(prefix, 0) == 0 ? what : prefix + ShowName(*at) + ": " + what;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Under the same lock as the error below, so Wait cannot see the pool idle and miss the error.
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
