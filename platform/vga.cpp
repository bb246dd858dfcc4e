#include "platform/vga.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "platform/board.h"
#include "platform/text_fonts.h"

namespace platform {
namespace {

// CRT controller registers named where the text mode's cursor and font
// height are set and read.
constexpr int kCrMaxScanLine = 0x09;  // bits 4..0: scan lines a character row, less 1
constexpr int kCrCursorStart = 0x0A;  // bit 5: cursor off; bits 4..0: its first line
constexpr int kCrCursorEnd = 0x0B;    // bits 4..0: its last line
constexpr int kCrCursorHigh = 0x0E;   // the cursor's cell, high then low byte
constexpr int kCrCursorLow = 0x0F;
constexpr int kCrUnderline = 0x14;  // bits 4..0: the underline's scan line

// --- Display timing ----------------------------------------------------------
// One fixed timing for every mode: 449 lines a frame, 400 displayed, vertical
// retrace (sync) on lines 412 and 413 (CR10/CR11 of the standard modes).
constexpr std::int64_t kLines = 449;
constexpr std::int64_t kDisplayLines = 400;
constexpr std::int64_t kRetraceStartLine = 412;
constexpr std::int64_t kRetraceEndLine = 414;

Clocks LineTime(std::int64_t line) {
  return Clocks((__int128(line) * Vga::kFramePeriodNum) / (kLines * Vga::kFramePeriodDen));
}

// --- Standard mode register tables -------------------------------------------

struct ModeTable {
  std::uint8_t misc;
  std::uint8_t seq[5];
  std::uint8_t crtc[25];
  std::uint8_t gc[9];
  std::uint8_t attr[21];
};

// 80x25 text, 16 scan lines a row, B8000h odd/even.
constexpr ModeTable kMode03 = {
    0x67,
    {0x03, 0x00, 0x03, 0x00, 0x02},
    {0x5F, 0x4F, 0x50, 0x82, 0x55, 0x81, 0xBF, 0x1F, 0x00, 0x4F, 0x0D, 0x0E, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x1F, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x0E, 0x00, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07, 0x38, 0x39, 0x3A,
     0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x0C, 0x00, 0x0F, 0x08, 0x00}};

// 320x200, 256 colours, chain-4 at A0000h, doubleword scan-out, 2 lines a row.
constexpr ModeTable kMode13 = {
    0x63,
    {0x03, 0x01, 0x0F, 0x00, 0x0E},
    {0x5F, 0x4F, 0x50, 0x82, 0x54, 0x80, 0xBF, 0x1F, 0x00, 0x41, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x9C, 0x8E, 0x8F, 0x28, 0x40, 0x96, 0xB9, 0xA3, 0xFF},
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x40, 0x05, 0x0F, 0xFF},
    {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A,
     0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x41, 0x00, 0x0F, 0x00, 0x00}};

// --- Default palettes ----------------------------------------------------------

// The 64 colours of the EGA-compatible text palette: index bits 0-2 are the
// primary blue, green, red (2/3 intensity), bits 3-5 the secondary (1/3).
void TextPalette(std::uint8_t* dac) {
  std::memset(dac, 0, 768);
  for (int i = 0; i < 64; ++i) {
    dac[3 * i + 0] = std::uint8_t(42 * ((i >> 2) & 1) + 21 * ((i >> 5) & 1));
    dac[3 * i + 1] = std::uint8_t(42 * ((i >> 1) & 1) + 21 * ((i >> 4) & 1));
    dac[3 * i + 2] = std::uint8_t(42 * (i & 1) + 21 * ((i >> 3) & 1));
  }
}

// The 256-colour default: the 16 EGA colours, 16 greys, then 24-step hue
// circles (blue, magenta, red, yellow, green, cyan, back to blue) at three
// intensities, each at three saturations; the last 8 entries black.
void GraphicsPalette(std::uint8_t* dac) {
  std::memset(dac, 0, 768);
  for (int i = 0; i < 16; ++i) {
    int hi = (i >> 3) & 1;
    dac[3 * i + 0] = std::uint8_t(42 * ((i >> 2) & 1) + 21 * hi);
    dac[3 * i + 1] = std::uint8_t(i == 6 ? 21 : 42 * ((i >> 1) & 1) + 21 * hi);  // brown
    dac[3 * i + 2] = std::uint8_t(42 * (i & 1) + 21 * hi);
  }
  for (int i = 0; i < 16; ++i) {
    auto g = std::uint8_t(std::lround(63.0 * std::pow(i / 15.0, 1.25)));
    dac[3 * (16 + i)] = dac[3 * (16 + i) + 1] = dac[3 * (16 + i) + 2] = g;
  }
  constexpr int kIntensity[3] = {63, 28, 16};
  constexpr double kFloor[3] = {0.0, 0.5,
                                5.0 / 7.0};  // share of the top left in the weakest primary
  int entry = 32;
  for (int level : kIntensity) {
    for (double floor_share : kFloor) {
      int p[5];
      int lo = int(std::lround(level * floor_share));
      for (int j = 0; j < 5; ++j) p[j] = lo + int(std::lround((level - lo) * j / 4.0));
      for (int seg = 0; seg < 6; ++seg) {
        for (int j = 0; j < 4; ++j) {
          int up = p[j], down = p[4 - j], top = p[4], bottom = p[0];
          int rgb[6][3] = {{up, bottom, top},   {top, bottom, down}, {top, up, bottom},
                           {down, top, bottom}, {bottom, top, up},   {bottom, down, top}};
          for (int c = 0; c < 3; ++c) dac[3 * entry + c] = std::uint8_t(rgb[seg][c]);
          ++entry;
        }
      }
    }
  }
}

std::uint8_t Rotate(std::uint8_t v, int n) {
  n &= 7;
  return n ? std::uint8_t((v >> n) | (v << (8 - n))) : v;
}

}  // namespace

