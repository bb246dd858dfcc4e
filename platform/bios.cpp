#include "platform/bios.h"

#include <algorithm>
#include <cstring>

#include "platform/board.h"

namespace platform {
namespace {

constexpr std::uint32_t kMidnightFlag = 0x70;  // 0040:0070, set when the count wraps

void ClockEntry() { CurrentBoard().bios().ClockTick(); }
void IretEntry() {}

}  // namespace

void Bios::PowerOn(double time_of_day_seconds) {
  board_->AddRomRoutine(kBiosTimerAddress, &ClockEntry);
  board_->AddRomRoutine(kBiosIretAddress, &IretEntry);
  for (int n = 0; n < 256; ++n) board_->SetVector(std::uint8_t(n), kBiosIretAddress);
  board_->SetVector(8, kBiosTimerAddress);
  double tod = std::clamp(time_of_day_seconds, 0.0, 86399.999);
  auto ticks = std::uint32_t(tod * double(kTicksPerDay) / 86400.0);
  std::memcpy(board_->ram() + kBiosDataLinear + kBiosTickCount, &ticks, 4);
  last_tick_at_ = 0;
  tick_length_ = 65536;
}

void Bios::ClockTick() {
  std::uint8_t* bda = board_->ram() + kBiosDataLinear;
  std::uint32_t ticks;
  std::memcpy(&ticks, bda + kBiosTickCount, 4);
  ++ticks;
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    bda[kMidnightFlag] = 1;
  }
  std::memcpy(bda + kBiosTickCount, &ticks, 4);
  tick_length_ = board_->Now() - last_tick_at_;
  last_tick_at_ = board_->Now();
  board_->PortOut8(0x20, 0x20);  // end of interrupt
}

TickTiming Bios::ReadTickTiming() {
  board_->Advance(3 * kIoCost);
  return TickTiming{std::uint32_t(board_->Now() - last_tick_at_), std::uint32_t(tick_length_)};
}

}  // namespace platform
