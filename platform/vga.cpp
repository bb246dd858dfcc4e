#include "platform/vga.h"

#include <algorithm>
#include <cstring>

#include "platform/machine.h"

namespace platform {
namespace {

constexpr std::int64_t kLines = 449;
constexpr std::int64_t kRetraceStartLine = 412;  // vertical retrace start (CRTC 10h in mode 13h)
constexpr std::int64_t kRetraceEndLine = 414;    // two lines of vertical sync

Clocks LineTime(std::int64_t line) {
  return Clocks((__int128(line) * Vga::kFramePeriodNum) / (kLines * Vga::kFramePeriodDen));
}

}  // namespace

Vga::Vga(Machine& machine) : machine_(machine), planes_(4 * 65536, 0) {}

Clocks Vga::FrameStart(std::int64_t k) { return LineTime(k * kLines); }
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

Clocks Vga::StableUntil(std::uint16_t port, Clocks now) const {
  if (port != 0x3DA) return now;
  std::int64_t k = FrameIndexAt(now);
  if (now < RetraceStart(k)) return RetraceStart(k) - 1;
  if (now < RetraceEnd(k)) return RetraceEnd(k) - 1;
  return RetraceStart(k + 1) - 1;
}

std::uint8_t Vga::In8(std::uint16_t port) {
  switch (port) {
    case 0x3DA: {
      attr_flipflop_ = false;
      return InRetrace(machine_.Now()) ? 0x09 : 0x00;
    }
    case 0x3C4: return seq_index_;
    case 0x3C5: return seq_[seq_index_ & 7];
    case 0x3D4: return crtc_index_;
    case 0x3D5: return crtc_[crtc_index_ & 31];
    case 0x3C6: return dac_mask_;
    case 0x3C8: return dac_write_index_;
    case 0x3C9: {
      std::uint8_t v = dac_[dac_read_index_ * 3 + dac_read_component_];
      if (++dac_read_component_ == 3) {
        dac_read_component_ = 0;
        ++dac_read_index_;
      }
      return v;
    }
    case 0x3CC: return misc_output_;
    default: return 0xFF;
  }
}

void Vga::Out8(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case 0x3C4: seq_index_ = value; break;
    case 0x3C5: seq_[seq_index_ & 7] = value; break;
    case 0x3D4: crtc_index_ = value; break;
    case 0x3D5: crtc_[crtc_index_ & 31] = value; break;
    case 0x3C6: dac_mask_ = value; break;
    case 0x3C7: dac_read_index_ = value; dac_read_component_ = 0; break;
    case 0x3C8: dac_write_index_ = value; dac_component_ = 0; break;
    case 0x3C9:
      // The DAC keeps the low six bits of each value; the index advances
      // after the third byte of an entry.
      dac_[dac_write_index_ * 3 + dac_component_] = value & 0x3F;
      if (++dac_component_ == 3) {
        dac_component_ = 0;
        ++dac_write_index_;
      }
      break;
    default: break;
  }
}

// Memory window. Chain-4 (mode 13h): address bits 0-1 select the plane.
// Odd/even (text): address bit 0 selects plane 0 or 1.
std::uint8_t Vga::CpuRead(std::uint32_t linear) {
  if (bios_mode_ == 0x13) {
    if (linear >= 0xB0000) return 0xFF;
    std::uint32_t o = linear - 0xA0000;
    return planes_[((o & ~3u) << 2) | (o & 3)];
  }
  if (linear < 0xB8000) return 0xFF;
  std::uint32_t o = linear - 0xB8000;
  return planes_[((o & ~1u) << 2) | (o & 1)];
}

void Vga::CpuWrite(std::uint32_t linear, std::uint8_t value) {
  if (bios_mode_ == 0x13) {
    if (linear >= 0xB0000) return;
    std::uint32_t o = linear - 0xA0000;
    planes_[((o & ~3u) << 2) | (o & 3)] = value;
    return;
  }
  if (linear < 0xB8000) return;
  std::uint32_t o = linear - 0xB8000;
  planes_[((o & ~1u) << 2) | (o & 1)] = value;
}

void Vga::CpuWriteBlock(std::uint32_t linear, const std::uint8_t* src, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) CpuWrite(std::uint32_t(linear + i), src[i]);
}
void Vga::CpuReadBlock(std::uint32_t linear, std::uint8_t* dst, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) dst[i] = CpuRead(std::uint32_t(linear + i));
}
void Vga::CpuFill(std::uint32_t linear, std::uint8_t value, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) CpuWrite(std::uint32_t(linear + i), value);
}

void Vga::SetStandardMode(std::uint8_t mode, bool keep_memory) {
  bios_mode_ = mode;
  if (!keep_memory) std::fill(planes_.begin(), planes_.end(), 0);
  // Default palette: 16 colours, 16 greys, then hue ramps.
  static const std::uint8_t kEga[16][3] = {
      {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
      {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
      {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}};
  for (int i = 0; i < 256; ++i) {
    std::uint8_t r = 0, g = 0, b = 0;
    if (i < 16) {
      r = kEga[i][0], g = kEga[i][1], b = kEga[i][2];
    } else if (i < 32) {
      r = g = b = std::uint8_t((i - 16) * 63 / 15);
    }
    dac_[i * 3] = r, dac_[i * 3 + 1] = g, dac_[i * 3 + 2] = b;
  }
}

void Vga::Load8x8Font() { font_8x8_loaded_ = true; }

void Vga::ScanOut(Frame& out) const {
  for (int i = 0; i < 256; ++i) {
    out.rgb[i] = (std::uint32_t(Dac6To8(dac_[i * 3])) << 16) |
                 (std::uint32_t(Dac6To8(dac_[i * 3 + 1])) << 8) | Dac6To8(dac_[i * 3 + 2]);
  }
  if (bios_mode_ == 0x13) {
    out.width = 320;
    out.height = 200;
    out.pixels.resize(64000);
    for (std::uint32_t o = 0; o < 64000; ++o) out.pixels[o] = planes_[((o & ~3u) << 2) | (o & 3)];
    return;
  }
  out.width = 640;
  out.height = 400;
  out.pixels.assign(640 * 400, 0);
}

}  // namespace platform