Vga::Vga(Board& board)
    : board_(board),
      planes_(4 * 65536, 0),
      font8x16_(kTextFont8x16, kTextFont8x16 + std::min<std::size_t>(kTextFont8x16_size, 4096)),
      font8x8_(kTextFont8x8, kTextFont8x8 + std::min<std::size_t>(kTextFont8x8_size, 2048)) {
  font8x16_.resize(4096);
  font8x8_.resize(2048);
  SetStandardMode(0x03, false);
}

Vga::~Vga() = default;
Vga::Vga(const Vga& other) = default;
Vga& Vga::operator=(const Vga& other) = default;

// --- Timing ------------------------------------------------------------------

Clocks Vga::FrameStart(std::int64_t k) { return LineTime(k * kLines); }
Clocks Vga::DisplayEnd(std::int64_t k) { return LineTime(k * kLines + kDisplayLines); }
Clocks Vga::RetraceStart(std::int64_t k) { return LineTime(k * kLines + kRetraceStartLine); }
Clocks Vga::RetraceEnd(std::int64_t k) { return LineTime(k * kLines + kRetraceEndLine); }

std::int64_t Vga::FrameIndexAt(Clocks t) {
  auto k = std::int64_t((__int128(t) * kFramePeriodDen) / kFramePeriodNum);
  while (FrameStart(k + 1) <= t) ++k;
  while (k > 0 && FrameStart(k) > t) --k;
  return k;
}

bool Vga::InRetrace(Clocks t) {
  std::int64_t k = FrameIndexAt(t);
  return t >= RetraceStart(k) && t < RetraceEnd(k);
}

bool Vga::DisplayDisabled(Clocks t) { return t >= DisplayEnd(FrameIndexAt(t)); }

// Input status 1 changes at four times a frame: the end of the displayed
// lines (bit 0 on), retrace start (bit 3 on), retrace end (bit 3 off) and the
// start of the next frame (bit 0 off).
Clocks Vga::StableUntil(std::uint16_t port, Clocks now) const {
  if (port != 0x3DA || !(misc_output_ & 1)) return now;
  std::int64_t k = FrameIndexAt(now);
  for (Clocks edge : {DisplayEnd(k), RetraceStart(k), RetraceEnd(k), FrameStart(k + 1)}) {
    if (now < edge) return edge - 1;
  }
  return now;
}

// --- Ports ---------------------------------------------------------------------

