#include "app/pacer.h"

#include <thread>

namespace app {

void HostClockPacer::Start(platform::Clocks origin) {
  origin_ = origin;
  host_origin_ = std::chrono::steady_clock::now();
  started_ = true;
}

void HostClockPacer::Pace(platform::Clocks now) {
  if (!started_) return;
  auto due = host_origin_ + std::chrono::nanoseconds(
                                std::int64_t(platform::ToSeconds(now - origin_) * 1e9));
  // Short leads are not worth a sleep; the next pacing point comes within a
  // millisecond while the timer runs at 1 kHz.
  if (due - std::chrono::steady_clock::now() > std::chrono::milliseconds(2)) {
    std::this_thread::sleep_until(due);
  }
}

}  // namespace app
