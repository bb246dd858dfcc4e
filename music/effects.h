// Pattern effects: what each NoteCell's effect number and parameter do, on the
// row tick (RowEffect, after the cell's note has been handled) and on the
// other ticks of the row (TickEffect). Effect E is a family selected by the
// parameter's high nibble. Effects not handled here do nothing: 7 (tremolo),
// 8, E0, E3..E8, EE, EF.
#pragma once

#include <array>
#include <cstdint>

#include "music/song.h"

namespace music {

// 255 x sin(i x pi / 32), i = 0..31, to the nearest integer: half a sine wave;
// the vibrato's sign comes from the position's top bit.
extern const std::array<std::uint8_t, 32> VibratoSine;

// Row-time action of the channel's Effect/EffectParam (it may change the song
// state: Row, SongPosition, BreakRow, Speed, TickCountdown, TickIncrement).
void RowEffect(ChannelState& c);

// Tick-time action, on ticks 1 .. Speed - 1 of the row; the caller skips a
// channel whose Effect and EffectParam are both 0.
void TickEffect(ChannelState& c);

// floor(rate x 2^32 / 1000): the accumulator step for `rate_hz` ticks a
// second at 1000 interrupts a second.
std::uint32_t TickIncrementFor(std::uint32_t rate_hz);

}  // namespace music
