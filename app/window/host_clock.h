// The picture's clock without sound (or before the sound device's clock is
// known): the host clock from the start point, held while paused.
#pragma once

#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace app::window {

class HostClock {
 public:
  void Restart(platform::Clocks t, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    at_ = t;
    since_ = now;
  }
  void SetPaused(bool paused, std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (paused == paused_) return;
    if (paused) at_ = AtLocked(now);
    since_ = now;
    paused_ = paused;
  }
  platform::Clocks At(std::int64_t now) {
    std::lock_guard<std::mutex> lock(mutex_);
    return AtLocked(now);
  }
  std::int64_t HostTimeOf(platform::Clocks t) {
    std::lock_guard<std::mutex> lock(mutex_);
    return since_ + std::int64_t(platform::ToSeconds(t - at_) * 1e9);
  }

 private:
  platform::Clocks AtLocked(std::int64_t now) const {
    if (paused_) return at_;
    return at_ + platform::FromSeconds(double(now - since_) / 1e9);
  }
  std::mutex mutex_;
  platform::Clocks at_ = 0;
  std::int64_t since_ = 0;
  bool paused_ = false;
};

}  // namespace app::window
