#include "platform/pit.h"

#include "platform/board.h"

namespace platform {

// Control word (port 43h): bits 7-6 channel (3 = read-back), bits 5-4
// access (0 = latch count, 1 low byte, 2 high byte, 3 low then high),
// bits 3-1 mode, bit 0 BCD. Only channel 0 is modelled.

Pit::Pit(Board& board) : board_(board) {}

void Pit::Start(Clocks now) {
  // Counting starts on the clock after the count is written; the output
  // rises at the end of every full period.
  started_ = now + 1;
  next_irq_ = started_ + period();
  board_->Reschedule();
}

void Pit::RunEvent(Clocks now) {
  next_irq_ = now + period();
  board_->RaiseIrq0();
}

std::uint16_t Pit::CountAt(Clocks now) const {
  std::uint32_t n = period();
  Clocks elapsed = now - started_;
  if (elapsed < 0) return reload_;
  auto phase = std::uint32_t(elapsed % n);
  std::uint32_t count;
  if (mode_ == 3) {
    // Square wave: the counter runs down by two each clock, through the
    // high half of the period and again through the low half.
    std::uint32_t high = (n + 1) / 2;
    std::uint32_t in_half = phase < high ? phase : phase - high;
    count = (n & ~1u) - 2 * in_half;
  } else {
    count = n - phase;
  }
  return std::uint16_t(count);
}

std::uint8_t Pit::In8(std::uint16_t port) {
  if (port != 0x40) return 0xFF;
  std::uint16_t v = latched_ ? latch_ : CountAt(board_->Now());
  std::uint8_t out;
  if (access_ == 1) {
    out = std::uint8_t(v);
    latched_ = false;
  } else if (access_ == 2) {
    out = std::uint8_t(v >> 8);
    latched_ = false;
  } else if (!read_high_next_) {
    out = std::uint8_t(v);
    read_high_next_ = true;
  } else {
    out = std::uint8_t(v >> 8);
    read_high_next_ = false;
    latched_ = false;
  }
  return out;
}

void Pit::Out8(std::uint16_t port, std::uint8_t value) {
  Clocks now = board_->Now();
  if (port == 0x43) {
    if ((value >> 6) != 0) return;  // channels 1 and 2 are not wired here
    std::uint8_t access = (value >> 4) & 3;
    if (access == 0) {
      if (!latched_) {
        latch_ = CountAt(now);
        latched_ = true;
        read_high_next_ = false;
      }
      return;
    }
    access_ = access;
    mode_ = (value >> 1) & 7;
    if (mode_ > 5) mode_ &= 3;
    write_high_next_ = false;
    read_high_next_ = false;
    latched_ = false;
    next_irq_ = kNever;  // a control word stops the count until a new one is written
    board_->Reschedule();
    return;
  }
  if (port != 0x40) return;
  if (access_ == 1) {
    reload_ = value;
  } else if (access_ == 2) {
    reload_ = std::uint16_t(value << 8);
  } else if (!write_high_next_) {
    pending_low_ = value;
    write_high_next_ = true;
    return;
  } else {
    reload_ = std::uint16_t(pending_low_ | (value << 8));
    write_high_next_ = false;
  }
  Start(now);
}

}  // namespace platform
