// Test helpers for the driver: a log of the colours sent to the DAC, and a
// stand-in for the music player's timer chain.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/machine.h"
#include "platform/vga.h"

namespace driver::testing {

// Every complete DAC entry write (index 3C8h, then three bytes to 3C9h) in
// order, as sent; passes every access on to the VGA.
class DacLog : public platform::Device {
 public:
  struct Write {
    int index, red, green, blue;
    friend bool operator==(const Write&, const Write&) = default;
  };
  explicit DacLog(platform::Machine& machine) : vga_(machine.vga()) {
    machine.Attach(0x3C8, 2, this);
  }
  std::uint8_t In8(std::uint16_t port) override { return vga_.In8(port); }
  void Out8(std::uint16_t port, std::uint8_t value) override {
    if (port == 0x3C8) {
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

 private:
  platform::Vga& vga_;
  int index_ = 0, component_ = 0;
  int rgb_[3] = {};
};

// The timer as the music player runs it: channel 0 at reload 1193 (about
// 1000.15 interrupts a second) and a vector-8 handler that acknowledges the
// interrupt and passes every 55th one on to the BIOS clock handler.
inline platform::FarPtr g_bios_vector;
inline int g_chain_countdown = 55;
inline void PlayerLikeHandler() {
  platform::Out8(0x20, 0x20);
  if (--g_chain_countdown == 0) {
    g_chain_countdown = 55;
    platform::CallAsInterrupt(g_bios_vector);
  }
}
inline void RunTimerLikeThePlayer() {
  g_bios_vector = platform::DosGetVector(8);
  g_chain_countdown = 55;
  platform::DosSetVector(8, platform::CodeAddress(&PlayerLikeHandler));
  platform::Out8(0x43, 0x36);
  platform::Out8(0x40, 0xA9);  // 1193
  platform::Out8(0x40, 0x04);
}

enum class TimerRate { kBios, kPlayer };
inline const char* Name(TimerRate r) { return r == TimerRate::kBios ? "BIOS rate" : "1 kHz"; }

// Sets the rate and lets a few BIOS ticks pass, so that the clock has seen
// whole ticks of the new length.
inline void StartTimer(TimerRate rate) {
  if (rate == TimerRate::kPlayer) RunTimerLikeThePlayer();
  platform::Spin(platform::FromSeconds(0.2));
}

}  // namespace driver::testing
