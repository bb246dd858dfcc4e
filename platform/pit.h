// 8254 programmable interval timer, channel 0 (ports 40h and 43h), wired to
// IRQ 0. Channel 0 runs in mode 3 (square wave) as the BIOS and the music
// player program it: the output rises, and IRQ 0 is raised, once every
// reload clocks (a reload of 0 means 65,536).
#pragma once

#include <cstdint>

#include "platform/board_link.h"
#include "platform/device.h"

namespace platform {

class Board;

class Pit : public Device {
 public:
  explicit Pit(Board& board);

  std::uint8_t In8(std::uint16_t port) override;
  void Out8(std::uint16_t port, std::uint8_t value) override;
  Clocks NextEvent() const override { return next_irq_; }
  void RunEvent(Clocks now) override;

  std::uint32_t period() const { return reload_ == 0 ? 65536u : reload_; }  // clocks per IRQ 0
  std::uint16_t reload() const { return reload_; }
  std::uint8_t mode() const { return mode_; }
  // The count as a read of port 40h would find it at `now`.
  std::uint16_t CountAt(Clocks now) const;

 private:
  void Start(Clocks now);

  BoardLink board_;
  std::uint16_t reload_ = 0;  // 0 = 65,536
  std::uint8_t mode_ = 3;
  std::uint8_t access_ = 3;       // 1 low byte, 2 high byte, 3 low then high
  bool write_high_next_ = false;  // low-then-high write in progress
  bool read_high_next_ = false;
  bool latched_ = false;
  std::uint16_t latch_ = 0;
  std::uint8_t pending_low_ = 0;
  Clocks started_ = 0;  // time the current count began
  Clocks next_irq_ = kNever;
};

}  // namespace platform
