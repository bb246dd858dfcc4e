// Video modes through the BIOS: the mode word of the sequence and its
// scenes, and the mode in force at start-up, kept for the very end.
#pragma once

#include <cstdint>

namespace driver {

// The mode word in force at start-up (GetMode's form), recorded by the
// graphics toolkit's InitGraphics, for the closing scene and an early end.
extern std::uint16_t StartupMode;

// Mode word: low byte the BIOS mode number; high byte the text rows minus
// one when that is 43 or more, else 0. A non-zero high byte selects 80x25
// colour text with the 8x8 font (50 rows on a VGA).
void SetMode(std::uint16_t mode);
std::uint16_t GetMode();

}  // namespace driver
