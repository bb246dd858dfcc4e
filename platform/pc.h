// The emulated PC as the intro sees it: ports, memory, interrupts, the BIOS
// and DOS services, all on the machine's one virtual clock.
//
// These free functions act on the current machine (see machine.h). Code
// between two of these calls takes no virtual time; every port access and
// BIOS-data read costs kIoCost clocks, and before each call the machine runs,
// in time order, every interrupt that has become due, each with the clock at
// its own time.
//
// Calls made outside an interrupt handler may throw StopRequest (the host
// asked the run to end) or FatalError; see machine.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace platform {

// ---------------------------------------------------------------------------
// Addresses

// A real-mode far address, segment:offset.
struct FarPtr {
  std::uint16_t offset = 0;
  std::uint16_t segment = 0;

  // 20-bit linear address (the address line A20 is off: wraps at 1 MB).
  constexpr std::uint32_t Linear() const {
    return ((std::uint32_t(segment) << 4) + offset) & 0xFFFFFu;
  }
  friend constexpr bool operator==(FarPtr, FarPtr) = default;
};

inline constexpr FarPtr kVgaWindow{0x0000, 0xA000};      // mode 13h screen, A000:0000
inline constexpr FarPtr kTextWindow{0x0000, 0xB800};     // colour text screen
inline constexpr std::uint32_t kBiosDataLinear = 0x400;  // 0040:0000

// ---------------------------------------------------------------------------
// Ports (each access costs kIoCost)

// The PC's own devices' ports.
inline constexpr std::uint16_t kPicCommand = 0x20;       // 8259A: OCW2, end of interrupt
inline constexpr std::uint8_t kEndOfInterrupt = 0x20;    // OCW2: non-specific EOI
inline constexpr std::uint16_t kPitChannel0 = 0x40;      // 8254: channel 0 count, low then high
inline constexpr std::uint16_t kPitCommand = 0x43;       // 8254: control word
inline constexpr std::uint8_t kPitChannel0Mode3 = 0x36;  // channel 0, low then high, mode 3, binary

// The VGA's ports (colour addresses).
inline constexpr std::uint16_t kVgaPorts = 0x3C0;  // the first of its 32
inline constexpr std::uint16_t kVgaPortCount = 0x20;
inline constexpr std::uint16_t kSeqIndex = 0x3C4;  // sequencer index, then data
inline constexpr std::uint16_t kSeqData = 0x3C5;
inline constexpr std::uint16_t kDacWriteIndex = 0x3C8;  // the DAC entry the next writes go to
inline constexpr std::uint16_t kDacData = 0x3C9;        // red, green, blue, 6 bits each
inline constexpr std::uint16_t kCrtcIndex = 0x3D4;      // CRT controller index, then data
inline constexpr std::uint16_t kCrtcData = 0x3D5;
inline constexpr std::uint16_t kInputStatus1 = 0x3DA;
inline constexpr std::uint8_t kVerticalRetrace = 0x08;  // input status 1, bit 3

std::uint8_t In8(std::uint16_t port);
void Out8(std::uint16_t port, std::uint8_t value);
std::uint16_t In16(std::uint16_t port);               // in ax, dx
void Out16(std::uint16_t port, std::uint16_t value);  // out dx, ax
// rep outsb: `count` byte writes to one port, each costing kIoCost.
void OutString8(std::uint16_t port, const std::uint8_t* data, std::size_t count);

// A polling loop: reads `port` until (value & mask) == expect and returns the
// last value read. Exactly equivalent to the loop
//   do v = In8(port); while ((v & mask) != expect);
// (every read costs kIoCost, interrupts run at their times), but
// fast-forwarded when the device can tell how long its value holds.
std::uint8_t PollPort(std::uint16_t port, std::uint8_t mask, std::uint8_t expect);

// ---------------------------------------------------------------------------
// CPU

void DisableInterrupts();  // cli
void EnableInterrupts();   // sti; a pending interrupt is taken at once
bool InterruptsEnabled();

// The numeric coprocessor probe (fninit / fnstsw): false on a machine
// configured without one.
bool CoprocessorPresent();

// The processor spins for `clocks` doing nothing observable (the body of a
// busy-wait whose exit time the caller has worked out). Interrupts run at
// their times meanwhile. Costs no host time offline.
void Spin(Clocks clocks);

// The processor computes for `clocks` at the machine's default speed (one
// refresh per frame of a frame-bound scene); a slower machine (a lower
// frame budget) takes proportionally longer. For long computations whose
// results show only when they are done: time passes, interrupts run.
void Compute(Clocks clocks);

// End of one frame of a scene that renders as fast as the processor allows:
// spends the rest of the machine's frame budget (one display refresh by
// default, or the host's --fps setting) counted from the previous call.
void EndFrame();

// ---------------------------------------------------------------------------
// Memory. Memory accesses cost no virtual time. Addresses in A0000..BFFFF go
// to the VGA's memory window; everything else is conventional memory.

