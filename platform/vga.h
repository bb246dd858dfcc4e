// VGA: video memory, the DAC, input status 1, the sequencer and CRT
// controller, the BIOS mode tables, and the scan-out that turns registers and
// memory into a picture once per retrace.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/device.h"
#include "platform/frame.h"

namespace platform {

class Machine;

class Vga : public Device {
 public:
  explicit Vga(Machine& machine);

  // Ports 3C0h..3DFh.
  std::uint8_t In8(std::uint16_t port) override;
  void Out8(std::uint16_t port, std::uint8_t value) override;
  Clocks StableUntil(std::uint16_t port, Clocks now) const override;

  // The CPU's memory window, linear addresses A0000h..BFFFFh.
  std::uint8_t CpuRead(std::uint32_t linear);
  void CpuWrite(std::uint32_t linear, std::uint8_t value);
  void CpuWriteBlock(std::uint32_t linear, const std::uint8_t* src, std::size_t count);
  void CpuReadBlock(std::uint32_t linear, std::uint8_t* dst, std::size_t count);
  void CpuFill(std::uint32_t linear, std::uint8_t value, std::size_t count);

  // Video BIOS support: program every register for a standard mode (03h,
  // 13h), clear video memory unless `keep_memory`, load the default palette.
  void SetStandardMode(std::uint8_t mode, bool keep_memory);
  // Load the 8x8 character set (int 10h, 1112h): 50 text rows.
  void Load8x8Font();
  std::uint8_t bios_mode() const { return bios_mode_; }

  // Display timing (the 25.175 MHz dot clock, 800 dots by 449 lines:
  // 70.086 Hz). Retrace k starts at RetraceStart(k).
  static Clocks RetraceStart(std::int64_t k);
  static Clocks RetraceEnd(std::int64_t k);
  static Clocks FrameStart(std::int64_t k);
  static std::int64_t FrameIndexAt(Clocks t);  // frame whose active period contains t
  static bool InRetrace(Clocks t);
  static constexpr std::int64_t kFramePeriodNum = 3579545LL * 800 * 449;  // clocks per
  static constexpr std::int64_t kFramePeriodDen = 3LL * 25175000;        // ... this many frames

  // The picture the registers and memory describe now.
  void ScanOut(Frame& out) const;

  // DAC entry as stored (6-bit values).
  std::array<std::uint8_t, 3> DacEntry(int index) const {
    return {dac_[index * 3], dac_[index * 3 + 1], dac_[index * 3 + 2]};
  }
  std::uint8_t sequencer(int index) const { return seq_[index & 7]; }
  std::uint8_t crtc(int index) const { return crtc_[index & 31]; }

 private:
  Machine& machine_;
  std::vector<std::uint8_t> planes_;  // 4 planes of 64 KB, interleaved: byte 4 * address + plane
  std::array<std::uint8_t, 768> dac_{};
  std::uint8_t dac_write_index_ = 0, dac_read_index_ = 0, dac_component_ = 0;
  std::uint8_t dac_read_component_ = 0;
  std::uint8_t dac_mask_ = 0xFF;
  std::array<std::uint8_t, 8> seq_{};
  std::uint8_t seq_index_ = 0;
  std::array<std::uint8_t, 32> crtc_{};
  std::uint8_t crtc_index_ = 0;
  std::array<std::uint8_t, 16> gc_{};
  std::uint8_t gc_index_ = 0;
  std::array<std::uint8_t, 32> attr_{};
  std::uint8_t attr_index_ = 0;
  bool attr_flipflop_ = false;
  std::uint8_t misc_output_ = 0x63;
  std::uint8_t bios_mode_ = 3;
  std::vector<std::uint8_t> font8x16_, font8x8_;
  bool font_8x8_loaded_ = false;
};

}  // namespace platform
