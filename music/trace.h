// The player's trace, as modrender writes it: one line of text per player
// tick, from the player's state (song.h) after the tick.
#pragma once

#include <cstdint>
#include <string>

namespace music {

// The trace's first lines: what each column holds.
extern const char kTraceHeader[];

// The line of tick number `tick` at `seconds` since the music started:
// "TICK TIME row|tick POS ROW SPEED", then for each channel
// " | SAMPLE PERIOD FREQUENCY VOLUME EFFECT PARAM TRIGGER", and a newline.
std::string TraceLine(std::uint64_t tick, double seconds);

}  // namespace music
