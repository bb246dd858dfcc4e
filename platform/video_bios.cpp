#include "platform/video_bios.h"

#include <cstring>

#include "platform/board.h"
#include "platform/text_fonts.h"
#include "platform/vga.h"

namespace platform {
namespace {

// BIOS data area offsets (segment 0040h).
constexpr std::uint32_t kEquipment = 0x10;    // word; bits 4-5: initial video mode
constexpr std::uint32_t kMode = 0x49;         // byte: current mode
constexpr std::uint32_t kColumns = 0x4A;      // word: text columns
constexpr std::uint32_t kPageSize = 0x4C;     // word: bytes per display page
constexpr std::uint32_t kPageStart = 0x4E;    // word: offset of the active page
constexpr std::uint32_t kCursorPos = 0x50;    // 8 x (column, row)
constexpr std::uint32_t kCursorShape = 0x60;  // end line, start line
constexpr std::uint32_t kActivePage = 0x62;   // byte
constexpr std::uint32_t kCrtcPort = 0x63;     // word: 03D4h
constexpr std::uint32_t kModeControl = 0x65;  // byte: CGA mode control value
constexpr std::uint32_t kCgaPalette = 0x66;   // byte
constexpr std::uint32_t kRows = 0x84;         // byte: text rows - 1
constexpr std::uint32_t kCharHeight = 0x85;   // word: scan lines per character
constexpr std::uint32_t kEgaInfo = 0x87;      // byte: bit 7 memory kept by the last mode set
constexpr std::uint32_t kEgaSwitches = 0x88;  // byte
constexpr std::uint32_t kVgaFlags = 0x89;     // byte: bit 4 400-line mode, bit 0 VGA active
constexpr std::uint32_t kDccIndex = 0x8A;     // byte

// The fonts are also readable where int 10h 1130h points: the video BIOS ROM.
constexpr FarPtr kRomFont8x8{0x1000, 0xC000};
constexpr FarPtr kRomFont8x16{0x2000, 0xC000};

std::uint16_t Word(const std::uint8_t* bda, std::uint32_t off) {
  return std::uint16_t(bda[off] | (bda[off + 1] << 8));
}
void SetWord(std::uint8_t* bda, std::uint32_t off, std::uint16_t v) {
  bda[off] = std::uint8_t(v);
  bda[off + 1] = std::uint8_t(v >> 8);
}

}  // namespace

void VideoBios::Int10(Regs& r) {
  switch (r.ah()) {
    case 0x00: SetMode(r.al()); break;
    case 0x0E: Teletype(r.al(), r.bl()); break;
    case 0x0F: GetMode(r); break;
    case 0x11:  // character generator
      if (r.al() == 0x12) LoadRom8x8Font();
      if (r.al() == 0x30) FontInformation(r);
      break;
    case 0x12:  // alternate select
      if (r.bl() == 0x10) EgaInformation(r);
      break;
    case 0x1A:
      if (r.al() == 0x00) DisplayCombination(r);
      break;
    default: break;  // not provided
  }
}

std::uint8_t* VideoBios::Data() { return board_.ram() + kBiosDataLinear; }

bool VideoBios::TextMode() const { return vga_.bios_mode() == 0x03; }

void VideoBios::CrtcOut(std::uint8_t index, std::uint8_t value) {
  vga_.Out8(kCrtcIndex, index);
  vga_.Out8(kCrtcData, value);
}

void VideoBios::SyncCursor() {
  std::uint8_t* bda = Data();
  int page = bda[kActivePage] & 7;
  std::uint16_t at = std::uint16_t(Word(bda, kPageStart) / 2 +
                                   bda[kCursorPos + 2 * page + 1] * Word(bda, kColumns) +
                                   bda[kCursorPos + 2 * page]);
  CrtcOut(0x0E, std::uint8_t(at >> 8));
  CrtcOut(0x0F, std::uint8_t(at));
}

std::uint32_t VideoBios::CellAddress(int page, int row, int column) {
  std::uint8_t* bda = Data();
  return 0xB8000u + std::uint32_t(page) * Word(bda, kPageSize) +
         2u * std::uint32_t(row * Word(bda, kColumns) + column);
}

// One 8x8 character cell of the 320x200 mode, in colour `colour` (bit 7:
// exclusive-or onto what is there).
void VideoBios::DrawGlyph(int row, int column, std::uint8_t ch, std::uint8_t colour) {
  for (int y = 0; y < 8; ++y) {
    std::uint8_t bits = kTextFont8x8[ch * 8 + y];
    std::uint32_t at = 0xA0000u + std::uint32_t((row * 8 + y) * 320 + column * 8);
    for (int x = 0; x < 8; ++x) {
      bool on = bits & (0x80 >> x);
      if (colour & 0x80) {
        if (on) {
          board_.MemWrite8(at + x, std::uint8_t(board_.MemRead8(at + x) ^ (colour & 0x7F)));
        }
      } else {
        board_.MemWrite8(at + x, on ? colour : 0);
      }
    }
  }
}

// The whole page one text line up, the bottom line filled with `fill` (the
// text attribute, or the pixel colour in the graphics mode).
void VideoBios::ScrollUpOneLine(std::uint8_t fill) {
  std::uint8_t* bda = Data();
  const bool text = TextMode();
  const int rows = bda[kRows] + 1, columns = Word(bda, kColumns);
  const int page = bda[kActivePage] & 7;
  for (int row = 0; row + 1 < rows; ++row) {
    if (text) {
      for (int c = 0; c < columns; ++c) {
        std::uint32_t d = CellAddress(page, row, c), s = CellAddress(page, row + 1, c);
        board_.MemWrite8(d, board_.MemRead8(s));
        board_.MemWrite8(d + 1, board_.MemRead8(s + 1));
      }
    } else {
      for (int y = 0; y < 8; ++y) {
        std::uint32_t d = 0xA0000u + std::uint32_t((row * 8 + y) * 320);
        std::uint32_t s = 0xA0000u + std::uint32_t(((row + 1) * 8 + y) * 320);
        for (int x = 0; x < 8 * columns; ++x) board_.MemWrite8(d + x, board_.MemRead8(s + x));
      }
    }
  }
  const int last = rows - 1;
  if (text) {
    for (int c = 0; c < columns; ++c) {
      board_.MemWrite8(CellAddress(page, last, c), ' ');
      board_.MemWrite8(CellAddress(page, last, c) + 1, fill);
    }
  } else {
    for (int y = 0; y < 8; ++y) {
      board_.MemFill(0xA0000u + std::uint32_t((last * 8 + y) * 320), fill,
                     std::size_t(8 * columns));
    }
  }
}

void VideoBios::SetMode(std::uint8_t al) {
  std::uint8_t* bda = Data();
  std::uint8_t mode = al & 0x7F;
  bool keep = (al & 0x80) != 0;
  if (mode <= 0x03 || mode == 0x07) {
    mode = 0x03;
  } else if (mode != 0x13) {
    return;  // not a mode of this adapter's firmware
  }
  vga_.SetStandardMode(mode, keep);
  std::memcpy(board_.ram() + kRomFont8x8.Linear(), kTextFont8x8, 2048);
  std::memcpy(board_.ram() + kRomFont8x16.Linear(), kTextFont8x16, 4096);
  bda[kEquipment] = std::uint8_t((bda[kEquipment] & ~0x30) | 0x20);  // 80x25 colour
  bda[kMode] = mode;
  SetWord(bda, kColumns, mode == 0x13 ? 40 : 80);
  SetWord(bda, kPageSize, mode == 0x13 ? 0xFA00 : 0x1000);
  SetWord(bda, kPageStart, 0);
  for (int i = 0; i < 16; ++i) bda[kCursorPos + i] = 0;
  bda[kCursorShape] = 0x07;  // end, start: lines 6..7 in the 8-line terms the BIOS keeps
  bda[kCursorShape + 1] = 0x06;
  bda[kActivePage] = 0;
  SetWord(bda, kCrtcPort, kCrtcIndex);
  bda[kModeControl] = mode == 0x13 ? 0x09 : 0x29;
  bda[kCgaPalette] = 0x30;
  bda[kRows] = 24;
  SetWord(bda, kCharHeight, mode == 0x13 ? 8 : 16);
  bda[kEgaInfo] = std::uint8_t(0x60 | (keep ? 0x80 : 0));
  bda[kEgaSwitches] = 0x09;
  bda[kVgaFlags] = 0x51;
  bda[kDccIndex] = 0x08;
  if (mode == 0x03) SyncCursor();
}

void VideoBios::Teletype(std::uint8_t ch, std::uint8_t colour) {
  std::uint8_t* bda = Data();
  const bool text = TextMode();
  const int rows = bda[kRows] + 1, columns = Word(bda, kColumns);
  const int page = bda[kActivePage] & 7;
  std::uint8_t& col = bda[kCursorPos + 2 * page];
  std::uint8_t& row = bda[kCursorPos + 2 * page + 1];
  switch (ch) {
    case 7: break;  // bell
    case 8:
      if (col) --col;
      break;
    case '\r': col = 0; break;
    case '\n': ++row; break;
    default:
      if (text) {
        board_.MemWrite8(CellAddress(page, row, col), ch);  // the cell keeps its attribute
      } else {
        DrawGlyph(row, col, ch, colour);
      }
      if (++col >= columns) col = 0, ++row;
      break;
  }
  if (row >= rows) {
    row = std::uint8_t(rows - 1);
    // The new line takes the attribute of the cell under the cursor.
    ScrollUpOneLine(text ? board_.MemRead8(CellAddress(page, row, col) + 1) : 0);
  }
  SyncCursor();
}

void VideoBios::GetMode(Regs& r) {
  std::uint8_t* bda = Data();
  r.ax = std::uint16_t((bda[kColumns] << 8) | bda[kMode] | (bda[kEgaInfo] & 0x80));
  r.bx = std::uint16_t((r.bx & 0x00FF) | (bda[kActivePage] << 8));
}

void VideoBios::LoadRom8x8Font() {
  if (!TextMode()) return;
  std::uint8_t* bda = Data();
  vga_.Load8x8Font();
  bda[kRows] = 49;
  SetWord(bda, kCharHeight, 8);
  SetWord(bda, kPageSize, 0x2000);
  SyncCursor();
}

void VideoBios::FontInformation(Regs& r) {
  std::uint8_t* bda = Data();
  r.cx = Word(bda, kCharHeight);
  r.dx = std::uint16_t((r.dx & 0xFF00) | bda[kRows]);
  FarPtr p = kRomFont8x16;
  switch (r.bh()) {
    case 0x00: p = board_.Vector(0x1F); break;
    case 0x01: p = board_.Vector(0x43); break;
    case 0x03: p = kRomFont8x8; break;
    case 0x04: p = FarPtr{std::uint16_t(kRomFont8x8.offset + 1024), kRomFont8x8.segment}; break;
    default: break;  // 02h (8x14), 05h, 06h, 07h: the 8x16 set
  }
  r.es = p.segment;
  r.bp = p.offset;
}

void VideoBios::EgaInformation(Regs& r) {
  r.bx = 0x0003;
  r.cx = 0x0009;
}

void VideoBios::DisplayCombination(Regs& r) {
  r.ax = 0x001A;
  r.bx = 0x0008;
}

}  // namespace platform
