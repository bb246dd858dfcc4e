#include "music/effects.h"

#include <algorithm>

#include "music/player.h"

namespace music {
namespace {

constexpr int kHighestNote = kNotesPerRow - 1;

int High(const ChannelState& c) { return c.EffectParam >> 4; }
int Low(const ChannelState& c) { return c.EffectParam & 0x0F; }

// The smallest and the largest period of the channel's PeriodTable row: the
// bounds of every slide.
int RowMinimum(const ChannelState& c) { return PeriodRow(c)[kHighestNote]; }
int RowMaximum(const ChannelState& c) { return PeriodRow(c)[0]; }

void SetVolume(ChannelState& c, int volume) { c.Volume = std::uint16_t(std::clamp(volume, 0, 63)); }

// The note of the channel's current period within its own row: the largest
// index whose period is at or above it (at or below it in pitch). For row 0
// this is NoteIndexTable; looking in the channel's own row keeps an arpeggio
// on the played note for the negative finetunes too, whose periods run up to
// 907.
int NoteOfPeriod(const ChannelState& c) { return NoteAtOrAbove(PeriodRow(c), c.Period); }

void TonePortamento(ChannelState& c, int speed) {
  int period = c.Period, target = c.TargetPeriod;
  if (period < target) {
    period = std::min(period + speed, target);
  } else if (period > target) {
    period = std::max(period - speed, target);
  }
  c.Period = std::uint16_t(period);
  c.Frequency = FrequencyFor(c.Period);
}

void Vibrato(ChannelState& c, int speed, int depth) {
  c.VibratoPos = std::uint16_t((c.VibratoPos + 4 * speed) & 0xFF);
  int d = (VibratoSine[(c.VibratoPos >> 2) & 31] * depth) >> 7;  // 0..29
  // The pitch rises first after a note start; bounds compare as unsigned
  // 16-bit values, so a period of 0 swings to the row's top.
  std::uint16_t p = std::uint16_t(c.VibratoPos < 128 ? c.Period - d : c.Period + d);
  p = std::clamp<std::uint16_t>(p, std::uint16_t(RowMinimum(c)), std::uint16_t(RowMaximum(c)));
  c.Frequency = FrequencyFor(p);
}

void VolumeSlideBoth(ChannelState& c) { SetVolume(c, c.Volume + High(c) - Low(c)); }

void RowEffectE(ChannelState& c) {
  int y = Low(c);
  switch (High(c)) {
    case 0x1:  // fine slide up
      c.Period = std::uint16_t(std::max(int(c.Period) - y, RowMinimum(c)));
      c.Frequency = FrequencyFor(c.Period);  // heard at once
      break;
    case 0x2:  // fine slide down
      c.Period = std::uint16_t(std::min(int(c.Period) + y, RowMaximum(c)));
      c.Frequency = FrequencyFor(c.Period);
      break;
    case 0xA:  // fine volume up
      SetVolume(c, c.Volume + y);
      break;
    case 0xB:  // fine volume down
      SetVolume(c, c.Volume - y);
      break;
    default: break;
  }
}

void TickEffectE(ChannelState& c) {
  int y = Low(c);
  switch (High(c)) {
    case 0x9:  // retrigger every y ticks
      if (c.TickInRow == y) {
        c.TickInRow = 0;
        c.Trigger = NoteStart;
      }
      break;
    case 0xC:  // note cut: the voice stops advancing and keeps its volume
      if (c.TickInRow == y) {
        c.Period = 0;
        c.Frequency = 0;
      }
      break;
    case 0xD:  // note delay
      if (c.TickInRow == y) {
        c.Trigger = NoteStart;
        c.VibratoPos = 0;
        c.Period = c.TargetPeriod;
        c.Frequency = FrequencyFor(c.Period);
      }
      break;
    default: break;
  }
}

}  // namespace

const std::array<std::uint8_t, 32> VibratoSine = {
    0,   25,  50,  74,  98,  120, 142, 162, 180, 197, 212, 225, 236, 244, 250, 254,
    255, 254, 250, 244, 236, 225, 212, 197, 180, 162, 142, 120, 98,  74,  50,  25,
};

std::uint32_t TickIncrementFor(std::uint32_t rate_hz) {
  return std::uint32_t((std::uint64_t(rate_hz) << 32) / 1000);
}

void RowEffect(ChannelState& c) {
  int x = High(c), y = Low(c), p = c.EffectParam;
  SongState& s = Song();
  switch (c.Effect) {
    case 0x0: {  // arpeggio
      const auto& row = PeriodRow(c);
      int n = NoteOfPeriod(c);
      c.ArpPeriods = {row[n], row[std::min(n + x, kHighestNote)],
                      row[std::min(n + y, kHighestNote)]};
      break;
    }
    case 0x3:  // tone portamento
      if (p != 0) c.PortaSpeed = std::uint16_t(p);
      c.EffectParam = std::uint8_t(c.PortaSpeed);
      break;
    case 0x4:  // vibrato
      if (y != 0) c.VibratoDepth = std::uint8_t(y);
      if (x != 0) c.VibratoSpeed = std::uint8_t(x);
      c.EffectParam = std::uint8_t(c.VibratoSpeed * 16 + c.VibratoDepth);
      break;
    case 0x9: {  // sample offset, kept inside the sample
      std::uint32_t offset = std::uint32_t(p) * 256;
      if (offset >= c.SampleEnd) offset = c.SampleEnd ? c.SampleEnd - 1u : 0u;
      c.SampleOffset = std::uint16_t(offset);
      break;
    }
    case 0xB:  // position jump
      s.Row = 63;
      s.SongPosition = std::uint16_t((s.SongPosition & 0xFF00) | p);
      break;
    case 0xC:  // set volume
      c.Volume = std::uint16_t(p >= 64 ? 63 : p);
      break;
    case 0xD: {  // pattern break, the row in decimal digits
      s.Row = 63;
      int q = std::min(p, 0x63);
      // Rows 64 and 65 (D5Eh, D5Fh) lie past the pattern: they begin it at
      // row 63, as D64h and above do.
      s.BreakRow = std::uint16_t(std::min(10 * (q >> 4) + (q & 0x0F), 63));
      break;
    }
    case 0xE: RowEffectE(c); break;
    case 0xF:  // speed or tempo
      if (p == 0) break;
      if (p <= 0x1F) {
        s.Speed = std::uint16_t(p);
        s.TickCountdown = std::uint16_t(p);
      } else {
        s.TickIncrement = TickIncrementFor(std::uint32_t(2 * p / 5));
      }
      break;
    default: break;
  }
}

void TickEffect(ChannelState& c) {
  int x = High(c), y = Low(c), p = c.EffectParam;
  switch (c.Effect) {
    case 0x0:  // arpeggio
      c.Frequency = FrequencyFor(c.ArpPeriods[c.ArpIndex % 3]);
      break;
    case 0x1:  // slide up, never past the row's highest note (nor below 0)
      c.Period = std::uint16_t(std::max(int(c.Period) - p, RowMinimum(c)));
      c.Frequency = FrequencyFor(c.Period);
      break;
    case 0x2:  // slide down
      c.Period = std::uint16_t(std::min(int(c.Period) + p, RowMaximum(c)));
      c.Frequency = FrequencyFor(c.Period);
      break;
    case 0x3: TonePortamento(c, p); break;
    case 0x4: Vibrato(c, x, y); break;
    case 0x5:
      VolumeSlideBoth(c);
      TonePortamento(c, c.PortaSpeed & 0xFF);
      break;
    case 0x6:
      VolumeSlideBoth(c);
      Vibrato(c, c.VibratoSpeed, c.VibratoDepth);
      break;
    case 0xA:  // volume slide: up by x, else down by y
      SetVolume(c, x != 0 ? c.Volume + x : c.Volume - y);
      break;
    case 0xE: TickEffectE(c); break;
    default: break;
  }
}

}  // namespace music
