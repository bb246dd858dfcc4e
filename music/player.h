// The music player: the timer-interrupt handler that advances the song, reads
// pattern rows, runs the per-tick effects and drives the card's four voices.
//
// Timing, in timer interrupts (about 1000 a second once HookTimer has set the
// timer up):
//   - every interrupt adds TickIncrement to the 32-bit TickAccumulator; its
//     carry is a player tick (50 a second unless the song sets a tempo);
//   - a tick is a row tick (RowStep) every Speed ticks, otherwise an effect
//     tick (EffectTick); neither touches the card;
//   - four interrupts after a tick FadeStage ramps down the voices about to
//     restart, five after it StartStage programs and starts them together;
//   - every 55th interrupt the handler passes on to PlayerSavedVector (the
//     BIOS clock handler), which ends that interrupt itself.
#pragma once

#include <array>
#include <cstdint>

#include "music/song.h"

namespace music {

// Periods of the notes: 16 rows of 36, row r holding finetune r for r = 0..7
// and finetune r - 16 for r = 8..15; entry 0 is the lowest note (largest
// period), entry 35 the highest.
inline constexpr int kNotesPerRow = 36;
inline constexpr int kFinetuneRows = 16;
extern const std::array<std::array<std::uint16_t, kNotesPerRow>, kFinetuneRows> PeriodTable;

// For each period 0..856, twice the index of the row-0 note at or below it in
// pitch: 0..113 give 70 (note 35), 809..856 give 0.
inline constexpr int kMaxNotePeriod = 856;
extern const std::array<std::uint8_t, kMaxNotePeriod + 1> NoteIndexTable;

// Register 01h values for periods 0..907 (0 below 108), filled by
// BuildFrequencyTable (called from ResetCard).
inline constexpr int kMinPeriod = 108;
inline constexpr int kMaxPeriod = 907;
extern std::array<std::uint16_t, kMaxPeriod + 1> FrequencyTable;
void BuildFrequencyTable();

// GF1 volume words for channel volumes 0..63; entry 0 is the fade floor.
extern const std::array<std::uint16_t, 64> VolumeTable;

// The interrupt handler installed on vector 8 by HookTimer.
void PlayerTimerHandler();

// The steps of a tick and of the two card stages, for the handler and tests.
void PlayerTick();  // one carry of the accumulator: RowStep or EffectTick
void RowStep();
void EffectTick();
void ChannelEffectTick(ChannelState& c);  // EffectTick's work for one channel
void FadeStage();
void StartStage();

// Helpers shared with the effects.
// FrequencyTable[p], 0 for a period outside the table.
inline std::uint16_t FrequencyFor(std::uint32_t period) {
  return period <= std::uint32_t(kMaxPeriod) ? FrequencyTable[period] : 0;
}
// Index into VolumeTable for a channel volume 0..63 at MasterVolume.
std::uint16_t VolumeIndex(std::uint16_t volume);
// The channel's PeriodTable row.
inline const std::array<std::uint16_t, kNotesPerRow>& PeriodRow(const ChannelState& c) {
  return PeriodTable[c.FinetuneRow & (kFinetuneRows - 1)];
}
// The largest index of `row` whose period is at or above `period` (at or
// below it in pitch); 0 when none is.
constexpr int NoteAtOrAbove(const std::array<std::uint16_t, kNotesPerRow>& row,
                            std::uint32_t period) {
  int note = 0;
  for (int i = 0; i < kNotesPerRow; ++i) {
    if (row[i] >= period) note = i;
  }
  return note;
}
// The note index 0..35 of a period read from a NoteCell (row 0's note at or
// below it in pitch; periods above 856 are the lowest note).
inline int NoteOfCellPeriod(std::uint32_t period) {
  return period <= std::uint32_t(kMaxNotePeriod) ? NoteIndexTable[period] / 2 : 0;
}

}  // namespace music
