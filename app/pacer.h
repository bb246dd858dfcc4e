// Real-time pacing on the host's clock: virtual time may not run ahead of
// it; the machine sleeps where it would.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/machine.h"

namespace app {

class HostClockPacer : public platform::Pacer {
 public:
  // Virtual time `origin` corresponds to the host's time now.
  void Start(platform::Clocks origin);
  void Pace(platform::Clocks now) override;

 private:
  bool started_ = false;
  platform::Clocks origin_ = 0;
  std::chrono::steady_clock::time_point host_origin_;
};

}  // namespace app
