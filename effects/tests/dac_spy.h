// Test helper: records the colours the program sends to the DAC (write
// index 3C8h, data 3C9h) as bytes, before the DAC drops their top two bits,
// and passes every access on to the VGA.
#pragma once

#include <array>
#include <cstdint>
#include <map>

#include "platform/machine.h"
#include "platform/vga.h"

namespace effects {

class DacSpy : public platform::Device {
 public:
  explicit DacSpy(platform::Machine& machine) : vga_(machine.vga()) {
    machine.Attach(0x3C8, 2, this);
  }
  std::uint8_t In8(std::uint16_t port) override { return vga_.In8(port); }
  void Out8(std::uint16_t port, std::uint8_t value) override {
    if (port == 0x3C8) {
      index_ = value;
      component_ = 0;
    } else {
      sent_[index_][component_] = value;
      if (++component_ == 3) component_ = 0, ++index_;
    }
    vga_.Out8(port, value);
  }

  // Entry -> (red, green, blue) as last sent; entries never written are absent.
  const std::map<int, std::array<int, 3>>& sent() const { return sent_; }

 private:
  platform::Vga& vga_;
  std::map<int, std::array<int, 3>> sent_;
  std::uint8_t index_ = 0;
  int component_ = 0;
};

}  // namespace effects
