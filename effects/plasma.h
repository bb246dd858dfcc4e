// The plasma: four cosine waves, two across and two down the screen, whose
// phases drift at randomly changing speeds, coloured through magenta ramps
// whose offset turns by one each frame, in an 80x50 block mode of the VGA
// (each cell one byte, shown 4 pixels wide and 8 scan lines high).
#pragma once

#include <array>
#include <cstdint>

namespace effects {

// 32 + 32 cos(2 pi k / 256), rounded: 64 at k = 0, 0 at k = 128.
extern const std::array<std::uint8_t, 256> PlasmaWave;

// 256 entries (L, 0, L): L = t for t = i mod 128 below 64, else 127 - t.
extern const std::array<std::uint8_t, 768> PlasmaPalette;

// Phase speeds s0..s3, each -4..4; 2, 0, 1, 3 at program start.
extern std::array<std::int8_t, 4> PlasmaSpeeds;

// Wave phases A, B, C, D and the colour offset E (all modulo 256); 0 at
// program start. Neither these nor the speeds are reset by RunPlasma.
struct PlasmaPhaseSet {
  std::uint8_t a, b, c, d, e;
};
extern PlasmaPhaseSet PlasmaPhases;

// What the last DrawPlasmaFrame left in its working variables: the last
// cell's value and the four wave indices it used. The source of the random
// byte; all zero at program start.
struct PlasmaLeftovers {
  std::uint8_t cell;              // value of cell (79, 49)
  std::uint8_t across1, across2;  // A + 158, B + 237
  std::uint8_t down1, down2;      // C + 98, D + 49
  std::uint16_t frames;           // frames drawn so far (wraps)
};
extern PlasmaLeftovers PlasmaWork;

// The pseudo-random byte of PerturbPlasma, from PlasmaWork.
std::uint8_t PlasmaRandomByte();

// One random step: k = r mod 4; bit 3 of r clear raises s_k (unless it is
// already 4), set lowers it (unless -4). Then A += s0, B -= s1, C += s2,
// D -= s3, E -= 1.
void StepPlasma(std::uint8_t r);
void PerturbPlasma();  // StepPlasma(PlasmaRandomByte())

// Sequencer, CRT controller writes that turn mode 13h into the block mode.
void SetPlasmaMode();
// DAC index 0, then all 768 bytes of PlasmaPalette, with no retrace wait.
void SetPlasmaPalette();

// The value of cell (x, y): E + W[A + 2x] + W[B + 3x] + W[C + 2y] + W[D + y],
// indices and sum modulo 256.
std::uint8_t PlasmaCell(int x, int y);

// Waits for the end of a vertical retrace, then writes the 4,000 cells to
// A000:0000 row by row.
void DrawPlasmaFrame();

// Block mode, palette, then `frames` times PerturbPlasma and DrawPlasmaFrame.
// Expects mode 13h; leaves the block mode and the last frame on the screen.
void RunPlasma(std::uint16_t frames);

}  // namespace effects
