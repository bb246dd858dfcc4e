// One picture scanned out of the VGA: colour indices with the DAC as it
// stood at the start of the vertical retrace.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace platform {

struct Frame {
  int width = 0;                         // 320 for the 200-line graphics modes, 640 for text
  int height = 0;                        // 200 for the graphics modes, 400 for text
  std::vector<std::uint8_t> pixels;      // DAC index per pixel, row-major
  std::array<std::uint32_t, 256> rgb{};  // DAC entry as 0x00RRGGBB, 6-bit values scaled to 8 bits
  std::uint64_t number = 0;              // retrace number since power-on

  std::uint32_t Rgb(int x, int y) const { return rgb[pixels[std::size_t(y) * width + x]]; }
};

// 6-bit DAC value to 8 bits: v * 255 / 63, rounded.
constexpr std::uint8_t Dac6To8(std::uint8_t v) { return std::uint8_t((v * 255 + 31) / 63); }
// A DAC entry (three 6-bit values) as 0x00RRGGBB.
constexpr std::uint32_t DacRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return std::uint32_t(Dac6To8(r)) << 16 | std::uint32_t(Dac6To8(g)) << 8 | Dac6To8(b);
}

}  // namespace platform
