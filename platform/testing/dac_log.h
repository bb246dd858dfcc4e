// Test helper: a log of the colours sent to the DAC.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "platform/machine.h"
#include "platform/vga.h"

namespace platform::testing {

// Every complete DAC entry write (index 3C8h, then three bytes to 3C9h) in
// order, as sent; passes every access on to the VGA.
class DacLog : public platform::Device {
 public:
  struct Write {
    int index, red, green, blue;
    friend bool operator==(const Write&, const Write&) = default;
  };
  explicit DacLog(platform::Machine& machine) : vga_(machine.vga()) {
    machine.Attach(platform::kDacWriteIndex, 2, this);
  }
  std::uint8_t In8(std::uint16_t port) override { return vga_.In8(port); }
  void Out8(std::uint16_t port, std::uint8_t value) override {
    if (port == platform::kDacWriteIndex) {
      index_ = value;
      component_ = 0;
    } else {
      rgb_[component_] = value;
      if (++component_ == 3) {
        writes.push_back({index_, rgb_[0], rgb_[1], rgb_[2]});
        component_ = 0;
        index_ = (index_ + 1) & 0xFF;
      }
    }
    vga_.Out8(port, value);
  }
  std::vector<Write> writes;

  // Entry -> (red, green, blue) as last sent; entries never written are absent.
  std::map<int, std::array<int, 3>> Sent() const {
    std::map<int, std::array<int, 3>> last;
    for (const Write& w : writes) last[w.index] = {w.red, w.green, w.blue};
    return last;
  }

 private:
  platform::Vga& vga_;
  int index_ = 0, component_ = 0;
  int rgb_[3] = {};
};

}  // namespace platform::testing
