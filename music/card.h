// Card operations: the GF1's register interface as the player uses it.
//
// Every operation acts on the card at `CardPort` (song.h), B below, through
// the port calls of platform/pc.h. Ports:
//   B+0    mix control (write): bit 0 line in off, bit 1 line out off;
//          3 = both off, 0 = both on. Its reads serve as a bus delay.
//   B+6    interrupt status (read)
//   B+102h voice select: voice registers act on this voice (0..31)
//   B+103h register select
//   B+104h 16-bit data (one 16-bit access)
//   B+105h 8-bit data (the high byte of the 16-bit data port)
//   B+107h card memory data at the address of registers 43h/44h
//
// Registers (voice registers are read back as their number + 80h):
//   00h voice control: bit 0 stopped, bit 1 stop, bit 3 loop; 3 = stop,
//       0 = run once, 8 = run looped
//   01h frequency control: one unit = 30.3 Hz of sample rate
//   02h/03h loop start, 04h/05h loop end: card addresses (WriteAddress)
//   06h ramp rate (3Fh: a ramp over the full range in about 1 ms)
//   07h/08h ramp start/end: the high byte of a volume word
//   09h current volume: 16-bit, top 12 bits logarithmic
//   0Ah/0Bh current position (read as 8Ah/8Bh): card address
//   0Ch pan: 0 full left .. 15 full right
//   0Dh volume control: bit 0 stopped, bit 1 stop, bit 6 decreasing;
//       3 = stop, 0 = ramp up, 40h = ramp down
//   0Eh active voices: 0C0h + count - 1
//   41h DMA control, 45h timer control, 49h sampling control (reads of
//       41h and 49h clear their interrupts); 43h/44h card memory address
//       (low 16 bits / bits 16..19); 4Ch reset: 0 reset, 1 run, 3 run with
//       output; 8Fh interrupt source (read to clear)
#pragma once

#include <cstdint>

namespace music {

// The registers above by name.
inline constexpr std::uint8_t kVoiceControl = 0x00, kFrequency = 0x01;
inline constexpr std::uint8_t kLoopStartHigh = 0x02, kLoopStartLow = 0x03;
inline constexpr std::uint8_t kEndHigh = 0x04, kEndLow = 0x05;
inline constexpr std::uint8_t kRampRate = 0x06, kRampStart = 0x07, kRampEnd = 0x08;
inline constexpr std::uint8_t kCurrentVolume = 0x09;
inline constexpr std::uint8_t kPositionHigh = 0x0A, kPositionLow = 0x0B;
inline constexpr std::uint8_t kPan = 0x0C, kVolumeControl = 0x0D, kActiveVoices = 0x0E;
inline constexpr std::uint8_t kDmaControl = 0x41, kDramAddressLow = 0x43, kDramAddressHigh = 0x44;
inline constexpr std::uint8_t kTimerControl = 0x45, kSamplingControl = 0x49, kReset = 0x4C;
inline constexpr std::uint8_t kIrqSource = 0x8F;
// Voice control and volume control values.
inline constexpr std::uint8_t kVoiceStop = 3, kRampStop = 3, kRampUp = 0x00, kRampDown = 0x40;

// B+102h <- v.
void SelectVoice(std::uint8_t voice);

// B+103h <- r, then B+105h <- b.
void WriteReg8(std::uint8_t reg, std::uint8_t value);
// B+103h <- r, then one 16-bit write of w to B+104h.
void WriteReg16(std::uint8_t reg, std::uint16_t value);
// B+103h <- r, then a read of B+105h / a 16-bit read of B+104h. Voice
// registers are read as their number + 80h.
std::uint8_t ReadReg8(std::uint8_t reg);
std::uint16_t ReadReg16(std::uint8_t reg);

// Six reads of B+0: the pause the card needs between reset steps and after
// position and voice control writes.
void SettleDelay();

// A 20-bit card address into a register pair (loop start 02h/03h, loop end
// 04h/05h, position 0Ah/0Bh): high <- a shr 7, low <- (a and 7Fh) shl 9
// (the low register's bits 8..5 are a fraction of a byte, written as 0).
void WriteAddress(std::uint8_t high_reg, std::uint8_t low_reg, std::uint32_t address);
// Reads a pair back (pass the read numbers, e.g. 8Ah/8Bh): (high shl 7) or
// ((low shr 9) and 7Fh), the whole byte part of the address (20 bits).
std::uint32_t ReadAddress(std::uint8_t high_reg, std::uint8_t low_reg);

// One byte into card memory: 43h <- a and FFFFh (16-bit), 44h <- a shr 16,
// then the byte to B+107h.
void PokeDram(std::uint32_t address, std::uint8_t value);

// Moves the selected voice's volume from the volume word `old_volume` to
// `new_volume`. Equal high bytes: 0Dh <- 3 and 09h <- new_volume. Otherwise a
// ramp: 0Dh <- 3, 07h <- the smaller high byte, 08h <- the larger, then 0Dh
// <- 0 (up) if new_volume > old_volume, else 40h (down).
void ChangeVolume(std::uint16_t old_volume, std::uint16_t new_volume);

}  // namespace music
