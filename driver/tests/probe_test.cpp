#include "driver/probe.h"

#include <gtest/gtest.h>

#include "driver/video_mode.h"
#include "platform/machine.h"

namespace driver {
namespace {

TEST(ProbeDisplay, ReadsTheAdapterAndTheTextLayout) {
  struct Case {
    std::uint16_t mode;  // driver::SetMode word
    std::uint8_t bios_mode;
    std::uint16_t columns;
    std::uint8_t rows;
  } cases[] = {
      {0x0003, 0x03, 80, 25},  // the start-up text mode
      {0x3103, 0x03, 80, 50},  // 80x50 with the 8x8 font
      {0x0013, 0x13, 40, 25},  // 320x200: the BIOS counts 40 text columns
  };
  for (const Case& c : cases) {
    platform::Machine machine;
    platform::MachineScope scope(machine);
    driver::SetMode(c.mode);
    Display = DisplayInfo{0, 0, 0, 0, 0};
    ProbeDisplay();
    EXPECT_EQ(Display.adapter, kAdapterVgaColour) << c.mode;
    EXPECT_EQ(Display.mode, c.bios_mode) << c.mode;
    EXPECT_EQ(Display.columns, c.columns) << c.mode;
    EXPECT_EQ(Display.rows, c.rows) << c.mode;
    EXPECT_EQ(Display.text_segment, 0xB800) << c.mode;
  }
}

}  // namespace
}  // namespace driver
