// The video BIOS (int 10h): the services the intro and its tests use, one
// function each, and the BIOS data it keeps at 0040:0049..0089.
//
// Text output goes through the CPU's memory window, as the real firmware's
// does; the VGA's registers are programmed by Vga::SetStandardMode.
#pragma once

#include <cstdint>

#include "platform/pc.h"

namespace platform {

class Board;
class Vga;

class VideoBios {
 public:
  VideoBios(Board& board, Vga& vga) : board_(board), vga_(vga) {}

  // int 10h: dispatches on AH (and AL or BL) to the services below; any
  // other function returns with the registers unchanged.
  void Int10(Regs& r);

  // 00h: set video mode AL (bit 7 keeps video memory). Modes 00h..03h and
  // 07h give 80x25 colour text (03h), 13h the 320x200 256-colour mode;
  // others are not this adapter's and change nothing.
  void SetMode(std::uint8_t al);
  // 0Eh: teletype output of `ch` (bell, backspace, carriage return and line
  // feed act; the screen scrolls at the bottom); `colour` is the glyph's
  // colour in the graphics mode.
  void Teletype(std::uint8_t ch, std::uint8_t colour);
  // 0Fh: AL the mode (bit 7 as the last mode set had it), AH the columns,
  // BH the active page.
  void GetMode(Regs& r);
  // 1112h: the ROM's 8x8 set into font block 0: 50 text rows on 400 lines.
  void LoadRom8x8Font();
  // 1130h: CX the character height, DL the rows minus one, ES:BP the glyph
  // set that BH asks for.
  void FontInformation(Regs& r);
  // 12h, BL = 10h: EGA information (colour, 256 KB, feature bits 0,
  // switches 9).
  void EgaInformation(Regs& r);
  // 1A00h: display combination: AL 1Ah, BL 08h (VGA, colour analog display).
  void DisplayCombination(Regs& r);

 private:
  std::uint8_t* Data();  // the BIOS data area
  bool TextMode() const;
  void SyncCursor();  // the hardware cursor to the active page's BIOS cursor
  void CrtcOut(std::uint8_t index, std::uint8_t value);
  std::uint32_t CellAddress(int page, int row, int column);
  void DrawGlyph(int row, int column, std::uint8_t ch, std::uint8_t colour);
  void ScrollUpOneLine(std::uint8_t fill);

  Board& board_;
  Vga& vga_;
};

}  // namespace platform
