/*
 * Checks the register, card memory and volume helpers against an emulated card. A Card brings the
 * hardware out of reset at the given port, the test selects a voice before it uses voice
 * registers, and values are read back through the register number plus 80h.
 */
#include "music/card.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "music/song.h"
#include "platform/gf1.h"
#include "platform/machine.h"

namespace music {
namespace {

struct Card {
  // CardPort must be set before the first register write. Register 4Ch goes to 0 to reset the
  // card, then to 1 to release it, with a settling delay after each.
  explicit Card(std::uint16_t port = 0x220) : m(Config(port)), scope(m) {
    CardPort() = port;
    WriteReg8(0x4C, 0);
    SettleDelay();
    WriteReg8(0x4C, 1);
    SettleDelay();
    WriteReg8(0x0E, 0xD3);
    WriteReg8(0x4C, 3);
  }
  static platform::MachineConfig Config(std::uint16_t port) {
    platform::MachineConfig cfg;
    cfg.gus_port = port;
    return cfg;
  }
  platform::Machine m;
  platform::MachineScope scope;
};

TEST(Card, AddressesAndMemory) {
  for (std::uint16_t port : {0x220, 0x260}) {
    Card card(port);
    SelectVoice(9);
    for (std::uint32_t a : {0u, 0x7Fu, 0x80u, 1604u, 0x12345u, 0xFFFFFu}) {
      WriteAddress(0x04, 0x05, a);
      EXPECT_EQ(ReadAddress(0x84, 0x85), a) << port;
      PokeDram(a, std::uint8_t(a ^ 0x5A));
      EXPECT_EQ(card.m.gf1()->memory()[a], std::uint8_t(a ^ 0x5A)) << port;
    }
    WriteReg16(0x01, 1045);
    EXPECT_EQ(ReadReg16(0x81), 1045);
    WriteReg8(0x0C, 6);
    EXPECT_EQ(ReadReg8(0x8C), 6);
  }
}

TEST(Card, ChangeVolumeRampsOnlyAcrossHighBytes) {
  struct Case {
    std::uint16_t from, to;
    std::uint8_t control;               // 0Dh right after
    std::uint8_t ramp_start, ramp_end;  // 07h, 08h when ramping
  } cases[] = {
      {0xDF80, 0xDF10, 0x03, 0, 0},        // same high byte: set at once
      {0x4E20, 0xDF80, 0x00, 0x4E, 0xDF},  // up
      {0xDF80, 0x4E20, 0x40, 0x4E, 0xDF},  // down
  };
  for (const Case& c : cases) {
    Card card;
    SelectVoice(2);
    WriteReg8(0x06, 0x3F);
    WriteReg16(0x09, c.from);
    ChangeVolume(c.from, c.to);
    EXPECT_EQ(ReadReg8(0x8D), c.control) << std::hex << c.from << " " << c.to;
    if (c.control == 0x03) {
      EXPECT_EQ(ReadReg16(0x89), c.to & 0xFFF0);
      continue;
    }
    // 07h holds the lower bound in both directions, so up and down differ only in bit 40h of the
    // control.
    EXPECT_EQ(ReadReg8(0x87), c.ramp_start);
    EXPECT_EQ(ReadReg8(0x88), c.ramp_end);
    platform::Spin(platform::FromSeconds(0.0015));
    EXPECT_EQ(ReadReg8(0x8D) & 1, 1);  // done
    // The bounds hold only high bytes, so a ramp to DF80h ends at DF00h.
    EXPECT_EQ(ReadReg16(0x89), (c.to & 0xFF00));
  }
}

}  // namespace
}  // namespace music
