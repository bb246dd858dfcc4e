#include "effects/plasma.h"

#include <cmath>
#include <numbers>

#include "platform/pc.h"
#include "platform/program_data.h"

namespace effects {

const std::array<std::uint8_t, 256> PlasmaWave = [] {
  std::array<std::uint8_t, 256> t{};
  for (int k = 0; k < 256; ++k)
    t[k] = std::uint8_t(std::lround(32 + 32 * std::cos(2 * std::numbers::pi * k / 256)));
  return t;
}();

const std::array<std::uint8_t, 768> PlasmaPalette = [] {
  std::array<std::uint8_t, 768> p{};
  for (int i = 0; i < 256; ++i) {
    int t = i % 128;
    auto level = std::uint8_t(t < 64 ? t : 127 - t);
    p[3 * i] = level, p[3 * i + 1] = 0, p[3 * i + 2] = level;
  }
  return p;
}();

std::array<std::int8_t, 4> PlasmaSpeeds = {2, 0, 1, 3};
PlasmaPhaseSet PlasmaPhases = {0, 0, 0, 0, 0};
PlasmaLeftovers PlasmaWork = {};
const platform::ProgramData kPlasmaData{PlasmaSpeeds, PlasmaPhases, PlasmaWork};

// A throwaway hash: the leftovers of the last frame (its last cell value,
// the four wave indices of that cell and the frame count) added and
// exclusive-ored with two 16-bit words of the wave table at the indices they
// point to, then mixed (multiply, shift, exclusive-or) and folded to a byte.
// Deterministic, and with the frame count in it the bytes never settle into
// a short cycle; nothing depends on their exact values.
std::uint8_t PlasmaRandomByte() {
  const PlasmaLeftovers& w = PlasmaWork;
  auto word = [](std::uint8_t i) {
    return std::uint32_t(PlasmaWave[i] | (PlasmaWave[std::uint8_t(i + 1)] << 8));
  };
  std::uint32_t h = (std::uint32_t(w.cell) << 24 | std::uint32_t(w.across1) << 16 |
                     std::uint32_t(w.across2) << 8 | w.down1) +
                    (std::uint32_t(w.down2) << 16 | w.frames);
  h ^= word(w.across1) << 16 | word(w.down2);
  h *= 0x9E3779B1u;
  h ^= h >> 15;
  h *= 0x85EBCA77u;
  h ^= h >> 13;
  return std::uint8_t(h ^ (h >> 8) ^ (h >> 16) ^ (h >> 24));
}

void StepPlasma(std::uint8_t r) {
  std::int8_t& s = PlasmaSpeeds[r & 3];
  if (!(r & 0x08)) {
    if (s <= 3) ++s;
  } else if (s >= -3) {
    --s;
  }
  PlasmaPhaseSet& p = PlasmaPhases;
  p.a = std::uint8_t(p.a + PlasmaSpeeds[0]);
  p.b = std::uint8_t(p.b - PlasmaSpeeds[1]);
  p.c = std::uint8_t(p.c + PlasmaSpeeds[2]);
  p.d = std::uint8_t(p.d - PlasmaSpeeds[3]);
  p.e = std::uint8_t(p.e - 1);
}

void PerturbPlasma() { StepPlasma(PlasmaRandomByte()); }

void SetPlasmaMode() {
  platform::Out8(platform::kSeqIndex,
                 0x04);  // SR04 memory mode: chain-4 off, odd/even off, extended memory
  platform::Out8(platform::kSeqData, 0x06);
  platform::Out8(platform::kSeqIndex, 0x02);  // SR02 map mask: every byte to all four planes
  platform::Out8(platform::kSeqData, 0x0F);
  platform::Out8(platform::kCrtcIndex, 0x14);  // CR14 underline location: doubleword addressing off
  platform::Out8(platform::kCrtcData, 0x00);
  platform::Out8(platform::kCrtcIndex, 0x17);  // CR17 mode control: byte addressing
  platform::Out8(platform::kCrtcData, 0xE3);
  platform::Out8(platform::kCrtcIndex, 0x09);  // CR09 maximum scan line: 8 scan lines a cell row
  std::uint8_t v = platform::In8(platform::kCrtcData);
  platform::Out8(platform::kCrtcData, std::uint8_t((v & 0xE0) | 7));
}

void SetPlasmaPalette() {
  platform::Out8(platform::kDacWriteIndex, 0);
  platform::OutString8(platform::kDacData, PlasmaPalette.data(), PlasmaPalette.size());
}

std::uint8_t PlasmaCell(int x, int y) {
  const PlasmaPhaseSet& p = PlasmaPhases;
  return std::uint8_t(p.e + PlasmaWave[std::uint8_t(p.a + 2 * x)] +
                      PlasmaWave[std::uint8_t(p.b + 3 * x)] +
                      PlasmaWave[std::uint8_t(p.c + 2 * y)] + PlasmaWave[std::uint8_t(p.d + y)]);
}

void DrawPlasmaFrame() {
  platform::PollPort(platform::kInputStatus1, platform::kVerticalRetrace,
                     platform::kVerticalRetrace);  // input status 1 bit 3: a retrace under way
  platform::PollPort(platform::kInputStatus1, platform::kVerticalRetrace, 0x00);  // ... and over
  const PlasmaPhaseSet& p = PlasmaPhases;
  std::uint8_t across[80];
  for (int x = 0; x < 80; ++x) {
    across[x] = std::uint8_t(p.e + PlasmaWave[std::uint8_t(p.a + 2 * x)] +
                             PlasmaWave[std::uint8_t(p.b + 3 * x)]);
  }
  std::uint8_t cells[4000];
  for (int y = 0; y < 50; ++y) {
    auto down =
        std::uint8_t(PlasmaWave[std::uint8_t(p.c + 2 * y)] + PlasmaWave[std::uint8_t(p.d + y)]);
    for (int x = 0; x < 80; ++x) cells[y * 80 + x] = std::uint8_t(across[x] + down);
  }
  platform::WriteBlock(0xA0000, cells, sizeof cells);
  PlasmaWork.cell = cells[3999];
  PlasmaWork.across1 = std::uint8_t(p.a + 2 * 79);
  PlasmaWork.across2 = std::uint8_t(p.b + 3 * 79);
  PlasmaWork.down1 = std::uint8_t(p.c + 2 * 49);
  PlasmaWork.down2 = std::uint8_t(p.d + 49);
  ++PlasmaWork.frames;
}

void RunPlasma(std::uint16_t frames) {
  SetPlasmaMode();
  SetPlasmaPalette();
  for (std::uint16_t i = 0; i < frames; ++i) {
    PerturbPlasma();
    DrawPlasmaFrame();
  }
}

}  // namespace effects