std::uint8_t Vga::In8(std::uint16_t port) {
  // The CRT controller and input status 1 answer at 3Dxh with colour
  // addressing (MOR bit 0), at 3Bxh otherwise (not wired: mono ports unused).
  bool colour = misc_output_ & 1;
  switch (port) {
    case 0x3DA: {  // input status 1: bit 3 vertical retrace, bit 0 display disabled
      if (!colour) return 0xFF;
      attr_flipflop_ = false;
      Clocks now = board_->Now();
      return std::uint8_t((InRetrace(now) ? 0x08 : 0) | (DisplayDisabled(now) ? 0x01 : 0));
    }
    case 0x3C0: return attr_index_;
    case 0x3C1: return attr_[attr_index_ & 0x1F];
    case 0x3C2: return 0x10;  // input status 0: switch sense (colour monitor)
    case 0x3C4: return seq_index_;
    case 0x3C5: return seq_[seq_index_ & 7];
    case 0x3C6: return dac_mask_;
    case 0x3C7: return dac_state_;
    case 0x3C8: return dac_write_index_;
    case 0x3C9: {
      std::uint8_t v = dac_[dac_read_index_ * 3 + dac_read_component_];
      if (++dac_read_component_ == 3) {
        dac_read_component_ = 0;
        ++dac_read_index_;
      }
      return v;
    }
    case 0x3CA: return 0x00;  // feature control
    case 0x3CC: return misc_output_;
    case 0x3CE: return gc_index_;
    case 0x3CF: return gc_[gc_index_ & 15];
    case 0x3D4: return colour ? crtc_index_ : 0xFF;
    case 0x3D5: {
      if (!colour) return 0xFF;
      return crtc_index_ <= 0x18 ? crtc_[crtc_index_] : 0x00;
    }
    default: return 0xFF;
  }
}

void Vga::WriteCrtc(std::uint8_t index, std::uint8_t value) {
  if (index > 0x18) return;
  // CR11 bit 7 protects CR00..CR07, except the line compare bit 8 of CR07.
  if ((crtc_[0x11] & 0x80) && index <= 0x07) {
    if (index == 0x07) crtc_[7] = std::uint8_t((crtc_[7] & ~0x10) | (value & 0x10));
    return;
  }
  crtc_[index] = value;
}

void Vga::Out8(std::uint16_t port, std::uint8_t value) {
  bool colour = misc_output_ & 1;
  switch (port) {
    case 0x3C0:
      if (!attr_flipflop_) {
        attr_index_ = value & 0x3F;
      } else {
        std::uint8_t i = attr_index_ & 0x1F;
        // The palette registers AR00..AR0F take writes only while the display
        // is fed from them no longer (PAS clear).
        if (i <= 0x14 && !(i < 0x10 && (attr_index_ & 0x20))) attr_[i] = value;
      }
      attr_flipflop_ = !attr_flipflop_;
      break;
    case 0x3C2: misc_output_ = value; break;
    case 0x3C4: seq_index_ = value; break;
    case 0x3C5:
      seq_[seq_index_ & 7] = value;
      UpdateFastPaths();
      break;
    case 0x3C6: dac_mask_ = value; break;
    case 0x3C7:
      dac_read_index_ = value;
      dac_read_component_ = 0;
      dac_state_ = 3;
      break;
    case 0x3C8:
      dac_write_index_ = value;
      dac_write_component_ = 0;
      dac_state_ = 0;
      break;
    case 0x3C9:
      // Only the low six bits are kept (64 reads back as 0, 69 as 5); the
      // index advances after the third value of an entry.
      dac_[dac_write_index_ * 3 + dac_write_component_] = value & 0x3F;
      if (++dac_write_component_ == 3) {
        dac_write_component_ = 0;
        ++dac_write_index_;
      }
      break;
    case 0x3CE: gc_index_ = value; break;
    case 0x3CF:
      gc_[gc_index_ & 15] = value;
      UpdateFastPaths();
      break;
    case 0x3D4:
      if (colour) crtc_index_ = value;
      break;
    case 0x3D5:
      if (colour) WriteCrtc(crtc_index_, value);
      break;
    default: break;  // 3DAh feature control and the rest: no effect
  }
}

void Vga::UpdateFastPaths() {
  switch ((gc_[6] >> 2) & 3) {  // GR06 bits 2-3: memory map select
    case 0: window_base_ = 0xA0000, window_size_ = 0x20000; break;
    case 1: window_base_ = 0xA0000, window_size_ = 0x10000; break;
    case 2: window_base_ = 0xB0000, window_size_ = 0x8000; break;
    default: window_base_ = 0xB8000, window_size_ = 0x8000; break;
  }
  // GR05 write mode 0, GR01 no set/reset, GR03 no rotate and plain replace,
  // GR08 every bit from the CPU: a byte written is stored as it is.
  bool plain = (gc_[5] & 3) == 0 && (gc_[1] & 15) == 0 && gc_[3] == 0 && gc_[8] == 0xFF;
  bool chain4 = seq_[4] & 0x08;       // SR04 bit 3
  bool odd_even = !(seq_[4] & 0x04);  // SR04 bit 2 clear: odd/even addressing
  fast_chain4_ = plain && chain4 && (seq_[2] & 15) == 15;
  fast_unchained_ = plain && !chain4 && !odd_even;
}

