// The sound card: a GF1 wavetable synthesiser with 1 MB of card memory at
// its base port B (ports B+0..B+0Fh and B+100h..B+10Fh).
//
// Ports:
//   B+0    mix control (write): bit 0 line in off, bit 1 line out off.
//          Reads return FFh.
//   B+6    interrupt status (read): always 0, no interrupt is ever raised.
//   B+102h voice select (0..31)
//   B+103h register select
//   B+104h data, low byte (a 16-bit access here is the whole 16-bit data)
//   B+105h data, high byte; 8-bit registers are written and read here. A
//          write here completes a register write with the low byte last
//          written to B+104h.
//   B+107h card memory at the address of global registers 43h/44h (the
//          address does not advance).
//
// Global registers:
//   0Eh active voices: bits 5..0 = count - 1, 14..32 voices (values below
//       13 act as 14). The voices are serviced one after the other, so the
//       card's output rate is kVoiceServiceHz / count (31,027.2 Hz for 20).
//   41h DMA control, 45h timer control, 49h sampling control: stored and
//       read back; reading 41h, 49h and 8Fh clears their interrupt bits
//       (none is ever set here: DMA, timers, sampling and voice interrupts
//       are not modelled).
//   43h card memory address bits 15..0, 44h bits 19..16.
//   4Ch reset: bit 0 run (0 holds the chip in reset, which returns every
//       voice and the global registers, but not card memory, to their
//       power-on state), bit 1 output enable (the DAC).
//   8Fh interrupt source (read): FFh, nothing pending.
//
// Voice registers (written as r, read as r + 80h):
//   00h voice control: bit 0 stopped, bit 1 stop, bit 2 16-bit data
//       (ignored: samples are 8-bit signed), bit 3 loop, bit 4 bidirectional
//       loop, bit 6 direction (1 = decreasing). A voice runs while bits 0 and
//       1 are clear; a voice that passes its end without loop stops there
//       (bit 0 set, position = the end address); a looped one goes on at the
//       loop start with the overshoot kept.
//   01h frequency control: the position advances by value / 1024 bytes per
//       output frame; at 20 active voices one unit is 30.3 Hz of sample rate
//       exactly (kVoiceServiceHz = 620,544 = 30.3 x 1024 x 20).
//   02h/03h loop start, 04h/05h loop end, 0Ah/0Bh position (20-bit card
//       addresses): high register bits 12..0 = address bits 19..7, low
//       register bits 15..9 = address bits 6..0, bits 8..5 = a fraction of a
//       byte (16ths). The position runs with 10 fraction bits; bits 8..5 show
//       its top four.
//   06h ramp rate: bits 5..0 the step added to (or taken from) the 12-bit
//       volume, bits 7..6 how often: every 1, 8, 64 or 512 output frames. At
//       3Fh a ramp covers the player's fades (at most 2,326 steps) in 37
//       frames, 1.19 ms at 20 voices, and the whole range in 65 frames.
//   07h/08h ramp start/end: bits 7..0 = bits 11..4 of the 12-bit volume.
//   09h current volume: bits 15..4 = the 12-bit volume v: exponent v >> 8,
//       mantissa v & FFh; gain = (256 + mantissa) x 2^exponent / (511 x
//       2^15): 256 steps a doubling (0.0235 dB a step on average), 4095 =
//       0 dB, 0 = silent.
//   0Ch pan: 0 full left .. 15 full right, constant power: with
//       a = pan x 90 degrees / 15, left gain cos a, right gain sin a.
//   0Dh volume control: bit 0 stopped, bit 1 stop, bit 2 loop, bit 3
//       bidirectional, bit 6 direction (1 = decreasing). A ramp runs while
//       bits 0 and 1 are clear; without loop it stops at its bound (bit 0
//       set, volume = the bound).
//
// Mixing: every active voice, stopped or not, sounds the byte at its
// position, linearly interpolated with the next byte by the position's
// fraction (the card memory byte after a sample's end is there for this),
// times its volume and pan gains. A stopped voice therefore holds its last
// value, as on the chip. The voices are summed at unity gain: a full-scale
// voice at 0 dB and full pan gives full scale (-32,768 for a byte of -128),
// and the sum of all active voices, rounded and saturated to 16 bits, is the
// card's output; keeping it within 16 bits is the music's business.
//
// Timing: the card's output rate is kVoiceServiceHz / count: one frame
// every `count` voice slots of 1 / kVoiceServiceHz s (31,027.2 Hz for 20
// voices). Before every port access at virtual time t the card first
// produces all frames that begin by t, then the access acts. A change of
// the active voice count takes effect with the next frame. The output
// stays at the card's own rate: a host resamples it once to the rate it
// needs (platform/resampler.h). The audio path is integer arithmetic in
// effect (the mix is exact in doubles): the output is the same at every
// optimisation level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"

