#include "driver/probe.h"

#include "platform/pc.h"
#include "platform/program_data.h"

namespace driver {

DisplayInfo Display;
const platform::ProgramData kDisplayData{Display};

namespace {

constexpr std::uint16_t kBiosColumns = 0x4A;  // 0040:004A, text columns (word)
constexpr std::uint8_t kMonoMode = 0x07;      // 80x25 monochrome text at B000h

}  // namespace

void ProbeDisplay() {
  DisplayInfo info;

  // Current mode: int 10h, AH = 0Fh returns AL = mode, AH = columns.
  platform::Regs r;
  r.ax = 0x0F00;
  platform::Int10(r);
  info.mode = std::uint8_t(r.al() & 0x7F);

  // Display combination: int 10h, AX = 1A00h returns AL = 1Ah where the BIOS
  // supports it (VGA, MCGA), with BL = code of the active display.
  r = {};
  r.ax = 0x1A00;
  platform::Int10(r);
  bool ega_or_later = false;
  if (r.al() == 0x1A && r.bl() != 0x00 && r.bl() != 0xFF) {
    info.adapter = r.bl();
    ega_or_later = r.bl() >= kAdapterEgaColour;
  } else {
    // EGA information: int 10h, AH = 12h, BL = 10h; an EGA returns BH = 0
    // (colour) or 1 (monochrome) and BL = its memory size (0..3), other
    // adapters leave BL alone.
    r = {};
    r.ax = 0x1200;
    r.bx = 0x0010;
    platform::Int10(r);
    if (r.bl() != 0x10) {
      info.adapter = r.bh() == 0 ? kAdapterEgaColour : kAdapterEgaMono;
      ega_or_later = true;
    } else {
      info.adapter = info.mode == kMonoMode ? kAdapterMda : kAdapterCga;
    }
  }

  std::uint16_t columns = platform::BiosData16(kBiosColumns);
  if (columns != 0) info.columns = columns;
  // Only the EGA and later BIOSes keep the row count (rows minus one).
  if (ega_or_later) {
    std::uint8_t rows_minus_one = platform::BiosData8(platform::kBiosTextRows);
    if (rows_minus_one != 0) info.rows = std::uint8_t(rows_minus_one + 1);
  }
  info.text_segment = info.mode == kMonoMode ? 0xB000 : 0xB800;
  Display = info;
}

}  // namespace driver
