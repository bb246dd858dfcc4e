/*
 * Plays a loaded four-channel module from the timer interrupt, about 50 player ticks a second.
 * PlayerTimerHandler divides the interrupts into ticks and runs two card stages after each tick.
 * The tick itself only changes channel state: PlayerTick either reads the next pattern row through
 * RowStep or lets running effects act through EffectTick. FadeStage then ramps down the voices
 * about to jump, and one interrupt later StartStage writes positions, volumes and frequencies and
 * clears the triggers. The stages share Trigger, SampleOffset and TickStartVolume with the tick,
 * so their order must hold. BuildFrequencyTable has to run before notes can sound.
 */
#include "music/player.h"

#include <algorithm>

#include "music/card.h"
#include "music/effects.h"
#include "platform/pc.h"
#include "platform/program_data.h"

namespace music {
namespace {

// 55 x 1193 = 65,615 timer clocks, close to the 65,536 the BIOS expects between its calls, so its
// clock runs at about 18.18 calls a second instead of 18.2.
constexpr std::uint16_t kChainInterval = 55;  // interrupts between calls of the BIOS handler
constexpr int kRowBytes = 16;                 // four 4-byte NoteCells
constexpr int kPatternRows = 64;

constexpr std::array<std::uint8_t, kMaxNotePeriod + 1> MakeNoteIndexTable(
    const std::array<std::uint16_t, kNotesPerRow>& row0) {
  std::array<std::uint8_t, kMaxNotePeriod + 1> t{};
  // Entries hold twice the note number, so a reader of the table has to allow for the factor of
  // two.
  for (int p = 0; p <= kMaxNotePeriod; ++p)
    t[p] = std::uint8_t(2 * NoteAtOrAbove(row0, std::uint32_t(p)));
  return t;
}

// True when the voice's play position is about to jump: a new note, a change to a different
// sample, or a bare sample offset. FadeStage quiets just these voices; a repeated sample number
// without a note only resets the volume and needs no fade.
bool Starts(const ChannelState& c) {
  return c.Trigger == NoteStart || (c.Trigger == SampleSwap && c.Sample != c.PreviousSample) ||
         (c.Trigger == NoTrigger && c.SampleOffset != 0);
}

// End and loop start of the channel's sample, for a voice that changes sample.
void WriteSampleBounds(const ChannelState& c) {
  // For an unlooped sample this end address is one past its last byte, where the loader stored
  // that byte a second time for the card's interpolation.
  WriteAddress(kEndHigh, kEndLow, c.SampleStart + c.SampleEnd);
  WriteAddress(kLoopStartHigh, kLoopStartLow, c.SampleStart + c.LoopStart);
}

// A NoteCell of the row at `cursor`; cells outside the pattern block read as
// empty.
struct Cell {
  std::uint16_t sample = 0;  // 0 = none
  std::uint16_t period = 0;  // 0 = no note
  std::uint8_t effect = 0, param = 0;
};

// Bytes 01 AC 3C 20 give sample 3, period 1ACh = 428, effect Ch and parameter 20h: the sample
// number is split over the high nibbles of bytes 0 and 2. With PatternBlock 0, as after
// FreePatterns, each cell reads as empty.
Cell ReadCell(std::uint32_t address) {
  std::uint32_t block = std::uint32_t(Module().PatternBlock) << 4;
  std::uint32_t block_end = block + std::uint32_t(Module().PatternCount) * kPatternRows * kRowBytes;
  if (Module().PatternBlock == 0 || address < block || address + 4 > block_end) return {};
  std::uint8_t b[4];
  platform::ReadBlock(address, b, 4);
  Cell cell;
  cell.sample = std::uint16_t((b[0] & 0xF0) | (b[2] >> 4));
  cell.period = std::uint16_t((b[0] & 0x0F) << 8 | b[1]);
  cell.effect = b[2] & 0x0F;
  cell.param = b[3];
  return cell;
}

// The sample number of a NoteCell: the channel takes on the sample's volume,
// finetune, bounds and loop.
void TakeSample(ChannelState& c, std::uint16_t s) {
  const SampleEntry& e = Module().Samples[s - 1];
  // Taken before Sample changes, even when the number is the same; comparing the two fields later
  // tells StartStage whether the voice needs new bounds.
  c.PreviousSample = c.Sample;
  c.Sample = s;
  // Volume 64 becomes 63, the last index of VolumeTable.
  c.Volume = std::min<std::uint16_t>(e.Volume, 63);
  c.Trigger = SampleSwap;
  c.SampleStart = e.CardAddress;
  // The finetune is a signed nibble; bits above it carry nothing.
  c.FinetuneRow = e.Finetune & (kFinetuneRows - 1);
  c.SampleEnd = e.Length;
  c.LoopStart = e.LoopStart;
  c.LoopLength = e.LoopLength;
  c.VoiceMode = 0;
  // A loop that starts at or past the sample's end cannot play: the sample
  // plays once.
  if (c.LoopLength > 2 && c.LoopStart < c.SampleEnd) {
    c.VoiceMode = 8;
    if (std::uint32_t(c.LoopStart) + c.LoopLength <= c.SampleEnd) {
      c.SampleEnd = std::uint16_t(c.LoopStart + c.LoopLength);
    }
  }
}

}  // namespace

// clang-format off
const std::array<std::array<std::uint16_t, kNotesPerRow>, kFinetuneRows> PeriodTable = {{
  {856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113},
  {850, 802, 757, 715, 674, 637, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 239, 225, 213, 201, 189, 179, 169, 159, 150, 142, 134, 126, 119, 113},
  {844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 224, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118, 112},
  {838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118, 111},
  {832, 785, 741, 699, 660, 623, 588, 555, 524, 495, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 124, 117, 110},
  {826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116, 109},
  {820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115, 109},
  {814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 204, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114, 108},
  {907, 856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453, 428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226, 214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120},
  {900, 850, 802, 757, 715, 675, 636, 601, 567, 535, 505, 477, 450, 425, 401, 379, 357, 337, 318, 300, 284, 268, 253, 238, 225, 212, 200, 189, 179, 169, 159, 150, 142, 134, 126, 119},
  {894, 844, 796, 752, 709, 670, 632, 597, 563, 532, 502, 474, 447, 422, 398, 376, 355, 335, 316, 298, 282, 266, 251, 237, 223, 211, 199, 188, 177, 167, 158, 149, 141, 133, 125, 118},
  {887, 838, 791, 746, 704, 665, 628, 592, 559, 528, 498, 470, 444, 419, 395, 373, 352, 332, 314, 296, 280, 264, 249, 235, 222, 209, 198, 187, 176, 166, 157, 148, 140, 132, 125, 118},
  {881, 832, 785, 741, 699, 660, 623, 588, 555, 524, 494, 467, 441, 416, 392, 370, 350, 330, 312, 294, 278, 262, 247, 233, 220, 208, 196, 185, 175, 165, 156, 147, 139, 131, 123, 117},
  {875, 826, 779, 736, 694, 655, 619, 584, 551, 520, 491, 463, 437, 413, 390, 368, 347, 328, 309, 292, 276, 260, 245, 232, 219, 206, 195, 184, 174, 164, 155, 146, 138, 130, 123, 116},
  {868, 820, 774, 730, 689, 651, 614, 580, 547, 516, 487, 460, 434, 410, 387, 365, 345, 325, 307, 290, 274, 258, 244, 230, 217, 205, 193, 183, 172, 163, 154, 145, 137, 129, 122, 115},
  {862, 814, 768, 725, 684, 646, 610, 575, 543, 513, 484, 457, 431, 407, 384, 363, 342, 323, 305, 288, 272, 256, 242, 228, 216, 203, 192, 181, 171, 161, 152, 144, 136, 128, 121, 114},
}};

// Card volumes for indices 0 to 63, rising throughout. Entry 0 is not zero: 20000 is the floor
// that fades go down to and new notes rise from. Ramp bounds use just the high byte, 78 for entry
// 0.
const std::array<std::uint16_t, 64> VolumeTable = {
  20000, 39120, 41376, 42656, 43936, 45072, 45696, 46240, 46848, 47408, 47952, 48528, 49072, 49360, 49632, 49920,
  50160, 50432, 50704, 50928, 51168, 51424, 51680, 51952, 52160, 52448, 52672, 52912, 53152, 53312, 53440, 53584,
  53664, 53808, 53952, 54048, 54144, 54288, 54400, 54496, 54608, 54720, 54832, 54944, 55072, 55184, 55312, 55440,
  55552, 55696, 55760, 55888, 56016, 56096, 56240, 56304, 56448, 56528, 56672, 56752, 56896, 56976, 57136, 57216,
};
// clang-format on

const std::array<std::uint8_t, kMaxNotePeriod + 1> NoteIndexTable =
    MakeNoteIndexTable(PeriodTable[0]);

std::array<std::uint16_t, kMaxPeriod + 1> FrequencyTable{};
const platform::ProgramData kFrequencyData{FrequencyTable};

void BuildFrequencyTable() {
  // Periods below kMinPeriod keep frequency 0.
  FrequencyTable.fill(0);
  for (std::uint32_t p = kMinPeriod; p <= std::uint32_t(kMaxPeriod); ++p) {
    // Period 856 gives 4181 Hz; 418,100 / 3030 is 137 with remainder 2990, which rounds up to 138.
    // Period 428 gives 8363 Hz and 276, remainder 20, with no rounding.
    std::uint32_t c = 3579364 / p;         // sample rate in Hz of the note at period p
    std::uint32_t value = c * 100 / 3030;  // one unit of register 01h: 30.3 Hz
    if (c * 100 % 3030 >= 1515) ++value;
    FrequencyTable[p] = std::uint16_t(value);
  }
}

// Scales by MasterVolume / 64, rounding to nearest by adding the highest bit shifted out. Volume
// 63 at master 32 gives 2016: 31 plus 1 is 32. At master 64 the volume comes back unchanged, up to
// the limit of 63.
std::uint16_t VolumeIndex(std::uint16_t volume) {
  std::uint32_t product = std::uint32_t(volume) * Module().MasterVolume;
  std::uint32_t index = (product >> 6) + ((product >> 5) & 1);
  return std::uint16_t(std::min<std::uint32_t>(index, 63));
}

void PlayerTimerHandler() {
  // Acknowledged and re-enabled before the work, so other interrupts, the next timer one included,
  // can arrive while a tick or stage runs.
  platform::Out8(platform::kPicCommand, platform::kEndOfInterrupt);
  platform::EnableInterrupts();
  SongState& s = Song();
  ++s.PhaseCount;
  std::uint32_t before = s.TickAccumulator;
  // HookTimer sets the increment to 2^32 / 20 rounded down, so the sum wraps about every 20
  // interrupts. Unsigned wraparound is the signal: the new sum is then smaller than the old one.
  s.TickAccumulator += s.TickIncrement;
  if (s.TickAccumulator < before) {  // carry: a player tick
    s.PhaseCount = 0;
    PlayerTick();
  } else if (s.PhaseCount == 4) {
    // FadeStage gets its own interrupt so that the ramp has about a millisecond to act before
    // StartStage moves the voice.
    FadeStage();
  } else if (s.PhaseCount == 5) {
    StartStage();
  }
  if (--s.ChainCountdown == 0) {
    s.ChainCountdown = kChainInterval;
    platform::CallAsInterrupt(s.PlayerSavedVector);  // ends the interrupt itself
  }
}

void PlayerTick() {
  // ReadModule leaves the countdown at 1, so the very first tick reads a row. At speed 6 a row is
  // one RowStep followed by five EffectTicks, about 0.12 seconds.
  if (--Song().TickCountdown == 0) {
    Song().TickCountdown = Song().Speed;
    RowStep();
  } else {
    EffectTick();
  }
}

void RowStep() {
  SongState& s = Song();
  // ReadModule sets Row to 64, so the first call comes through here and picks up order position 0.
  // SongPosition afterwards already names the following position.
  if (s.Row >= kPatternRows) {
    // OrderTable has 128 entries: a longer song length plays them all.
    std::uint16_t length = std::min<std::uint16_t>(Module().SongLength, 128);
    // With a song length of 0 this test holds at each pattern change, so the restart position's
    // pattern repeats.
    if ((s.SongPosition & 0xFF) >= length) {
      s.SongPosition = Module().RestartPosition < 120 ? Module().RestartPosition : 0;
    }
    std::uint8_t pattern = Module().OrderTable[s.SongPosition & 0x7F];
    // A pattern is 4 x 256 = 1024 bytes. Pattern 2 entered at row 5 starts 2048 + 80 = 2128 bytes
    // into the block.
    s.PatternCursor = (std::uint32_t(Module().PatternBlock) << 4) +
                      std::uint32_t(pattern) * Module().VoiceCount * 256 + kRowBytes * s.BreakRow;
    s.Row = s.BreakRow;
    s.BreakRow = 0;
    ++s.SongPosition;
  }
  for (int ch = 0; ch < 4; ++ch) {
    ChannelState& c = Channels()[ch];
    Cell cell = ReadCell(s.PatternCursor + 4 * ch);
    // Saved before the sample number or an effect changes Volume, as the level the voice is ramped
    // from in the card stages.
    c.TickStartVolume = c.Volume;
    // Sample numbers above 31 name no sample: the cell plays as if it had none.
    if (cell.sample != 0 && cell.sample <= 31) TakeSample(c, cell.sample);
    bool delayed = cell.effect == 0xE && (cell.param >> 4) == 0xD && (cell.param & 0x0F) != 0;
    if (cell.period != 0) {
      // The cell's period only identifies a note; the channel's finetuned row supplies the period
      // to play. Note 12 is 428 in row 0 but 425 in row 1. TakeSample comes first so that a new
      // sample's finetune applies to its own note.
      c.TargetPeriod = PeriodRow(c)[NoteOfCellPeriod(cell.period)];
      if (cell.effect == 3 || cell.effect == 5) {
        // the note is only the tone portamento's target
      } else if (delayed) {
        c.Trigger = NoTrigger;  // ED starts the note later
      } else {
        c.Trigger = NoteStart;
        c.VibratoPos = 0;
        c.Period = c.TargetPeriod;
        c.Frequency = FrequencyFor(c.Period);
      }
    }
    c.ArpIndex = 0;
    c.Effect = cell.effect;
    c.EffectParam = cell.param;
    if (cell.effect >= 7 &&
        !(cell.effect == 0xE && ((cell.param >> 4) == 0xC || (cell.param >> 4) == 0xD))) {
      c.Frequency = FrequencyFor(c.Period);  // undoes what a vibrato or arpeggio left
    }
    RowEffect(c);
    // ChannelEffectTick counts up before acting, so the effect ticks of a row see 1, 2, 3 and so
    // on.
    c.TickInRow = 0;
  }
  ++s.Row;
  s.PatternCursor += Module().VoiceCount * 4;
}

void ChannelEffectTick(ChannelState& c) {
  c.TickStartVolume = c.Volume;
  ++c.TickInRow;
  c.ArpIndex = std::uint16_t((c.ArpIndex + 1) % 3);
  // Effect 0 with a parameter is an arpeggio; only 0 with parameter 0 means no effect.
  if (c.Effect != 0 || c.EffectParam != 0) TickEffect(c);
}

void EffectTick() {
  for (ChannelState& c : Channels()) ChannelEffectTick(c);
}

void FadeStage() {
  for (int v = 0; v < 4; ++v) {
    ChannelState& c = Channels()[v];
    if (!Starts(c)) continue;
    SelectVoice(std::uint8_t(v));
    std::uint16_t from = VolumeTable[VolumeIndex(c.TickStartVolume)];
    // StartStage will now ramp up from the floor, where this fade ends, rather than from the old
    // level.
    c.TickStartVolume = 0;
    WriteReg8(kVolumeControl, kRampStop);
    WriteReg8(kRampStart, std::uint8_t(VolumeTable[0] >> 8));
    WriteReg8(kRampEnd, std::uint8_t(from >> 8));
    WriteReg8(kVolumeControl, kRampDown);  // down to the floor
  }
}

void StartStage() {
  Song().PhaseCount = 1;  // doubled per voice: 16 at the end, past both stages
  for (int v = 0; v < 4; ++v) {
    ChannelState& c = Channels()[v];
    SelectVoice(std::uint8_t(v));
    bool new_sample = c.Sample != c.PreviousSample;
    if (c.Trigger == NoteStart) {
      WriteReg8(kVoiceControl, kVoiceStop);
      SettleDelay();
      WriteAddress(kPositionHigh, kPositionLow, c.SampleStart + c.SampleOffset);
      SettleDelay();
      // Bounds stay on the card between notes, so a repeated note on the same sample rewrites only
      // its position.
      if (new_sample) {
        WriteSampleBounds(c);
        WriteReg8(kVoiceControl, kVoiceStop);
      }
    } else if (c.Trigger == SampleSwap && new_sample && c.PreviousSample != 0) {
      // The voice plays on in the new sample at the same distance from its
      // start. (A channel that has had no sample before has nothing playing
      // to measure: its new sample waits for a note.)
      std::uint16_t previous_start =
          std::uint16_t(Module().Samples[c.PreviousSample - 1].CardAddress);
      // Sixteen-bit subtraction suffices because samples are shorter than 64 KB: a start ending in
      // FF00h and a position ending in 0010h still give 0110h.
      std::uint16_t offset =
          std::uint16_t(ReadAddress(kPositionHigh | 0x80, kPositionLow | 0x80) - previous_start);
      if (offset >= c.SampleEnd) offset = c.SampleEnd ? std::uint16_t(c.SampleEnd - 1) : 0;
      // An offset already set on the channel wins over the measured one.
      if (c.SampleOffset == 0) c.SampleOffset = offset;
      WriteAddress(kPositionHigh, kPositionLow, c.SampleStart + c.SampleOffset);
      SettleDelay();
      WriteSampleBounds(c);
      WriteReg8(kVoiceControl, std::uint8_t(c.VoiceMode));
      SettleDelay();
    } else if (c.Trigger == NoTrigger && c.SampleOffset != 0) {
      WriteAddress(kPositionHigh, kPositionLow, c.SampleStart + c.SampleOffset);
      SettleDelay();
    }
    ChangeVolume(VolumeTable[VolumeIndex(c.TickStartVolume)], VolumeTable[VolumeIndex(c.Volume)]);
    WriteReg16(kFrequency, c.Frequency);
    Song().PhaseCount = std::uint16_t(Song().PhaseCount << 1);
  }
  // New notes start in a pass of their own, after all four voices have position, volume and
  // frequency, so notes of one row begin nearly together.
  for (int v = 0; v < 4; ++v) {
    if (Channels()[v].Trigger == NoteStart) {
      SelectVoice(std::uint8_t(v));
      WriteReg8(kVoiceControl, std::uint8_t(Channels()[v].VoiceMode));
      SettleDelay();
    }
  }
  // Cleared so that the next tick's stages do not start the same note or apply the same offset
  // again.
  for (ChannelState& c : Channels()) {
    c.Trigger = NoTrigger;
    c.SampleOffset = 0;
  }
}

}  // namespace music
