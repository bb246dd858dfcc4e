// The video BIOS (int 10h) and the BIOS data it keeps at 0040:0049..0089.
//
// Text output goes through the CPU's memory window, as the real firmware's
// does; the VGA's registers are programmed by Vga::SetStandardMode.
#include <cstring>

#include "platform/machine.h"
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

}  // namespace

void Machine::Int10(Regs& r) {
  std::uint8_t* bda = &ram_[kBiosDataLinear];
  auto word = [&](std::uint32_t off) { return std::uint16_t(bda[off] | (bda[off + 1] << 8)); };
  auto set_word = [&](std::uint32_t off, std::uint16_t v) {
    bda[off] = std::uint8_t(v);
    bda[off + 1] = std::uint8_t(v >> 8);
  };
  auto crtc_out = [&](std::uint8_t index, std::uint8_t value) {
    vga_->Out8(0x3D4, index);
    vga_->Out8(0x3D5, value);
  };
  bool text = vga_->bios_mode() == 0x03;
  std::uint16_t columns = word(kColumns);
  int rows = bda[kRows] + 1;

  // The hardware cursor follows the active page's BIOS cursor.
  auto sync_cursor = [&]() {
    int page = bda[kActivePage] & 7;
    std::uint16_t at =
        std::uint16_t(word(kPageStart) / 2 + bda[kCursorPos + 2 * page + 1] * word(kColumns) +
                      bda[kCursorPos + 2 * page]);
    crtc_out(0x0E, std::uint8_t(at >> 8));
    crtc_out(0x0F, std::uint8_t(at));
  };
  auto cell_address = [&](int page, int row, int col) {
    return 0xB8000u + std::uint32_t(page) * word(kPageSize) +
           2u * std::uint32_t(row * columns + col);
  };
  // One 8x8 character cell of the 320x200 mode, in colour `colour` (bit 7:
  // exclusive-or onto what is there).
  auto draw_glyph = [&](int row, int col, std::uint8_t ch, std::uint8_t colour) {
    for (int y = 0; y < 8; ++y) {
      std::uint8_t bits = kTextFont8x8[ch * 8 + y];
      std::uint32_t at = 0xA0000u + std::uint32_t((row * 8 + y) * 320 + col * 8);
      for (int x = 0; x < 8; ++x) {
        bool on = bits & (0x80 >> x);
        if (colour & 0x80) {
          if (on) MemWrite8(at + x, std::uint8_t(MemRead8(at + x) ^ (colour & 0x7F)));
        } else {
          MemWrite8(at + x, on ? colour : 0);
        }
      }
    }
  };
  // Scroll the window (top, left)..(bottom, right) by `lines` (0: clear it),
  // up when `up`, filling with `fill` (text attribute or pixel colour).
  auto scroll = [&](int lines, bool up, std::uint8_t fill, int top, int left, int bottom,
                    int right) {
    bottom = std::min(bottom, rows - 1);
    right = std::min(right, int(columns) - 1);
    if (top > bottom || left > right) return;
    int height = bottom - top + 1;
    if (lines == 0 || lines > height) lines = height;
    int page = bda[kActivePage] & 7;
    auto move_row = [&](int to, int from) {
      if (text) {
        for (int c = left; c <= right; ++c) {
          std::uint32_t d = cell_address(page, to, c), s = cell_address(page, from, c);
          MemWrite8(d, MemRead8(s));
          MemWrite8(d + 1, MemRead8(s + 1));
        }
      } else {
        for (int y = 0; y < 8; ++y) {
          std::uint32_t d = 0xA0000u + std::uint32_t((to * 8 + y) * 320 + left * 8);
          std::uint32_t s = 0xA0000u + std::uint32_t((from * 8 + y) * 320 + left * 8);
          for (int x = 0; x < 8 * (right - left + 1); ++x) MemWrite8(d + x, MemRead8(s + x));
        }
      }
    };
    auto clear_row = [&](int row) {
      if (text) {
        for (int c = left; c <= right; ++c) {
          MemWrite8(cell_address(page, row, c), ' ');
          MemWrite8(cell_address(page, row, c) + 1, fill);
        }
      } else {
        for (int y = 0; y < 8; ++y) {
          MemFill(0xA0000u + std::uint32_t((row * 8 + y) * 320 + left * 8), fill,
                  std::size_t(8 * (right - left + 1)));
        }
      }
    };
    if (up) {
      for (int row = top; row + lines <= bottom; ++row) move_row(row, row + lines);
      for (int row = bottom - lines + 1; row <= bottom; ++row) clear_row(row);
    } else {
      for (int row = bottom; row - lines >= top; --row) move_row(row, row - lines);
      for (int row = top; row < top + lines; ++row) clear_row(row);
    }
  };
  auto write_char = [&](int page, int row, int col, std::uint8_t ch, std::uint8_t attr,
                        bool with_attr) {
    if (text) {
      MemWrite8(cell_address(page, row, col), ch);
      if (with_attr) MemWrite8(cell_address(page, row, col) + 1, attr);
    } else {
      draw_glyph(row, col, ch, attr);
    }
  };
  auto teletype = [&](std::uint8_t ch, std::uint8_t colour) {
    int page = bda[kActivePage] & 7;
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
        write_char(page, row, col, ch, colour, !text);
        if (++col >= columns) col = 0, ++row;
        break;
    }
    if (row >= rows) {
      row = std::uint8_t(rows - 1);
      // The new line takes the attribute of the cell under the cursor.
      std::uint8_t fill = text ? MemRead8(cell_address(page, row, col) + 1) : 0;
      scroll(1, true, fill, 0, 0, rows - 1, columns - 1);
    }
    sync_cursor();
  };

  switch (r.ah()) {
    case 0x00: {  // set video mode; AL bit 7 keeps video memory
      std::uint8_t mode = r.al() & 0x7F;
      bool keep = (r.al() & 0x80) != 0;
      if (mode <= 0x03 || mode == 0x07) {
        mode = 0x03;
      } else if (mode != 0x13) {
        break;  // not a mode of this adapter's firmware
      }
      vga_->SetStandardMode(mode, keep);
      std::memcpy(&ram_[kRomFont8x8.Linear()], kTextFont8x8, 2048);
      std::memcpy(&ram_[kRomFont8x16.Linear()], kTextFont8x16, 4096);
      bda[kEquipment] = std::uint8_t((bda[kEquipment] & ~0x30) | 0x20);  // 80x25 colour
      bda[kMode] = mode;
      set_word(kColumns, mode == 0x13 ? 40 : 80);
      set_word(kPageSize, mode == 0x13 ? 0xFA00 : 0x1000);
      set_word(kPageStart, 0);
      for (int i = 0; i < 16; ++i) bda[kCursorPos + i] = 0;
      bda[kCursorShape] = 0x07;  // end, start: lines 6..7 in the 8-line terms the BIOS keeps
      bda[kCursorShape + 1] = 0x06;
      bda[kActivePage] = 0;
      set_word(kCrtcPort, 0x3D4);
      bda[kModeControl] = mode == 0x13 ? 0x09 : 0x29;
      bda[kCgaPalette] = 0x30;
      bda[kRows] = 24;
      set_word(kCharHeight, mode == 0x13 ? 8 : 16);
      bda[kEgaInfo] = std::uint8_t(0x60 | (keep ? 0x80 : 0));
      bda[kEgaSwitches] = 0x09;
      bda[kVgaFlags] = 0x51;
      bda[kDccIndex] = 0x08;
      if (mode == 0x03) sync_cursor();
      break;
    }
    case 0x01:  // cursor shape: CH start line (bit 5 hides it), CL end line
      bda[kCursorShape] = r.cx & 0x1F;
      bda[kCursorShape + 1] = std::uint8_t(r.cx >> 8);
      if (text) {
        crtc_out(0x0A, std::uint8_t(r.cx >> 8) & 0x3F);
        crtc_out(0x0B, r.cx & 0x1F);
      }
      break;
    case 0x02:  // cursor position: BH page, DH row, DL column
      bda[kCursorPos + 2 * (r.bh() & 7)] = std::uint8_t(r.dx);
      bda[kCursorPos + 2 * (r.bh() & 7) + 1] = std::uint8_t(r.dx >> 8);
      if ((r.bh() & 7) == bda[kActivePage] && text) sync_cursor();
      break;
    case 0x03:  // read cursor: DH row, DL column, CH/CL shape
      r.dx = std::uint16_t(bda[kCursorPos + 2 * (r.bh() & 7)] |
                           (bda[kCursorPos + 2 * (r.bh() & 7) + 1] << 8));
      r.cx = std::uint16_t((bda[kCursorShape + 1] << 8) | bda[kCursorShape]);
      break;
    case 0x05:  // select the active display page
      if (!text || r.al() > 7) break;
      bda[kActivePage] = r.al();
      set_word(kPageStart, std::uint16_t(r.al() * word(kPageSize)));
      crtc_out(0x0C, std::uint8_t((word(kPageStart) / 2) >> 8));
      crtc_out(0x0D, std::uint8_t(word(kPageStart) / 2));
      sync_cursor();
      break;
    case 0x06:  // scroll up: AL lines (0 clears), BH fill, CH/CL top left, DH/DL bottom right
    case 0x07:  // scroll down
      scroll(r.al(), r.ah() == 0x06, r.bh(), r.cx >> 8, r.cx & 0xFF, r.dx >> 8, r.dx & 0xFF);
      break;
    case 0x08: {  // read character (AL) and attribute (AH) at the cursor
      if (!text) {
        r.ax = 0;
        break;
      }
      int page = r.bh() & 7;
      std::uint32_t at =
          cell_address(page, bda[kCursorPos + 2 * page + 1], bda[kCursorPos + 2 * page]);
      r.ax = std::uint16_t(MemRead8(at) | (MemRead8(at + 1) << 8));
      break;
    }
    case 0x09:    // write AL with attribute BL, CX times, at the cursor
    case 0x0A: {  // ... keeping the attributes
      int page = r.bh() & 7;
      int col = bda[kCursorPos + 2 * page], row = bda[kCursorPos + 2 * page + 1];
      for (std::uint16_t i = 0; i < r.cx && row < rows; ++i) {
        write_char(page, row, col, r.al(), r.bl(), r.ah() == 0x09 || !text);
        if (++col >= columns) col = 0, ++row;
      }
      break;
    }
    case 0x0C:  // write pixel AL at (CX, DX), 320x200 mode
      if (!text && r.cx < 320 && r.dx < 200) {
        std::uint32_t at = 0xA0000u + r.dx * 320u + r.cx;
        MemWrite8(at, (r.al() & 0x80) ? std::uint8_t(MemRead8(at) ^ (r.al() & 0x7F)) : r.al());
      }
      break;
    case 0x0D:  // read pixel at (CX, DX) into AL
      r.ax = std::uint16_t(
          (r.ax & 0xFF00) |
          ((!text && r.cx < 320 && r.dx < 200) ? MemRead8(0xA0000u + r.dx * 320u + r.cx) : 0));
      break;
    case 0x0E:  // teletype output of AL (BL: colour in graphics modes)
      teletype(r.al(), r.bl());
      break;
    case 0x0F:  // get video mode: AL mode, AH columns, BH active page
      r.ax = std::uint16_t((bda[kColumns] << 8) | bda[kMode] | (bda[kEgaInfo] & 0x80));
      r.bx = std::uint16_t((r.bx & 0x00FF) | (bda[kActivePage] << 8));
      break;
    case 0x10: {  // palette registers and DAC
      auto es_dx = [&](std::uint32_t i) {
        return ((std::uint32_t(r.es) << 4) + r.dx + i) & 0xFFFFF;
      };
      auto attr_out = [&](std::uint8_t index, std::uint8_t value) {
        vga_->In8(0x3DA);
        vga_->Out8(0x3C0, index);
        vga_->Out8(0x3C0, value);
        vga_->Out8(0x3C0, 0x20);
      };
      auto attr_in = [&](std::uint8_t index) {
        vga_->In8(0x3DA);
        vga_->Out8(0x3C0, std::uint8_t(index | 0x20));
        std::uint8_t v = vga_->In8(0x3C1);
        vga_->In8(0x3DA);
        return v;
      };
      switch (r.al()) {
        case 0x00: attr_out(r.bl() & 0x1F, r.bh()); break;  // one palette register
        case 0x01: attr_out(0x11, r.bh()); break;           // overscan
        case 0x02:                                          // 16 registers and overscan
          for (std::uint8_t i = 0; i < 16; ++i) attr_out(i, MemRead8(es_dx(i)));
          attr_out(0x11, MemRead8(es_dx(16)));
          break;
        case 0x03:  // BL 0: intensity, 1: blink
          attr_out(0x10, std::uint8_t((vga_->attribute(0x10) & ~0x08) | ((r.bl() & 1) << 3)));
          break;
        case 0x07: r.bx = std::uint16_t((attr_in(r.bl() & 0x1F) << 8) | r.bl()); break;
        case 0x08: r.bx = std::uint16_t((attr_in(0x11) << 8) | r.bl()); break;
        case 0x09:
          for (std::uint8_t i = 0; i < 16; ++i) MemWrite8(es_dx(i), attr_in(i));
          MemWrite8(es_dx(16), attr_in(0x11));
          break;
        case 0x10:  // one DAC entry: BX index, DH red, CH green, CL blue
          vga_->Out8(0x3C8, r.bl());
          vga_->Out8(0x3C9, std::uint8_t(r.dx >> 8));
          vga_->Out8(0x3C9, std::uint8_t(r.cx >> 8));
          vga_->Out8(0x3C9, std::uint8_t(r.cx));
          break;
        case 0x12:  // CX entries from BX, table at ES:DX
          vga_->Out8(0x3C8, r.bl());
          for (std::uint32_t i = 0; i < 3u * r.cx; ++i) vga_->Out8(0x3C9, MemRead8(es_dx(i)));
          break;
        case 0x15: {  // read one DAC entry
          auto e = vga_->DacEntry(r.bl());
          r.dx = std::uint16_t((e[0] << 8) | (r.dx & 0xFF));
          r.cx = std::uint16_t((e[1] << 8) | e[2]);
          break;
        }
        case 0x17:  // read CX entries from BX into ES:DX
          for (std::uint32_t i = 0; i < r.cx; ++i) {
            auto e = vga_->DacEntry(int((r.bx + i) & 0xFF));
            for (std::uint32_t c = 0; c < 3; ++c) MemWrite8(es_dx(3 * i + c), e[c]);
          }
          break;
        case 0x18: vga_->Out8(0x3C6, r.bl()); break;
        case 0x19: r.bx = std::uint16_t((r.bx & 0xFF00) | vga_->In8(0x3C6)); break;
        case 0x1A:  // colour page state: BL paging mode, BH page
          r.bx = std::uint16_t((vga_->attribute(0x14) << 8) | (vga_->attribute(0x10) >> 7));
          break;
        default: break;
      }
      break;
    }
    case 0x11:  // character generator
      switch (r.al()) {
        case 0x02:
        case 0x12:  // ROM 8x8 set into block 0: 50 rows on 400 lines
          if (!text) break;
          vga_->Load8x8Font();
          bda[kRows] = 49;
          set_word(kCharHeight, 8);
          set_word(kPageSize, 0x2000);
          sync_cursor();
          break;
        case 0x04:
        case 0x14:  // ROM 8x16 set: back to 25 rows
          if (!text) break;
          vga_->Load8x16Font();
          bda[kRows] = 24;
          set_word(kCharHeight, 16);
          set_word(kPageSize, 0x1000);
          sync_cursor();
          break;
        case 0x30: {  // font information: CX height, DL rows - 1, ES:BP the set BH asks for
          r.cx = word(kCharHeight);
          r.dx = std::uint16_t((r.dx & 0xFF00) | bda[kRows]);
          FarPtr p = kRomFont8x16;
          switch (r.bh()) {
            case 0x00: p = vector(0x1F); break;
            case 0x01: p = vector(0x43); break;
            case 0x03: p = kRomFont8x8; break;
            case 0x04:
              p = FarPtr{std::uint16_t(kRomFont8x8.offset + 1024), kRomFont8x8.segment};
              break;
            default: break;  // 02h (8x14), 05h, 06h, 07h: the 8x16 set
          }
          r.es = p.segment;
          r.bp = p.offset;
          break;
        }
        default: break;
      }
      break;
    case 0x12:               // alternate select
      if (r.bl() == 0x10) {  // EGA information: colour, 256 KB, feature bits 0, switches 9
        r.bx = 0x0003;
        r.cx = 0x0009;
      } else if (r.bl() == 0x36) {  // video refresh: AL 0 on, 1 off (SR01 bit 5)
        vga_->Out8(0x3C4, 0x01);
        std::uint8_t v = vga_->In8(0x3C5);
        vga_->Out8(0x3C5, std::uint8_t((v & ~0x20) | ((r.al() & 1) << 5)));
        r.ax = std::uint16_t((r.ax & 0xFF00) | 0x12);
      } else if (r.bl() >= 0x30 && r.bl() <= 0x35) {
        r.ax = std::uint16_t((r.ax & 0xFF00) | 0x12);  // accepted
      }
      break;
    case 0x13: {  // write string: AL bit 0 moves the cursor, bit 1 attributes inline
      int page = r.bh() & 7;
      std::uint8_t saved_col = bda[kCursorPos + 2 * page],
                   saved_row = bda[kCursorPos + 2 * page + 1];
      std::uint8_t saved_page = bda[kActivePage];
      bda[kActivePage] = std::uint8_t(page);
      bda[kCursorPos + 2 * page] = std::uint8_t(r.dx);
      bda[kCursorPos + 2 * page + 1] = std::uint8_t(r.dx >> 8);
      std::uint32_t src = ((std::uint32_t(r.es) << 4) + r.bp) & 0xFFFFF;
      for (std::uint16_t i = 0; i < r.cx; ++i) {
        std::uint8_t ch = MemRead8(src++), attr = r.bl();
        if (r.al() & 2) attr = MemRead8(src++);
        if (ch == 7 || ch == 8 || ch == '\r' || ch == '\n') {
          teletype(ch, attr);
          continue;
        }
        std::uint8_t& col = bda[kCursorPos + 2 * page];
        write_char(page, bda[kCursorPos + 2 * page + 1], col, ch, attr, true);
        if (++col >= columns) {
          col = 0;
          teletype('\n', attr);  // next line, scrolling at the bottom
        }
      }
      if (!(r.al() & 1)) {
        bda[kCursorPos + 2 * page] = saved_col;
        bda[kCursorPos + 2 * page + 1] = saved_row;
      }
      bda[kActivePage] = saved_page;
      if (text) sync_cursor();
      break;
    }
    case 0x1A:  // display combination: AL 00h reads it (VGA, colour analog display)
      if (r.al() == 0x00) {
        r.ax = 0x001A;
        r.bx = 0x0008;
      } else if (r.al() == 0x01) {
        r.ax = 0x001A;
      }
      break;
    default: break;  // not provided (no VESA extensions, no state save)
  }
}

}  // namespace platform