// --- Memory window -------------------------------------------------------------

bool Vga::WindowOffset(std::uint32_t linear, std::uint32_t& offset) const {
  offset = linear - window_base_;
  if (linear < window_base_ || offset >= window_size_) return false;
  offset &= 0xFFFF;
  return true;
}

// Which planes a CPU write at `offset` reaches, and where in them (SR02 map
// mask, SR04 chain-4 and odd/even).
Vga::CpuTarget Vga::WriteTarget(std::uint32_t offset) const {
  std::uint8_t mask = seq_[2] & 15;
  if (seq_[4] & 0x08) return {offset & ~3u, std::uint8_t(mask & (1u << (offset & 3)))};
  if (!(seq_[4] & 0x04)) return {offset & ~1u, std::uint8_t(mask & ((offset & 1) ? 0x0A : 0x05))};
  return {offset, mask};
}

// The graphics controller's write path (GR00 set/reset, GR01 enable, GR03
// rotate and function, GR05 write mode, GR08 bit mask) against the latches.
void Vga::WritePlanes(CpuTarget t, std::uint8_t value) {
  std::uint8_t* cell = &planes_[4 * std::size_t(t.address)];
  int mode = gc_[5] & 3, function = (gc_[3] >> 3) & 3;
  std::uint8_t bit_mask = gc_[8];
  std::uint8_t rotated = Rotate(value, gc_[3] & 7);
  if (mode == 3) bit_mask &= rotated;
  for (int p = 0; p < 4; ++p) {
    if (!(t.planes & (1 << p))) continue;
    std::uint8_t latch = latch_[p], d;
    if (mode == 1) {
      cell[p] = latch;
      continue;
    }
    if (mode == 0) {
      d = (gc_[1] & (1 << p)) ? ((gc_[0] & (1 << p)) ? 0xFF : 0x00) : rotated;
    } else if (mode == 2) {
      d = (value & (1 << p)) ? 0xFF : 0x00;
    } else {
      d = (gc_[0] & (1 << p)) ? 0xFF : 0x00;
    }
    switch (function) {
      case 1: d &= latch; break;
      case 2: d |= latch; break;
      case 3: d ^= latch; break;
      default: break;
    }
    cell[p] = std::uint8_t((d & bit_mask) | (latch & ~bit_mask));
  }
}

// A CPU read loads the four latches and returns one plane (read mode 0, GR04
// read map select; chain-4 and odd/even pick the plane from the address) or
// the colour compare result (read mode 1, GR02 compare, GR07 don't care).
std::uint8_t Vga::ReadPlanes(std::uint32_t offset) {
  std::uint32_t address = offset;
  int plane = gc_[4] & 3;
  if (seq_[4] & 0x08) {
    address = offset & ~3u, plane = int(offset & 3);
  } else if (gc_[5] & 0x10) {
    address = offset & ~1u, plane = (plane & 2) | int(offset & 1);
  }
  std::memcpy(latch_.data(), &planes_[4 * std::size_t(address)], 4);
  if (!(gc_[5] & 0x08)) return latch_[std::size_t(plane)];
  std::uint8_t match = 0xFF;
  for (int p = 0; p < 4; ++p) {
    if (!(gc_[7] & (1 << p))) continue;
    std::uint8_t want = (gc_[2] & (1 << p)) ? 0xFF : 0x00;
    match &= std::uint8_t(~(latch_[std::size_t(p)] ^ want));
  }
  return match;
}

std::uint8_t Vga::CpuRead(std::uint32_t linear) {
  std::uint32_t o;
  if (!WindowOffset(linear, o)) return 0xFF;
  return ReadPlanes(o);
}

void Vga::CpuWrite(std::uint32_t linear, std::uint8_t value) {
  std::uint32_t o;
  if (!WindowOffset(linear, o)) return;
  if (fast_chain4_) {
    planes_[4 * std::size_t(o & ~3u) + (o & 3)] = value;
  } else {
    WritePlanes(WriteTarget(o), value);
  }
}

