#include "platform/pic.h"

namespace platform {

void Pic::Out8(std::uint16_t port, std::uint8_t value) {
  if (port == 0x20) {
    // OCW2 with bits 7-5 001: non-specific end of interrupt.
    if ((value & 0xE0) == 0x20) irq0_in_service_ = false;
  } else {
    imr_ = value;  // OCW1
  }
}

bool Pic::Acknowledge() {
  if (!irq0_requested_ || irq0_in_service_ || (imr_ & 1)) return false;
  irq0_requested_ = false;
  irq0_in_service_ = true;
  return true;
}

}  // namespace platform
