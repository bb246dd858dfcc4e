// 8259A programmable interrupt controller, ports 20h (command: end of
// interrupt) and 21h (interrupt mask register). Only IRQ 0, the interval
// timer's line, is wired.
#pragma once

#include <cstdint>

#include "platform/device.h"

namespace platform {

class Pic : public Device {
 public:
  std::uint8_t In8(std::uint16_t port) override { return port == 0x21 ? imr_ : 0; }
  void Out8(std::uint16_t port, std::uint8_t value) override;

  // The timer's output edge: IRQ 0 requested (IRR bit 0).
  void Raise() { irq0_requested_ = true; }
  bool requested() const { return irq0_requested_; }
  // The processor acknowledges the interrupt: true, and IRQ 0 in service
  // (ISR bit 0), when it is requested, not masked and not already in service.
  bool Acknowledge();

 private:
  std::uint8_t imr_ = 0;  // IMR: bit n masks IRQ n
  bool irq0_requested_ = false;
  bool irq0_in_service_ = false;
};

}  // namespace platform
