// Virtual time of the emulated PC.
//
// The machine has one clock, counted in input clocks of the interval timer.
// Its rate is 3,579,545 / 3 Hz (1,193,181.667 Hz, a third of the NTSC colour
// burst frequency), kept exact as the rational kPitRateNum / kPitRateDen.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace platform {

using Clocks = std::int64_t;  // interval-timer input clocks since power-on

inline constexpr std::int64_t kPitRateNum = 3579545;  // clocks per kPitRateDen seconds
inline constexpr std::int64_t kPitRateDen = 3;
inline constexpr double kPitHz = double(kPitRateNum) / double(kPitRateDen);
inline constexpr Clocks kNever = std::numeric_limits<Clocks>::max();

// Cost of one port access or BIOS-data read: one bus cycle, about 0.84 us.
inline constexpr Clocks kIoCost = 1;

constexpr double ToSeconds(Clocks c) {
  return double(c) * double(kPitRateDen) / double(kPitRateNum);
}

// Clocks in `seconds`, rounded down.
inline Clocks FromSeconds(double seconds) { return Clocks(std::floor(seconds * kPitHz)); }

// Exact clocks elapsed after `n` periods of `num`/`den` clocks, rounded down.
constexpr Clocks RationalPeriods(std::int64_t n, std::int64_t num, std::int64_t den) {
  return Clocks((__int128(n) * num) / den);
}

}  // namespace platform
