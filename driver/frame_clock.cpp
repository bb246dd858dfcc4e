#include "driver/frame_clock.h"

namespace driver {

std::uint32_t MarkTicks = 0;
std::uint32_t MarkCount = 0;

// The position within the current BIOS tick comes from the machine's timer
// hardware as clocks since the tick (see platform::ReadTickTiming): the
// channel-0 count alone tells only the position within one timer period,
// which while the music runs at 1 kHz is a millisecond, not the 55 ms tick.
// Whole ticks are counted at their real length, so the clock reads real
// seconds at any timer rate. Both readings are taken with interrupts off so
// that a tick cannot fall between them.
void MarkTime() {
  platform::DisableInterrupts();
  MarkCount = platform::ReadTickTiming().clocks_into_tick;
  MarkTicks = platform::BiosData32(platform::kBiosTickCount);
  platform::EnableInterrupts();
}

double ElapsedSeconds() {
  platform::DisableInterrupts();
  platform::TickTiming timing = platform::ReadTickTiming();
  std::uint32_t now = platform::BiosData32(platform::kBiosTickCount);
  platform::EnableInterrupts();
  std::int32_t whole = std::int32_t(now - MarkTicks);
  if (std::int32_t(MarkTicks) > std::int32_t(now)) {
    whole = std::int32_t(platform::kTicksPerDay - MarkTicks + now);  // passed midnight
  }
  std::int32_t clocks = std::int32_t(std::int64_t(whole) * timing.clocks_per_tick +
                                     std::int64_t(timing.clocks_into_tick) - MarkCount);
  return double(clocks) / platform::kPitHz;
}

void WaitSeconds(double seconds) {
  MarkTime();
  // The loop below would poll the clock for `seconds`; the processor's time
  // until just before the end is spent in one step.
  platform::Clocks idle = platform::FromSeconds(seconds) - 16;
  if (idle > 0) platform::Spin(idle);
  while (ElapsedSeconds() <= seconds) {
  }
}

}  // namespace driver
