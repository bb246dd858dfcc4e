// The window's --capture pictures: what the window shows at given virtual
// times, read back from the screen and written as PNG; and F12's
// screenshots, on threads of their own.
#pragma once

#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include "app/io/output.h"
#include "app/io/picture.h"
#include "app/run/options.h"
#include "platform/clock.h"
#include "platform/frame.h"

namespace app::window {

class Captures {
 public:
  explicit Captures(std::vector<Screenshot> shots);
  // Whether the picture shown at `at` is the next capture's.
  bool Due(platform::Clocks at) const;
  // Writes the next capture: `shot`, the picture shown at `at`.
  void Write(Image& shot, platform::Clocks at);
  // At the end: the captures not taken are named; whether all were written.
  bool Finish();

 private:
  std::vector<Screenshot> shots_;  // by time
  std::size_t next_ = 0;
  bool failed_ = false;
};

// F12's screenshot of `frame`, shown at `at`: as the offline pictures are
// (--size, --native), or with the crt scaling the monitor's look at that
// size (1600x1200 for --native); named by its time in --capture-dir or the
// current folder, never over an earlier one; written on the thread returned.
// With the inspector's `panel` (its pixels), the panel is on the picture as
// the window places it (the picture then 1600x1200 for --native).
std::thread WriteScreenshot(const Options& o, const platform::Frame& frame, platform::Clocks at,
                            ScaleMode mode, const std::vector<std::uint32_t>* panel = nullptr);

}  // namespace app::window
