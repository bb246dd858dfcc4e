// Pictures written on every core: screenshots and frame sequences are
// scaled, encoded as PNG and written on a pool of threads, in any order,
// each under the name it was given when it was queued.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/io/output.h"
#include "platform/frame.h"

namespace app {

// The processors this process may run on (its affinity, as taskset sets
// it), at least 1.
unsigned UsableCores();

// The PNG of `frame` at `size`. Throws std::runtime_error.
std::vector<std::uint8_t> FramePng(const platform::Frame& frame, PictureSize size);

class PngPool {
 public:
  // `threads` 0: one per usable core; fewer where the system lets fewer
  // start, an OutputError where none does.
  explicit PngPool(unsigned threads = 0);
  // Waits for the pictures queued (errors are dropped: call Wait first).
  ~PngPool();
  PngPool(const PngPool&) = delete;
  PngPool& operator=(const PngPool&) = delete;

  // Queues `frame` to be written as a PNG to each of `paths` (encoded
  // once); waits while the pool has as many pictures queued as it has
  // threads. Throws the error of a picture written so far (of the one
  // queued first, when several failed).
  void Write(std::vector<std::filesystem::path> paths, const platform::Frame& frame,
             PictureSize size);
  // Waits until every queued picture is written; throws the error of the
  // picture queued first among those that failed (it stays: a later call
  // throws it again).
  void Wait();

 private:
  struct Job {
    std::vector<std::filesystem::path> paths;
    platform::Frame frame;
    PictureSize size;
    std::uint64_t seq = 0;  // the order it was queued in
  };
  void Run();
  void ThrowError();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::size_t busy_ = 0, limit_ = 1;
  bool closing_ = false;
  std::optional<std::string> error_;
  std::uint64_t error_seq_ = 0, next_seq_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace app
