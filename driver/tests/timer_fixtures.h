// Test helpers for the driver: the DAC log, and a stand-in for the music
// player's timer chain.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/testing/dac_log.h"
#include "platform/vga.h"

namespace driver::testing {

using platform::testing::DacLog;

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
// Test names for suites run at both rates.
inline std::string RateName(const ::testing::TestParamInfo<TimerRate>& info) {
  return info.param == TimerRate::kBios ? "Bios" : "Player";
}

// Sets the rate and lets a few BIOS ticks pass, so that the clock has seen
// whole ticks of the new length.
inline void StartTimer(TimerRate rate) {
  if (rate == TimerRate::kPlayer) RunTimerLikeThePlayer();
  platform::Spin(platform::FromSeconds(0.2));
}

}  // namespace driver::testing