void Vga::CpuWriteBlock(std::uint32_t linear, const std::uint8_t* src, std::size_t count) {
  std::uint32_t o;
  if (fast_chain4_ && WindowOffset(linear, o) && o + count <= window_size_ &&
      o + count <= 0x10000) {
    // Chain-4: CPU bytes 4n..4n+3 are planes 0..3 at plane address 4n.
    std::uint8_t* base = planes_.data();
    std::size_t i = 0;
    for (; i < count && ((o + i) & 3); ++i) base[4 * ((o + i) & ~3u) + ((o + i) & 3)] = src[i];
    for (; i + 4 <= count; i += 4) std::memcpy(base + 4 * (o + i), src + i, 4);
    for (; i < count; ++i) base[4 * ((o + i) & ~3u) + ((o + i) & 3)] = src[i];
    return;
  }
  if (fast_unchained_ && WindowOffset(linear, o) && o + count <= window_size_ &&
      o + count <= 0x10000) {
    std::uint8_t mask = seq_[2] & 15;
    std::uint8_t* cell = &planes_[4 * std::size_t(o)];
    for (std::size_t i = 0; i < count; ++i, cell += 4) {
      for (int p = 0; p < 4; ++p) {
        if (mask & (1 << p)) cell[p] = src[i];
      }
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) CpuWrite(std::uint32_t(linear + i), src[i]);
}

void Vga::CpuReadBlock(std::uint32_t linear, std::uint8_t* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = CpuRead(std::uint32_t(linear + i));
}

void Vga::CpuFill(std::uint32_t linear, std::uint8_t value, std::size_t count) {
  std::uint32_t o;
  if (fast_chain4_ && WindowOffset(linear, o) && o + count <= window_size_ &&
      o + count <= 0x10000) {
    for (std::size_t i = 0; i < count; ++i) {
      std::uint32_t a = std::uint32_t(o + i);
      planes_[4 * std::size_t(a & ~3u) + (a & 3)] = value;
    }
    return;
  }
  for (std::size_t i = 0; i < count; ++i) CpuWrite(std::uint32_t(linear + i), value);
}

// --- BIOS mode sets ------------------------------------------------------------

void Vga::LoadFontGlyphs(const std::uint8_t* glyphs, int height) {
  // Font block 0 starts at plane 2 address 0; each character takes 32 bytes,
  // its scan lines first.
  constexpr std::uint32_t base = 0;
  for (int c = 0; c < 256; ++c) {
    for (int r = 0; r < 32; ++r) {
      std::uint8_t bits = r < height ? glyphs[c * height + r] : 0;
      planes_[4 * std::size_t(base + 32u * std::uint32_t(c) + std::uint32_t(r)) + 2] = bits;
    }
  }
}

void Vga::SetStandardMode(std::uint8_t mode, bool keep_memory) {
  const ModeTable& t = mode == 0x13 ? kMode13 : kMode03;
  bios_mode_ = mode == 0x13 ? 0x13 : 0x03;
  misc_output_ = t.misc;
  std::copy(std::begin(t.seq), std::end(t.seq), seq_.begin());
  std::fill(crtc_.begin(), crtc_.end(), 0);
  std::copy(std::begin(t.crtc), std::end(t.crtc), crtc_.begin());
  std::fill(gc_.begin(), gc_.end(), 0);
  std::copy(std::begin(t.gc), std::end(t.gc), gc_.begin());
  std::fill(attr_.begin(), attr_.end(), 0);
  std::copy(std::begin(t.attr), std::end(t.attr), attr_.begin());
  attr_index_ = 0x20;  // display fed from the palette registers
  attr_flipflop_ = false;
  seq_index_ = crtc_index_ = gc_index_ = 0;
  dac_mask_ = 0xFF;
  UpdateFastPaths();
  if (bios_mode_ == 0x03) {
    if (!keep_memory) {
      // Blank cells (space, light grey on black) in planes 0 and 1.
      for (std::size_t a = 0; a < 65536; ++a) {
        planes_[4 * a + 0] = 0x20;
        planes_[4 * a + 1] = 0x07;
      }
    }
    LoadFontGlyphs(font8x16_.data(), 16);
    TextPalette(dac_.data());
  } else {
    if (!keep_memory) std::fill(planes_.begin(), planes_.end(), 0);
    GraphicsPalette(dac_.data());
  }
}

void Vga::Load8x8Font() {
  LoadFontGlyphs(font8x8_.data(), 8);
  crtc_[kCrMaxScanLine] = std::uint8_t((crtc_[kCrMaxScanLine] & 0xE0) | 7);  // 8 scan lines a row
  crtc_[kCrCursorStart] = 0x06;                                              // cursor on lines 6..7
  crtc_[kCrCursorEnd] = 0x07;
  crtc_[kCrUnderline] = 0x07;  // underline on the last line
}

void Vga::Load8x16Font() {
  LoadFontGlyphs(font8x16_.data(), 16);
  crtc_[kCrMaxScanLine] = std::uint8_t((crtc_[kCrMaxScanLine] & 0xE0) | 15);
  crtc_[kCrCursorStart] = 0x0D;
  crtc_[kCrCursorEnd] = 0x0E;
  crtc_[kCrUnderline] = 0x1F;
}

// --- Scan-out ------------------------------------------------------------------

void Vga::ScanOut(Frame& out) const {
  for (int i = 0; i < 256; ++i) {
    const std::uint8_t* e = &dac_[3 * (i & dac_mask_)];
    out.rgb[i] = DacRgb(e[0], e[1], e[2]);
  }
  bool graphics = (attr_[0x10] & 0x01) || (gc_[6] & 0x01);  // AR10 / GR06 bit 0
  if (graphics) {
    ScanOutGraphics(out);
  } else {
    ScanOutText(out);
  }
  if (seq_[1] & 0x20) {  // SR01 bit 5: screen off
    std::fill(out.pixels.begin(), out.pixels.end(), 0);
    out.rgb[0] = 0;
  } else if (!(attr_index_ & 0x20)) {  // palette being reprogrammed: overscan colour
    std::fill(out.pixels.begin(), out.pixels.end(), attr_[0x11]);
  }
}

namespace {

// The CRT controller's walk down the screen: for each scan line, the address
// counter at the start of its character row and the row scan counter.
struct CrtcWalk {
  int displayed_lines;      // CR12 vertical display end + 1 (with CR07 bits 1, 6)
  int chars;                // CR01 horizontal display end + 1
  int line_compare;         // CR18 with CR07 bit 4, CR09 bit 6
  int max_scan;             // CR09 bits 0-4
  bool double_scan;         // CR09 bit 7
  std::uint32_t start;      // CR0C/CR0D start address
  std::uint32_t row_step;   // 2 x CR13 offset
  int addressing;           // 2 doubleword (CR14 bit 6), 0 byte (CR17 bit 6), 1 word
  int word_wrap_bit;        // CR17 bit 5: MA15 (set) or MA13 into address bit 0 in word mode
  bool cga_row0, cga_row1;  // CR17 bits 0/1 clear: row scan bits 0/1 replace address bits 13/14

  explicit CrtcWalk(const std::uint8_t* cr) {
    displayed_lines = (cr[0x12] | ((cr[0x07] & 0x02) << 7) | ((cr[0x07] & 0x40) << 3)) + 1;
    chars = std::min(cr[0x01] + 1, 128);
    line_compare = cr[0x18] | ((cr[0x07] & 0x10) << 4) | ((cr[0x09] & 0x40) << 3);
    max_scan = cr[0x09] & 0x1F;
    double_scan = cr[0x09] & 0x80;
    start = std::uint32_t((cr[0x0C] << 8) | cr[0x0D]);
    row_step = 2u * cr[0x13];
    addressing = (cr[0x14] & 0x40) ? 2 : (cr[0x17] & 0x40) ? 0 : 1;
    word_wrap_bit = (cr[0x17] & 0x20) ? 15 : 13;
    cga_row0 = !(cr[0x17] & 0x01);
    cga_row1 = !(cr[0x17] & 0x02);
  }

  std::uint32_t Address(std::uint32_t ma, int row_scan) const {
    ma &= 0xFFFF;
    std::uint32_t a = addressing == 2   ? (ma << 2) & 0xFFFF
                      : addressing == 0 ? ma
                                        : ((ma << 1) | ((ma >> word_wrap_bit) & 1)) & 0xFFFF;
    if (cga_row0) a = (a & ~0x2000u) | (std::uint32_t(row_scan & 1) << 13);
    if (cga_row1) a = (a & ~0x4000u) | (std::uint32_t(row_scan & 2) << 13);
    return a;
  }

  // Calls line(scan_line, row_address, row_scan) for scan lines 0..399.
  template <typename Fn>
  void Walk(Fn&& line) const {
    std::uint32_t row = start;
    int scan = 0, half = 0;
    for (int y = 0; y < int(kDisplayLines); ++y) {
      if (y == line_compare) row = 0, scan = 0, half = 0;
      line(y, row, scan);
      if (double_scan && (half ^= 1)) continue;
      if (scan == max_scan) {
        scan = 0;
        row += row_step;
      } else {
        scan = (scan + 1) & 0x1F;
      }
    }
  }
};

}  // namespace

// 256-colour graphics (AR10 bit 6): each character clock shows the bytes of
// planes 0..3 at the character's address as four pixels. One frame row per
// two scan lines (the even ones).
void Vga::ScanOutGraphics(Frame& out) const {
  CrtcWalk crtc(crtc_.data());
  out.width = crtc.chars * 4;
  out.height = int(kDisplayLines / 2);
  out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
  const std::uint8_t* mem = planes_.data();
  std::uint8_t border = attr_[0x11];
  crtc.Walk([&](int y, std::uint32_t row, int scan) {
    if (y & 1) return;
    std::uint8_t* dst = &out.pixels[std::size_t(y / 2) * std::size_t(out.width)];
    if (y >= crtc.displayed_lines) {
      std::memset(dst, border, std::size_t(out.width));
      return;
    }
    bool plain =
        !crtc.cga_row0 && !crtc.cga_row1 && (row & 0xFFFF) + std::uint32_t(crtc.chars) <= 0x4000u;
    if (plain && crtc.addressing == 2) {
      const std::uint8_t* src = mem + 16 * std::size_t(row & 0xFFFF);
      for (int c = 0; c < crtc.chars; ++c, src += 16, dst += 4) std::memcpy(dst, src, 4);
    } else if (plain && crtc.addressing == 0) {
      std::memcpy(dst, mem + 4 * std::size_t(row & 0xFFFF), 4 * std::size_t(crtc.chars));
    } else {
      for (int c = 0; c < crtc.chars; ++c, dst += 4) {
        std::memcpy(dst, mem + 4 * std::size_t(crtc.Address(row + std::uint32_t(c), scan)), 4);
      }
    }
  });
}

// A glyph row's eight dots as eight byte masks in memory order (leftmost
// dot first).
const std::array<std::uint64_t, 256> kDotMasks = [] {
  std::array<std::uint64_t, 256> t{};
  for (int bits = 0; bits < 256; ++bits) {
    std::uint8_t bytes[8];
    for (int b = 0; b < 8; ++b) bytes[b] = (bits & (0x80 >> b)) ? 0xFF : 0x00;
    std::memcpy(&t[std::size_t(bits)], bytes, 8);
  }
  return t;
}();

// The text scan-out's working memory, kept from frame to frame: which
// character code and attribute pairs have their glyph rows expanded in this
// frame (`stamp` equal to `generation`) and where (`slot`, 32 scan lines
// each in `glyphs`), and the expansion of each cell of the current row.
struct Vga::TextScratch {
  std::uint32_t generation = 0;
  std::array<std::uint32_t, 65536> stamp{}, slot{};
  std::vector<std::uint64_t> glyphs;
  std::array<std::uint32_t, 128> cells{};
};

// Text: plane 0 holds the character codes, plane 1 the attributes, plane 2
// the glyphs (SR03 selects the font blocks); 8 dots per character.
void Vga::ScanOutText(Frame& out) const {
  CrtcWalk crtc(crtc_.data());
  out.width = crtc.chars * 8;
  out.height = int(kDisplayLines);
  out.pixels.resize(std::size_t(out.width) * std::size_t(out.height));
  const std::uint8_t* mem = planes_.data();

  // Font block n (0..7) starts at plane 2 address 16K * (n & 3) + 8K * (n >> 2).
  auto block_base = [](int sel) {
    return 0x4000u * std::uint32_t(sel & 3) + 0x2000u * std::uint32_t((sel >> 2) & 1);
  };
  std::uint32_t font_a =
      block_base(((seq_[3] >> 2) & 3) | ((seq_[3] >> 3) & 4));              // SR03 bits 5,3,2
  std::uint32_t font_b = block_base((seq_[3] & 3) | ((seq_[3] >> 2) & 4));  // SR03 bits 4,1,0
  // AR00..AR0F through AR14 colour select (and AR10 bit 7) to a DAC index.
  std::uint8_t colour[16];
  for (int i = 0; i < 16; ++i) {
    std::uint8_t v = attr_[i] & 0x3F;
    if (attr_[0x10] & 0x80) v = std::uint8_t((v & 0x0F) | ((attr_[0x14] & 0x03) << 4));
    colour[i] = std::uint8_t(v | ((attr_[0x14] & 0x0C) << 4));
  }
  bool blink = attr_[0x10] & 0x08;  // AR10 bit 3: attribute bit 7 blinks
  bool blink_on = (out.number & 16) == 0;
  bool cursor_on = !(crtc_[kCrCursorStart] & 0x20) && (out.number & 8) == 0;
  int cursor_start = crtc_[kCrCursorStart] & 0x1F, cursor_end = crtc_[kCrCursorEnd] & 0x1F;
  std::uint32_t cursor = std::uint32_t((crtc_[kCrCursorHigh] << 8) | crtc_[kCrCursorLow]);
  int underline = crtc_[kCrUnderline] & 0x1F;
  std::uint8_t border = attr_[0x11];

  // One glyph row as eight DAC indices: the cell's character and attribute
  // at a scan line, without the cursor.
  auto expand = [&](std::uint8_t ch, std::uint8_t at, int scan) {
    std::uint32_t font = (at & 0x08) ? font_a : font_b;
    std::uint8_t bits = mem[4 * std::size_t(font + 32u * ch + std::uint32_t(scan)) + 2];
    std::uint8_t fg = colour[at & 0x0F];
    std::uint8_t bg = colour[blink ? (at >> 4) & 7 : at >> 4];
    if (underline == scan && (at & 0x77) == 0x01) bits = 0xFF;
    if (blink && (at & 0x80) && !blink_on) bits = 0;
    std::uint64_t lit = kDotMasks[bits];
    return (0x0101010101010101ull * fg & lit) | (0x0101010101010101ull * bg & ~lit);
  };
  auto cursor_row = [&](std::uint8_t at) { return 0x0101010101010101ull * colour[at & 0x0F]; };
  auto cursor_at = [&](std::uint32_t ma, int scan) {
    return cursor_on && ma == cursor && scan >= cursor_start && scan <= cursor_end;
  };

  // Where the character rows' cells do not depend on the scan line (the
  // row scan counter is not put on the address lines), each row's cells are
  // read once, and each character code and attribute of the frame has its
  // glyph rows expanded once, for all the scan lines of a character.
  if (!crtc.cga_row0 && !crtc.cga_row1) {
    TextScratch& t = text_scratch_.get();
    if (++t.generation == 0) {
      t.stamp.fill(0);
      t.generation = 1;
    }
    t.glyphs.clear();
    int rows_per_char = crtc.max_scan + 1;
    std::uint32_t cells_row = ~0u;
    crtc.Walk([&](int y, std::uint32_t row, int scan) {
      std::uint8_t* dst = &out.pixels[std::size_t(y) * std::size_t(out.width)];
      if (y >= crtc.displayed_lines) {
        std::memset(dst, border, std::size_t(out.width));
        return;
      }
      if (row != cells_row) {  // a new character row: its cells
        cells_row = row;
        for (int c = 0; c < crtc.chars; ++c) {
          std::uint32_t ma = (row + std::uint32_t(c)) & 0xFFFF;
          const std::uint8_t* cell = mem + 4 * std::size_t(crtc.Address(ma, 0));
          std::uint16_t key = std::uint16_t(cell[0] | (cell[1] << 8));
          if (t.stamp[key] != t.generation) {
            t.stamp[key] = t.generation;
            t.slot[key] = std::uint32_t(t.glyphs.size());
            for (int sc = 0; sc < 32; ++sc) {
              t.glyphs.push_back(sc < rows_per_char ? expand(cell[0], cell[1], sc) : 0);
            }
          }
          t.cells[std::size_t(c)] = t.slot[key];
        }
      }
      for (int c = 0; c < crtc.chars; ++c, dst += 8) {
        std::memcpy(dst, &t.glyphs[t.cells[std::size_t(c)] + std::size_t(scan)], 8);
      }
      // The cursor, over its cell.
      std::uint32_t c = (cursor - row) & 0xFFFF;
      if (c < std::uint32_t(crtc.chars) && cursor_at(cursor, scan)) {
        const std::uint8_t* cell = mem + 4 * std::size_t(crtc.Address(cursor, 0));
        std::uint64_t eight = cursor_row(cell[1]);
        std::memcpy(&out.pixels[std::size_t(y) * std::size_t(out.width) + 8 * std::size_t(c)],
                    &eight, 8);
      }
    });
    return;
  }

  crtc.Walk([&](int y, std::uint32_t row, int scan) {
    std::uint8_t* dst = &out.pixels[std::size_t(y) * std::size_t(out.width)];
    if (y >= crtc.displayed_lines) {
      std::memset(dst, border, std::size_t(out.width));
      return;
    }
    for (int c = 0; c < crtc.chars; ++c, dst += 8) {
      std::uint32_t ma = (row + std::uint32_t(c)) & 0xFFFF;
      const std::uint8_t* cell = mem + 4 * std::size_t(crtc.Address(ma, scan));
      std::uint64_t eight =
          cursor_at(ma, scan) ? cursor_row(cell[1]) : expand(cell[0], cell[1], scan);
      std::memcpy(dst, &eight, 8);
    }
  });
}

}  // namespace platform
