/*
 * Checks the effects by calling RowEffect for a row and ChannelEffectTick for the ticks after it,
 * then comparing volume, period, frequency and song state with worked values. The EffectsPure
 * tests need no machine or card, only a filled frequency table and a fresh active player. The
 * Effects tests load a small module and run whole player ticks, for behaviour that depends on rows
 * being read.
 */
#include "music/effects.h"

#include <gtest/gtest.h>

#include <cmath>

#include "music/player.h"
#include "music/tests/fixture.h"

namespace music {
namespace {

using testing::ModuleImage;
using testing::Note;
using testing::Sample;

using Effects = testing::PlayerFixture;

const std::vector<Sample> kSamples = {{.words = 2000, .loop_start = 0, .loop_words = 2000}};

// A channel on finetune 0 playing `period`, with the effect of a row.
ChannelState Playing(int period, int effect, int param) {
  // TargetPeriod equals Period, so a portamento has nowhere to go until a test sets another
  // target. The frequency is looked up here, so BuildFrequencyTable must have run before.
  ChannelState c;
  c.Period = c.TargetPeriod = std::uint16_t(period);
  c.Frequency = FrequencyFor(c.Period);
  c.Volume = 32;
  c.Effect = std::uint8_t(effect);
  c.EffectParam = std::uint8_t(param);
  return c;
}

class EffectsPure : public ::testing::Test {
 protected:
  EffectsPure() { BuildFrequencyTable(); }
  Player player_;  // a fresh player, active for the test
  PlayerScope player_scope_{player_};
};

TEST(VibratoSine, IsHalfASineWave) {
  for (int i = 0; i < 32; ++i)
    EXPECT_EQ(VibratoSine[i], std::lround(255 * std::sin(i * M_PI / 32))) << i;
}

// Parameters 01h to 1Fh set the speed and restart the row's countdown with it; 20h and above set a
// tempo of param x 2 / 5 ticks a second, rounded down. 7Eh gives 126 x 2 / 5 = 50.4, so 50, the
// same increment as 7Dh. The starting increment of 1 shows when the tempo was left alone.
TEST_F(EffectsPure, SpeedAndTempo) {
  struct Case {
    int param;
    std::uint32_t increment;
    int speed;
  } cases[] = {
      {0x00, 1, 6},
      {0x03, 1, 3},
      {0x1F, 1, 31},
      {0x7D, 0x0CCCCCCC, 6},
      {0x7E, 0x0CCCCCCC, 6},
      {0x20, TickIncrementFor(12), 6},
      {0xFF, TickIncrementFor(102), 6},
  };
  for (const Case& k : cases) {
    Song().Speed = 6;
    Song().TickCountdown = 6;
    Song().TickIncrement = 1;
    ChannelState c = Playing(428, 0xF, k.param);
    RowEffect(c);
    EXPECT_EQ(Song().TickIncrement, k.increment) << k.param;
    EXPECT_EQ(Song().Speed, k.speed) << k.param;
    EXPECT_EQ(Song().TickCountdown, k.speed) << k.param;
  }
  EXPECT_EQ(TickIncrementFor(102), 438086664u);  // floor(102 x 2^32 / 1000)
}

// Slide A leaves the row's own volume alone and moves it on the ticks: A0F takes 40 to 25, 10 and
// 0. Effects 5 and 6 move by the difference of the nibbles: 531 adds 3 - 1 = 2, so 60 becomes 62
// and then stops at 63. EA5 and EB5 act on the row only, so the following tick changes nothing.
TEST_F(EffectsPure, SetVolumeAndVolumeSlides) {
  struct Case {
    int effect, param, from;
    std::vector<int> volumes;  // after the row, then after each tick
  } cases[] = {
      {0xC, 0x40, 10, {63}},
      {0xC, 0xFF, 10, {63}},
      {0xC, 0x20, 10, {32}},
      {0xA, 0x0F, 40, {40, 25, 10, 0, 0}},
      {0xA, 0x10, 61, {61, 62, 63, 63}},
      {0xA, 0x2F, 30, {30, 32, 34}},  // up wins when both nibbles are set
      {0x5, 0x31, 60, {60, 62, 63}},
      {0x6, 0x13, 2, {2, 0, 0}},
      {0xE, 0xA5, 60, {63, 63}},
      {0xE, 0xB5, 3, {0, 0}},
  };
  for (const Case& k : cases) {
    ChannelState c = Playing(428, k.effect, k.param);
    c.Volume = std::uint16_t(k.from);
    RowEffect(c);
    EXPECT_EQ(c.Volume, k.volumes[0]) << k.effect << " " << k.param;
    for (std::size_t t = 1; t < k.volumes.size(); ++t) {
      ChannelEffectTick(c);
      EXPECT_EQ(c.Volume, k.volumes[t]) << k.effect << " " << k.param << " tick " << t;
    }
  }
}

// The parameter is read as two decimal digits, high x 10 + low, even when a digit is above 9: 4Ah
// gives 40 + 10 = 50, and 5Eh gives 64, held to 63.
TEST_F(EffectsPure, PatternBreakRows) {
  struct Case {
    int param, row;
  } cases[] = {{0x00, 0},  {0x32, 32}, {0x4A, 50}, {0x63, 63},
               {0x64, 63}, {0x99, 63}, {0x5E, 63}, {0x5F, 63}};
  for (const Case& k : cases) {
    Song().Row = 10;
    ChannelState c = Playing(428, 0xD, k.param);
    RowEffect(c);
    EXPECT_EQ(Song().BreakRow, k.row) << k.param;
    // One short of the 64 at which a new pattern is due.
    EXPECT_EQ(Song().Row, 63);
  }
}

// The high nibble gives the second period and the low nibble the third, both counted in notes from
// the current one. The row itself sounds step 0, so the first tick plays step 1.
TEST_F(EffectsPure, ArpeggioStepsStayOnTheRow) {
  ChannelState c = Playing(PeriodTable[0][33], 0, 0x47);
  RowEffect(c);
  EXPECT_EQ(c.ArpPeriods[0], PeriodTable[0][33]);
  EXPECT_EQ(c.ArpPeriods[1], PeriodTable[0][35]);  // 33 + 4 stays on note 35
  EXPECT_EQ(c.ArpPeriods[2], PeriodTable[0][35]);
  std::uint16_t f[3] = {FrequencyFor(c.ArpPeriods[0]), FrequencyFor(c.ArpPeriods[1]),
                        FrequencyFor(c.ArpPeriods[2])};
  std::uint16_t expect[] = {f[1], f[2], f[0], f[1],
                            f[2]};  // steps 1, 2, 0, 1, 2 from the first tick
  for (std::uint16_t e : expect) {
    ChannelEffectTick(c);
    EXPECT_EQ(c.Frequency, e);
  }
  // A negative finetune's lowest note (907) arpeggiates from itself.
  ChannelState low = Playing(907, 0, 0x37);
  low.FinetuneRow = 8;
  RowEffect(low);
  EXPECT_EQ(low.ArpPeriods[0], 907);
  EXPECT_EQ(low.ArpPeriods[1], PeriodTable[8][3]);
  EXPECT_EQ(low.ArpPeriods[2], PeriodTable[8][7]);
  // The high nibble is 0 and the low one 12, so only the last step leaves the base note.
  ChannelState neg = Playing(PeriodTable[15][12], 0, 0x0C);
  neg.FinetuneRow = 15;
  RowEffect(neg);
  EXPECT_EQ(neg.ArpPeriods[0], PeriodTable[15][12]);
  EXPECT_EQ(neg.ArpPeriods[2], PeriodTable[15][24]);  // an octave up on its own row
}

// RowEffect must not move the period, since the first expected value is one step from the start.
// On finetune 0 the bounds are 113 and 856: 118 - 16 would be 102 and is held at 113, and 800 + 64
// would be 864 and is held at 856. A portamento stops at its target from either side, as 256 + 8
// ends at 259.
TEST_F(EffectsPure, SlidesStopAtTheRowsBounds) {
  struct Case {
    int effect, param, from;
    std::vector<int> periods;  // after each tick
  } cases[] = {
      {0x1, 0x10, 150, {134, 118, 113, 113}},
      {0x1, 0xFF, 120, {113}},  // would pass 0
      {0x2, 0x40, 800, {856, 856}},
      {0x3, 0xF1, 500, {259, 259}},  // target 259: 241 closed in one tick
      {0x3, 0xF1, 501, {260, 259}},
      {0x3, 0x08, 240, {248, 256, 259, 259}},
  };
  for (const Case& k : cases) {
    ChannelState c = Playing(k.from, k.effect, k.param);
    c.TargetPeriod = 259;
    RowEffect(c);
    for (std::size_t t = 0; t < k.periods.size(); ++t) {
      ChannelEffectTick(c);
      EXPECT_EQ(c.Period, k.periods[t]) << k.effect << " " << k.param << " tick " << t;
      EXPECT_EQ(c.Frequency, FrequencyFor(c.Period));
    }
  }
}

TEST_F(EffectsPure, PortamentoRemembersItsSpeed) {
  ChannelState c = Playing(400, 3, 0x05);
  c.TargetPeriod = 300;
  RowEffect(c);
  c.EffectParam = 0;  // 300: the remembered speed
  RowEffect(c);
  EXPECT_EQ(c.EffectParam, 5);
  ChannelEffectTick(c);
  EXPECT_EQ(c.Period, 395);
  // Effect 5 takes its parameter for the volume slide, so the 5 periods of this step come from the
  // remembered PortaSpeed.
  c.Effect = 5;
  c.EffectParam = 0x00;
  ChannelEffectTick(c);
  EXPECT_EQ(c.Period, 390);
}

// Parameter 48h is speed 4 and depth 8. A tick first advances the position by 4 x 4 = 16, and the
// sine index is position / 4: entry 4 is 98, and 98 x 8 / 128 gives 6. The offset is applied to
// the frequency alone, so it never builds up in the period.
TEST_F(EffectsPure, VibratoRisesFirstAndLeavesThePeriod) {
  ChannelState c = Playing(428, 4, 0x48);
  RowEffect(c);
  EXPECT_EQ(c.EffectParam, 0x48);
  ChannelEffectTick(c);  // position 16: sine 98, depth 8 -> 6
  EXPECT_EQ(c.Frequency, FrequencyFor(428 - 6));
  EXPECT_EQ(c.Period, 428);
  c.EffectParam = 0;  // 400: remembered speed and depth
  c.Effect = 4;
  RowEffect(c);
  EXPECT_EQ(c.EffectParam, 0x48);
  // One tick before and seven here make 8 x 16 = 128, which also shows that the second RowEffect
  // kept the position. The sine is 0 there, so the plain frequency returns.
  for (int i = 0; i < 7; ++i) ChannelEffectTick(c);  // position 128: the falling half
  EXPECT_EQ(c.VibratoPos, 128);
  EXPECT_EQ(c.Frequency, FrequencyFor(428));
  ChannelEffectTick(c);
  EXPECT_EQ(c.Frequency, FrequencyFor(428 + 6));
  ChannelState top = Playing(114, 4, 0x4F);
  RowEffect(top);
  // Depth 15 gives 98 x 15 / 128 = 11, and 114 - 11 = 103 lies beyond the highest note's 113.
  ChannelEffectTick(top);
  EXPECT_EQ(top.Frequency, FrequencyFor(113));  // held at the row's highest note
}

// No tick is run: RowEffect alone changes both period and frequency. The bounds still hold, since
// 115 - 15 = 100 ends at 113.
TEST_F(EffectsPure, FineSlidesAreHeardAtOnce) {
  ChannelState c = Playing(428, 0xE, 0x15);
  RowEffect(c);
  EXPECT_EQ(c.Period, 423);
  EXPECT_EQ(c.Frequency, FrequencyFor(423));
  c.EffectParam = 0x2F;
  RowEffect(c);
  EXPECT_EQ(c.Period, 438);
  ChannelState top = Playing(115, 0xE, 0x1F);
  RowEffect(top);
  EXPECT_EQ(top.Period, 113);
}

// The offset is param x 256, held to the last byte: 10h asks for 4096 of 4000 bytes and gets 3999.
// An empty sample must give 0, because SampleEnd - 1 would wrap to 65535.
TEST_F(EffectsPure, SampleOffsetStaysInsideTheSample) {
  struct Case {
    int param, end, offset;
  } cases[] = {
      {0x02, 4000, 512}, {0x10, 4000, 3999}, {0x0F, 3840, 3839}, {0x01, 0, 0}, {0x00, 4000, 0}};
  for (const Case& k : cases) {
    ChannelState c = Playing(428, 9, k.param);
    c.SampleEnd = std::uint16_t(k.end);
    RowEffect(c);
    EXPECT_EQ(c.SampleOffset, k.offset) << k.param;
  }
}

// Thirty ticks are the effect ticks of a row at speed 31, the slowest. A zero parameter must
// neither retrigger nor cut on any of them.
TEST_F(EffectsPure, RetriggerCutAndDelayActOnTheirTick) {
  struct Case {
    int param;
    std::vector<int> ticks;  // ticks (1..30) on which the effect acts
  } cases[] = {{0x93, {3, 6, 9, 12, 15, 18, 21, 24, 27, 30}},
               {0x90, {}},
               {0xC0, {}},
               {0xC4, {4}},
               {0xD2, {2}}};
  for (const Case& k : cases) {
    ChannelState c = Playing(428, 0xE, k.param);
    // Differs from the current period, so a delayed note shows up as a change of Period.
    c.TargetPeriod = 300;
    RowEffect(c);
    c.TickInRow = 0;
    std::vector<int> acted;
    for (int t = 1; t <= 30; ++t) {
      std::uint16_t period = c.Period;
      ChannelEffectTick(c);
      if (c.Trigger == NoteStart || c.Period != period) acted.push_back(t);
      // Cleared so that one retrigger is not counted again on the next tick.
      c.Trigger = NoTrigger;
    }
    EXPECT_EQ(acted, k.ticks) << std::hex << k.param;
  }
  ChannelState cut = Playing(428, 0xE, 0xC1);
  // TickInRow starts at 0 and this tick counts as 1, so EC1 acts at once.
  ChannelEffectTick(cut);
  EXPECT_EQ(cut.Frequency, 0);
  EXPECT_EQ(cut.Volume, 32);  // the voice keeps its volume
  ChannelState delay = Playing(428, 0xE, 0xD1);
  delay.TargetPeriod = 300;
  delay.VibratoPos = 40;
  ChannelEffectTick(delay);
  EXPECT_EQ(delay.Period, 300);
  EXPECT_EQ(delay.VibratoPos, 0);
  EXPECT_EQ(delay.Frequency, FrequencyFor(300));
}

// Each order position has its own pattern, so the pattern read last tells the position reached. A
// jump and a break on one row must combine in either channel order: position from B, row from D.
TEST_F(Effects, JumpAndBreakChooseTheNextPatternAndRow) {
  struct Case {
    std::vector<Note> row0;
    int position, row;  // where the next row tick reads
  } cases[] = {
      {{{.channel = 1, .row = 0, .effect = 0xD, .param = 0x32}}, 1, 32},
      {{{.channel = 0, .row = 0, .effect = 0xB, .param = 2}}, 2, 0},
      {{{.channel = 0, .row = 0, .effect = 0xB, .param = 2},
        {.channel = 3, .row = 0, .effect = 0xD, .param = 0x10}},
       2,
       10},
      {{{.channel = 3, .row = 0, .effect = 0xD, .param = 0x10},
        {.channel = 0, .row = 0, .effect = 0xB, .param = 2}},
       2,
       10},
      {{{.channel = 0, .row = 0, .effect = 0xB, .param = 9}}, 0, 0},  // past the song: restart
      {{{.channel = 0, .row = 0, .effect = 0xD, .param = 0x64}}, 1, 63},
  };
  for (const Case& k : cases) {
    ModuleImage m;
    m.samples = kSamples;
    m.song_length = 3;
    m.order = {0, 1, 2};
    m.patterns = {k.row0, {}, {}};
    Load(m);
    // At speed 1 every tick is a row tick: the first reads row 0, the second reads where that row
    // sent the player.
    Song().Speed = 1;
    Ticks(1);
    Ticks(1);
    EXPECT_EQ(LastRow(), std::make_pair(m.order[k.position], k.row)) << k.position;
    // (Position 0 jumps again: its row 0 is read again.)
    EXPECT_EQ(Song().SongPosition, k.row0[0].param == 9 ? 9 : k.position + 1);
    StopMusic();
  }
}

// ED2 counts from the row tick, so the note appears on the third tick overall. Until then even the
// period stays unset, which keeps the channel's earlier state intact.
TEST_F(Effects, NoteDelayHoldsTheNoteBackExceptED0) {
  ModuleImage m;
  m.samples = kSamples;
  m.patterns = {
      {{.channel = 0, .row = 0, .sample = 1, .period = 428, .effect = 0xE, .param = 0xD2},
       {.channel = 1, .row = 0, .sample = 1, .period = 428, .effect = 0xE, .param = 0xD0}}};
  Load(m);
  Ticks(1);
  EXPECT_EQ(Channels()[0].Trigger, NoTrigger);
  EXPECT_EQ(Channels()[0].Period, 0);
  EXPECT_EQ(Channels()[1].Trigger, NoteStart);  // ED0: no delay
  EXPECT_EQ(Channels()[1].Period, 428);
  Channels()[1].Trigger = NoTrigger;
  Ticks(1);
  EXPECT_EQ(Channels()[0].Trigger, NoTrigger);
  Ticks(1);
  EXPECT_EQ(Channels()[0].Trigger, NoteStart);
  EXPECT_EQ(Channels()[0].Period, 428);
}

// F02 on channel 1 makes every row one row tick and one effect tick, which fixes the tick counts
// below.
TEST_F(Effects, RowsWithoutANoteKeepTheLastTicksFrequencyBelowEffect7) {
  ModuleImage m;
  m.samples = kSamples;
  m.patterns = {{{.channel = 0, .row = 0, .sample = 1, .period = 428, .effect = 4, .param = 0x48},
                 {.channel = 0, .row = 1, .effect = 5, .param = 0x01},
                 {.channel = 0, .row = 3, .effect = 0xC, .param = 0x20},
                 {.channel = 1, .row = 0, .effect = 0xF, .param = 2}}};
  Load(m);
  Ticks(2);  // row 0 and its vibrato tick
  std::uint16_t vibrato = Channels()[0].Frequency;
  ASSERT_NE(vibrato, FrequencyFor(428));
  Ticks(1);  // row 1: 501 without a note
  EXPECT_EQ(Channels()[0].Frequency, vibrato);
  Ticks(2);  // its tick, then row 2: an empty cell
  // Read after row 2 itself, so only that row's effect tick lies between the two readings.
  std::uint16_t kept = Channels()[0].Frequency;
  Ticks(1);
  EXPECT_EQ(Channels()[0].Frequency, kept);
  Ticks(2);  // row 3: C20 resets the frequency
  EXPECT_EQ(Channels()[0].Frequency, FrequencyFor(428));
}

}  // namespace
}  // namespace music
