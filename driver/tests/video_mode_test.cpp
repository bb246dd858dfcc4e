#include "driver/video_mode.h"

#include <gtest/gtest.h>

#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"

namespace driver {
namespace {

class VideoMode : public ::platform::testing::MachineFixture<> {
 protected:
};

TEST_F(VideoMode, GetModeReportsRowsFromFortyFourUp) {
  struct Case {
    std::uint8_t rows_minus_one;
    std::uint16_t mode;
  } cases[] = {{24, 0x0003}, {42, 0x0003}, {43, 0x2B03}, {49, 0x3103}};
  for (const Case& c : cases) {
    platform::Poke8(platform::kBiosDataLinear + platform::kBiosTextRows, c.rows_minus_one);
    EXPECT_EQ(GetMode(), c.mode) << int(c.rows_minus_one);
  }
}

TEST_F(VideoMode, SetModeSwitchesBetweenTextAndGraphics) {
  struct Case {
    std::uint16_t mode;
    std::uint8_t bios_mode, rows_minus_one;
  } cases[] = {{0x3103, 0x03, 49}, {0x0013, 0x13, 24}, {0x0003, 0x03, 24}, {0x3103, 0x03, 49}};
  for (const Case& c : cases) {
    SetMode(c.mode);
    EXPECT_EQ(machine_.vga().bios_mode(), c.bios_mode) << std::hex << c.mode;
    EXPECT_EQ(platform::BiosData8(platform::kBiosTextRows), c.rows_minus_one) << std::hex << c.mode;
    EXPECT_EQ(GetMode(), c.mode);
  }
}

}  // namespace
}  // namespace driver
