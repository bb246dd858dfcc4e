// The system BIOS's part: the interrupt vector table and the BIOS data area
// at power-on, and the clock handler on vector 8 (int 8) that counts the
// BIOS ticks at 0040:006C.
#pragma once

#include <cstdint>

#include "platform/board_link.h"
#include "platform/clock.h"
#include "platform/pc.h"

namespace platform {

class Board;

inline constexpr FarPtr kBiosTimerAddress{0xFEA5, 0xF000};  // the BIOS's int 8 entry point
inline constexpr FarPtr kBiosIretAddress{0xFF53, 0xF000};   // a bare iret

class Bios {
 public:
  explicit Bios(Board& board) : board_(board) {}

  // Every vector at the bare iret, vector 8 at the clock handler; the tick
  // count at the time of day, in seconds after midnight.
  void PowerOn(double time_of_day_seconds);

  // The clock handler (int 8): counts the tick, wraps the count at midnight
  // (setting the rollover flag at 0040:0070), acknowledges the interrupt.
  void ClockTick();

  // See pc.h: the clocks since the last tick, the length of the last one.
  TickTiming ReadTickTiming();

 private:
  BoardLink board_;
  Clocks last_tick_at_ = 0, tick_length_ = 65536;
};

}  // namespace platform
