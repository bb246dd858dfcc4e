#include "platform/gf1.h"

#include "platform/machine.h"

namespace platform {

Gf1::Gf1(Machine& machine, std::uint16_t base_port) : machine_(machine), base_(base_port) {}

std::uint8_t Gf1::In8(std::uint16_t) { return 0xFF; }
void Gf1::Out8(std::uint16_t, std::uint8_t) {}

void Gf1::RenderUntil(Clocks t, std::vector<std::int16_t>& out) {
  if (t <= rendered_until_) return;
  std::int64_t from = RationalPeriods(rendered_until_, kSampleRate * kPitRateDen, kPitRateNum);
  std::int64_t to = RationalPeriods(t, kSampleRate * kPitRateDen, kPitRateNum);
  out.insert(out.end(), std::size_t(2 * (to - from)), 0);
  rendered_until_ = t;
}

}  // namespace platform