namespace platform {

class Board;

class Gf1 : public Device {
 public:
  // Attaches itself to B+0..B+0Fh and B+100h..B+10Fh of `machine`.
  Gf1(Board& board, std::uint16_t base_port);
  ~Gf1() override;
  // The card's state: a copy holds it on no board (see BoardLink), sharing
  // the card memory until either writes to it; assigning one card to another
  // gives it that state at its own ports.
  Gf1(const Gf1& other);
  Gf1& operator=(const Gf1& other);

  std::uint8_t In8(std::uint16_t port) override;
  void Out8(std::uint16_t port, std::uint8_t value) override;
  std::uint16_t In16(std::uint16_t port) override;
  void Out16(std::uint16_t port, std::uint16_t value) override;

  // Voice slots serviced per second: the output rate times the active
  // voice count.
  static constexpr std::int64_t kVoiceServiceHz = 620544;
  static constexpr int kMemoryBytes = 1 << 20;

  // The card's output, 16-bit stereo at its own rate, in stretches of one
  // active voice count.
  struct Output {
    std::vector<std::int16_t> left, right;
    struct Stretch {
      std::size_t first;  // index in left/right of the stretch's first frame
      std::int64_t slot;  // voice slot at which that frame begins
      int voices;         // slots a frame: one frame every `voices` slots
    };
    std::vector<Stretch> stretches;  // in order; the first at index 0
    void clear();
  };
  // Appends to `out` the frames produced since the last call, up to virtual
  // time `t`: every frame that begins by t. The card mixes only once a host
  // has called this: the first call hands out nothing, and what the card
  // played before it is not heard.
  void TakeOutput(Clocks t, Output& out);
  // Whether a host takes the card's output (TakeOutput has been called).
  bool listening() const;
  // No host takes the output any more: what the card mixed and did not hand
  // out is dropped, and it mixes nothing until TakeOutput is called again,
  // which then hands out nothing, as a first call does. The voices play on
  // as they would have.
  void StopListening();

  // Card memory, for tests and tools.
  const std::uint8_t* memory() const;
  // Puts `count` bytes into card memory from `address` on (wrapping at 1
  // MB), as the same bytes written through B+107h leave it, but at no cost
  // in virtual time and with the card's registers as they were: for a test
  // that loads samples without going through the ports.
  void WriteMemory(std::uint32_t address, const std::uint8_t* bytes, std::size_t count);

  // Takes the state of `other` (a saved state's card) in place: the
  // registers, the voices and the frame clock as assignment does, and card
  // memory copied into this card's own where it differs, 16 KB at a time,
  // when no saved state shares that memory (otherwise shared with
  // `other`). A card restored again and again to one state copies back only
  // what was written since.
  void Restore(const Gf1& other);

  // A voice as the card holds it, for a host's look inside the machine
  // (the state of the last access or TakeOutput; reading it changes
  // nothing).
  struct VoiceView {
    bool running = false;         // voice control bits 0 and 1 clear
    std::uint16_t volume = 0;     // the 12-bit current volume, 0..4095
    std::uint32_t position = 0;   // card address, whole bytes
    std::uint16_t frequency = 0;  // register 01h
    std::uint8_t pan = 7;         // 0..15
  };
  VoiceView voice(int n) const;  // n 0..31
  int active_voices() const;     // 14..32, from register 0Eh

 private:
  struct Core;
  std::unique_ptr<Core> core_;
};

}  // namespace platform
