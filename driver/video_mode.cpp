#include "driver/video_mode.h"

#include "platform/pc.h"
#include "platform/program_data.h"

namespace driver {

std::uint16_t StartupMode = 0x0003;
const platform::ProgramData kStartupModeData{StartupMode};

namespace {

void BiosSetMode(std::uint8_t mode) {
  platform::Regs r;
  r.ax = mode;  // AH = 00h set video mode, AL = mode
  platform::Int10(r);
}

}  // namespace

void SetMode(std::uint16_t mode) {
  if ((mode >> 8) == 0) {
    BiosSetMode(std::uint8_t(mode));
    return;
  }
  BiosSetMode(0x03);  // 80x25 colour text
  platform::Regs r;
  r.ax = 0x1112;  // character generator: load the ROM 8x8 set
  r.bx = 0x0000;  // BL = block 0
  platform::Int10(r);
}

std::uint16_t GetMode() {
  platform::Regs r;
  r.ax = 0x0F00;  // AH = 0Fh get video mode: AL = mode
  platform::Int10(r);
  std::uint8_t rows_minus_one = platform::BiosData8(platform::kBiosTextRows);
  std::uint8_t high = rows_minus_one >= 43 ? rows_minus_one : 0;
  return std::uint16_t((high << 8) | r.al());
}

}  // namespace driver
