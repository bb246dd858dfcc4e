// The video BIOS (int 10h) and the BIOS data it keeps at 0040:0049..0089.
#include "platform/machine.h"
#include "platform/vga.h"

namespace platform {

void Machine::Int10(Regs& r) {
  switch (r.ah()) {
    case 0x00: {  // set video mode; bit 7 of AL keeps video memory
      std::uint8_t mode = r.al() & 0x7F;
      if (mode != 0x03 && mode != 0x13) mode = 0x03;
      vga_->SetStandardMode(mode, (r.al() & 0x80) != 0);
      ram_[kBiosDataLinear + 0x49] = mode;
      ram_[kBiosDataLinear + 0x4A] = mode == 0x13 ? 40 : 80;
      ram_[kBiosDataLinear + 0x4B] = 0;
      ram_[kBiosDataLinear + 0x50] = 0;  // cursor of page 0
      ram_[kBiosDataLinear + 0x51] = 0;
      ram_[kBiosDataLinear + 0x84] = 24;
      ram_[kBiosDataLinear + 0x85] = mode == 0x13 ? 8 : 16;
      break;
    }
    case 0x0F:  // get video mode: AL mode, AH columns, BH page
      r.ax = std::uint16_t((ram_[kBiosDataLinear + 0x4A] << 8) | ram_[kBiosDataLinear + 0x49]);
      r.bx = std::uint16_t(r.bx & 0x00FF);
      break;
    case 0x11:
      if (r.al() == 0x12) {  // load the 8x8 character set: 50 rows
        vga_->Load8x8Font();
        ram_[kBiosDataLinear + 0x84] = 49;
        ram_[kBiosDataLinear + 0x85] = 8;
      }
      break;
    case 0x0E: {  // teletype output
      std::uint8_t ch = r.al();
      std::uint8_t& col = ram_[kBiosDataLinear + 0x50];
      std::uint8_t& row = ram_[kBiosDataLinear + 0x51];
      std::uint8_t rows = std::uint8_t(ram_[kBiosDataLinear + 0x84] + 1);
      if (ch == '\r') {
        col = 0;
      } else if (ch == '\n') {
        ++row;
      } else if (ch == 8) {
        if (col) --col;
      } else if (vga_->bios_mode() == 0x03) {
        std::uint32_t at = 0xB8000 + 2u * (row * 80u + col);
        MemWrite8(at, ch);
        MemWrite8(at + 1, 0x07);
        if (++col == 80) col = 0, ++row;
      }
      if (row >= rows) {  // scroll up one line
        row = std::uint8_t(rows - 1);
        if (vga_->bios_mode() == 0x03) {
          for (std::uint32_t i = 0; i < 2u * 80u * (rows - 1u); ++i) {
            MemWrite8(0xB8000 + i, MemRead8(0xB8000 + 160 + i));
          }
          for (std::uint32_t i = 0; i < 80; ++i) {
            MemWrite8(0xB8000 + 160u * (rows - 1u) + 2 * i, ' ');
            MemWrite8(0xB8000 + 160u * (rows - 1u) + 2 * i + 1, 0x07);
          }
        }
      }
      break;
    }
    case 0x1A:  // display combination: VGA with colour display
      if (r.al() == 0x00) {
        r.ax = 0x001A;
        r.bx = 0x0008;
      }
      break;
    default:
      break;
  }
}

}  // namespace platform
