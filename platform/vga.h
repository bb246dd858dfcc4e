// VGA: video memory (four 64 KB planes), the DAC, input status 1, the
// sequencer, CRT controller, graphics controller and attribute controller,
// the BIOS mode tables, and the scan-out that turns registers and memory into
// a picture once per retrace.
//
// Register names and bit meanings follow the IBM VGA technical reference
// (sequencer SR, CRT controller CR, graphics controller GR, attribute
// controller AR, miscellaneous output MOR).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/board_link.h"
#include "platform/device.h"
#include "platform/frame.h"

namespace platform {

class Board;

class Vga : public Device {
 public:
  explicit Vga(Board& board);
  ~Vga() override;
  // The VGA's state: see BoardLink (a copy is on no board); the text
  // scan-out's working memory is not copied.
  Vga(const Vga& other);
  Vga& operator=(const Vga& other);

  // Ports 3C0h..3DFh.
  std::uint8_t In8(std::uint16_t port) override;
  void Out8(std::uint16_t port, std::uint8_t value) override;
  Clocks StableUntil(std::uint16_t port, Clocks now) const override;

  // The CPU's memory window, linear addresses A0000h..BFFFFh; which part of
  // it answers is set by GR06 (memory map select).
  std::uint8_t CpuRead(std::uint32_t linear);
  void CpuWrite(std::uint32_t linear, std::uint8_t value);
  void CpuWriteBlock(std::uint32_t linear, const std::uint8_t* src, std::size_t count);
  void CpuReadBlock(std::uint32_t linear, std::uint8_t* dst, std::size_t count);
  void CpuFill(std::uint32_t linear, std::uint8_t value, std::size_t count);

  // Video BIOS support: program every register for a standard mode (03h,
  // 13h), clear video memory unless `keep_memory`, load the text font (mode
  // 03h) and the default palette.
  void SetStandardMode(std::uint8_t mode, bool keep_memory);
  // The character generator's 8x8 set (int 10h, 1112h): glyphs into font
  // block 0, 8 scan lines per character row (50 rows on 400 lines).
  void Load8x8Font();
  void Load8x16Font();  // int 10h 1114h: back to 16 scan lines a row, 25 rows
  std::uint8_t bios_mode() const { return bios_mode_; }

  // Display timing (the 25.175 MHz dot clock, 800 dots by 449 lines:
  // 70.086 Hz). Lines 0..399 are displayed; retrace k starts at
  // RetraceStart(k) (line 412) and lasts two lines.
  static Clocks RetraceStart(std::int64_t k);
  static Clocks RetraceEnd(std::int64_t k);
  static Clocks DisplayEnd(std::int64_t k);  // end of the displayed lines of frame k
  static Clocks FrameStart(std::int64_t k);
  static std::int64_t FrameIndexAt(Clocks t);  // frame whose active period contains t
  static bool InRetrace(Clocks t);
  static bool DisplayDisabled(Clocks t);  // input status 1 bit 0 (vertical non-display)
  static constexpr std::int64_t kFramePeriodNum = 3579545LL * 800 * 449;  // clocks per
  static constexpr std::int64_t kFramePeriodDen = 3LL * 25175000;         // ... this many frames

  // The picture the registers and memory describe now: 320x200 in the
  // 256-colour graphics modes (one row per two of the 400 scan lines), 640x400
  // in text modes. `out.number` selects the cursor and blink phase.
  void ScanOut(Frame& out) const;

  // Register and memory inspection (for tests and hosts).
  std::array<std::uint8_t, 3> DacEntry(int index) const {
    return {dac_[index * 3], dac_[index * 3 + 1], dac_[index * 3 + 2]};
  }
  std::uint8_t sequencer(int index) const { return seq_[index & 7]; }
  std::uint8_t crtc(int index) const { return crtc_[index & 63]; }
  std::uint8_t graphics(int index) const { return gc_[index & 15]; }
  std::uint8_t attribute(int index) const { return attr_[index & 31]; }
  std::uint8_t misc_output() const { return misc_output_; }
  std::uint8_t PlaneByte(int plane, std::uint16_t address) const {
    return planes_[4 * std::size_t(address) + std::size_t(plane & 3)];
  }

 private:
  struct CpuTarget {
    std::uint32_t address;  // plane address, 0..FFFFh
    std::uint8_t planes;    // bit p: plane p takes the write
  };
  bool WindowOffset(std::uint32_t linear, std::uint32_t& offset) const;
  CpuTarget WriteTarget(std::uint32_t offset) const;
  void WritePlanes(CpuTarget t, std::uint8_t value);
  std::uint8_t ReadPlanes(std::uint32_t offset);
  void UpdateFastPaths();
  void WriteCrtc(std::uint8_t index, std::uint8_t value);
  void LoadFontGlyphs(const std::uint8_t* glyphs, int height);
  void ScanOutGraphics(Frame& out) const;
  void ScanOutText(Frame& out) const;

  // The text scan-out's working memory (vga.cpp), kept from frame to frame
  // so that a frame does not allocate: it holds nothing a frame leaves for
  // the next.
  struct TextScratch;
  Scratch<TextScratch> text_scratch_;

  BoardLink board_;
  std::vector<std::uint8_t> planes_;     // 4 planes of 64 KB, interleaved: byte 4 * address + plane
  std::array<std::uint8_t, 4> latch_{};  // GR read latches, one byte per plane

  std::array<std::uint8_t, 768> dac_{};  // 256 entries of (red, green, blue), 0..63
  std::uint8_t dac_write_index_ = 0, dac_write_component_ = 0;  // component 0..2
  std::uint8_t dac_read_index_ = 0, dac_read_component_ = 0;
  std::uint8_t dac_state_ = 0;    // 3C7h read: 0 after a write-index set, 3 after a read-index set
  std::uint8_t dac_mask_ = 0xFF;  // 3C6h pel mask, ANDed with every pixel

  std::array<std::uint8_t, 8> seq_{};  // SR00..SR04 used
  std::uint8_t seq_index_ = 0;
  std::array<std::uint8_t, 64> crtc_{};  // CR00..CR18 used
  std::uint8_t crtc_index_ = 0;
  std::array<std::uint8_t, 16> gc_{};  // GR00..GR08 used
  std::uint8_t gc_index_ = 0;
  std::array<std::uint8_t, 32> attr_{};  // AR00..AR14 used
  std::uint8_t attr_index_ = 0;          // bits 0-4 index, bit 5 palette address source (PAS)
  bool attr_flipflop_ = false;           // false: next 3C0h write is an index
  std::uint8_t misc_output_ = 0x67;
  std::uint8_t bios_mode_ = 3;

  // Memory window from GR06 bits 2-3.
  std::uint32_t window_base_ = 0xB8000, window_size_ = 0x8000;
  // Writes that need no graphics-controller work: chain-4 with every plane
  // enabled (mode 13h), or unchained with the map mask applied alone.
  bool fast_chain4_ = false, fast_unchained_ = false;

  std::vector<std::uint8_t> font8x16_, font8x8_;  // 256 glyphs each, one byte per scan line
};

}  // namespace platform