std::uint8_t Peek8(std::uint32_t linear);
void Poke8(std::uint32_t linear, std::uint8_t value);
std::uint16_t Peek16(std::uint32_t linear);  // little-endian
void Poke16(std::uint32_t linear, std::uint16_t value);
std::uint32_t Peek32(std::uint32_t linear);
void ReadBlock(std::uint32_t linear, void* dst, std::size_t count);
void WriteBlock(std::uint32_t linear, const void* src, std::size_t count);
void FillBlock(std::uint32_t linear, std::uint8_t value, std::size_t count);
void CopyBlock(std::uint32_t src_linear, std::uint32_t dst_linear, std::size_t count);

// Direct host pointer to `count` bytes of conventional memory, for inner
// loops over off-screen buffers. Throws FatalError for video memory or a
// range past 1 MB.
std::uint8_t* RamPtr(std::uint32_t linear, std::size_t count);
inline std::uint8_t* RamPtr(FarPtr p, std::size_t count) { return RamPtr(p.Linear(), count); }

// ---------------------------------------------------------------------------
// Program heap: a fixed 200,000-byte arena in conventional memory, the
// program's own allocator (separate from DOS's). Blocks are paragraph
// aligned and returned with offset 0. Running out is a FatalError.

inline constexpr std::uint32_t kHeapBytes = 200000;
FarPtr HeapAlloc(std::uint32_t bytes);
void HeapFree(FarPtr block, std::uint32_t bytes);

// ---------------------------------------------------------------------------
// Code addresses and interrupt vectors

// An interrupt handler or other far routine of the program. The machine
// gives each a far address (in the program's code segment) on first use, so
// that it can stand in the vector table and be called through it.
using Routine = void (*)();
FarPtr CodeAddress(Routine routine);

// Calls the routine at `address` "as an interrupt" (pushf; call far). The
// routine may be one of the program's or a BIOS handler.
void CallAsInterrupt(FarPtr address);

// Interrupt vectors through DOS (int 21h, functions 35h and 25h). The vector
// table itself is plain memory at 0000:0000 (vector n at 4n: offset, then
// segment) and may also be read and written there.
FarPtr DosGetVector(std::uint8_t vector);
void DosSetVector(std::uint8_t vector, FarPtr handler);

// ---------------------------------------------------------------------------
// BIOS

// A BIOS-data read (costs kIoCost).
std::uint8_t BiosData8(std::uint16_t offset);  // 0040:offset
std::uint16_t BiosData16(std::uint16_t offset);
std::uint32_t BiosData32(std::uint16_t offset);
inline constexpr std::uint16_t kBiosTickCount = 0x6C;    // 32-bit, daily count of timer ticks
inline constexpr std::uint16_t kBiosTextRows = 0x84;     // text rows minus one
inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;  // 1,573,040

// Timing of the BIOS clock tick, read from the machine's timer hardware:
// the clocks since the tick count last advanced and the length in clocks of
// the last complete tick (65,536 at the BIOS rate; 55 x 1,193 while the
// music player runs the timer at 1 kHz and passes every 55th interrupt on).
// Costs three port accesses, like a latched read of a timer channel.
struct TickTiming {
  std::uint32_t clocks_into_tick;
  std::uint32_t clocks_per_tick;
};
TickTiming ReadTickTiming();

// Video BIOS, int 10h, with the registers it uses.
struct Regs {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
  std::uint16_t es = 0, bp = 0, si = 0, di = 0;
  bool carry = false;
  std::uint8_t ah() const { return std::uint8_t(ax >> 8); }
  std::uint8_t al() const { return std::uint8_t(ax); }
  std::uint8_t bh() const { return std::uint8_t(bx >> 8); }
  std::uint8_t bl() const { return std::uint8_t(bx); }
};
void Int10(Regs& regs);

// ---------------------------------------------------------------------------
// DOS

// Allocate (int 21h, 48h) and free (49h) memory in 16-byte paragraphs.
// Allocate returns the block's segment, or nothing when no free block is
// large enough.
std::optional<std::uint16_t> DosAllocate(std::uint16_t paragraphs);
void DosFree(std::uint16_t segment);
std::uint32_t DosParagraphsInUse();

// The value of an environment variable, as the program's environment block
// holds it (the host's variables pass through unchanged).
std::optional<std::string> DosGetEnv(std::string_view name);

// Console output (int 21h, write to standard output): goes to the host's
// standard output and, through the BIOS teletype, to the text screen.
void DosWrite(std::string_view text);

// ---------------------------------------------------------------------------
// Host annotations (cost nothing, change nothing in the machine)

// The intro tells the host that a scene of its sequence begins, by the
// scene's name (driver/scenes.h lists them), and "end" when the sequence is
// over.
void AnnounceScene(std::string_view name);

// The intro tells the host that a run could go on from this moment: the end
// of a frame of a scene's loop whose state between frames is all the
// program's data, so that a machine saved here, with the intro entered at
// the top of that loop's next frame (driver/intro.h), goes on exactly as
// this run does.
void AnnounceResumePoint();

}  // namespace platform
