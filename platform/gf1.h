// The sound card: a GF1 at its base port.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/device.h"

namespace platform {

class Machine;

class Gf1 : public Device {
 public:
  Gf1(Machine& machine, std::uint16_t base_port);
  std::uint8_t In8(std::uint16_t port) override;
  void Out8(std::uint16_t port, std::uint8_t value) override;

  static constexpr int kSampleRate = 48000;
  // Renders the card's output up to virtual time `t`; appends interleaved
  // stereo 16-bit frames (left, right) to `out`.
  void RenderUntil(Clocks t, std::vector<std::int16_t>& out);

 private:
  Machine& machine_;
  std::uint16_t base_;
  Clocks rendered_until_ = 0;
};

}  // namespace platform
