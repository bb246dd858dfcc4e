// The display adapter probe of start-up: the adapter type, the text columns
// and rows, and the segment of the text screen, asked of the video BIOS and
// read from the BIOS data area, stored with defaults. Nothing in the
// presentation reads them.
#pragma once

#include <cstdint>

namespace driver {

// Display combination codes (int 10h, function 1Ah) of the adapters told apart.
enum AdapterCode : std::uint8_t {
  kAdapterMda = 0x01,
  kAdapterCga = 0x02,
  kAdapterEgaColour = 0x04,
  kAdapterEgaMono = 0x05,
  kAdapterVgaMono = 0x07,
  kAdapterVgaColour = 0x08,
};

struct DisplayInfo {
  std::uint8_t adapter = kAdapterVgaColour;  // an AdapterCode
  std::uint8_t mode = 0x03;                  // BIOS video mode at start-up
  std::uint16_t columns = 80;                // text columns, 0040:004A
  std::uint8_t rows = 25;                    // text rows, 0040:0084 + 1 (EGA and later)
  std::uint16_t text_segment = 0xB800;       // B000h in the monochrome mode 7
};
extern DisplayInfo Display;

// Fills Display: the display combination (1A00h) where the BIOS knows it,
// else the EGA information call (12h, BL = 10h), else a CGA or MDA told by
// the mode; then the mode (0Fh) and the BIOS data area.
void ProbeDisplay();

}  // namespace driver
