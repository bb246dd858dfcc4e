#include "music/player.h"

#include <gtest/gtest.h>

#include "music/effects.h"
#include "music/lifecycle.h"
#include "music/tests/fixture.h"
#include "platform/pc.h"

namespace music {
namespace {

using testing::ModuleImage;
using testing::Note;
using testing::RecordingCard;
using testing::Sample;

constexpr platform::Clocks kInterrupt = 1193;  // clocks between player interrupts

using Player = testing::PlayerFixture;

// A looped sample and a one-shot one.
const std::vector<Sample> kSamples = {{.words = 64, .loop_start = 0, .loop_words = 64},
                                      {.words = 100, .volume = 40}};

TEST(PlayerTables, FrequencyTableFollowsItsFormula) {
  BuildFrequencyTable();
  struct Case {
    int period, value;
  } cases[] = {{856, 138}, {428, 276}, {113, 1045}, {108, 1094}, {907, 130}, {107, 0}, {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(FrequencyTable[c.period], c.value) << c.period;
  EXPECT_EQ(FrequencyFor(908), 0);
  EXPECT_EQ(FrequencyFor(5000), 0);
}

TEST(PlayerTables, NoteIndexTableMapsPeriodsToRowZeroNotes) {
  struct Case {
    int period, index;
  } cases[] = {{0, 70},   {113, 70}, {114, 68}, {120, 68}, {121, 66},
               {428, 24}, {429, 22}, {808, 2},  {809, 0},  {856, 0}};
  for (const Case& c : cases) EXPECT_EQ(NoteIndexTable[c.period], c.index) << c.period;
  // Every note of row 0 maps to itself.
  for (int i = 0; i < 36; ++i) EXPECT_EQ(NoteIndexTable[PeriodTable[0][i]], 2 * i) << i;
  EXPECT_EQ(NoteOfCellPeriod(857), 0);  // above the lowest note: the lowest note
  EXPECT_EQ(NoteOfCellPeriod(4095), 0);
}

TEST(PlayerTables, VolumeIndexIsTheVolumeAtFullMasterVolume) {
  music::Player player;
  PlayerScope scope(player);
  Module().MasterVolume = 64;
  for (int v = 0; v < 64; ++v) EXPECT_EQ(VolumeIndex(std::uint16_t(v)), v);
  Module().MasterVolume = 32;
  EXPECT_EQ(VolumeIndex(63), 32);  // 2016 >> 6 = 31, plus bit 5
  EXPECT_EQ(VolumeIndex(10), 5);
}

TEST_F(Player, FirstTickComesOnThe21stInterruptAndEntersPositionZero) {
  ModuleImage m;
  m.samples = kSamples;
  m.song_length = 2;
  m.order = {1, 0};
  m.patterns = {{}, {{.channel = 0, .row = 0, .sample = 1, .period = 428}}};
  Load(m);
  static int count;
  static platform::FarPtr player;
  count = 0;
  StartMusic();
  player = platform::DosGetVector(8);
  platform::DosSetVector(8, platform::CodeAddress([] {
                           ++count;
                           platform::CallAsInterrupt(player);
                         }));
  while (count < 20) platform::Spin(1);
  EXPECT_EQ(Song().Row, 64);
  EXPECT_EQ(Song().SongPosition, 0);
  while (count < 21) platform::Spin(1);
  EXPECT_EQ(Song().Row, 1);
  EXPECT_EQ(Song().SongPosition, 1);
  EXPECT_EQ(Channels()[0].Period, 428);
  EXPECT_EQ(Channels()[0].Trigger, NoteStart);
  // The voice starts five interrupts after the tick, never before.
  EXPECT_TRUE(card_.Starts(0).empty());
  while (count < 26) platform::Spin(1);
  EXPECT_EQ(card_.Starts(0).size(), 1u);
  platform::DosSetVector(8, player);
}

TEST_F(Player, TwoPlayersAdvanceOnTheirOwnState) {
  ModuleImage m;
  m.samples = kSamples;
  m.song_length = 2;
  m.order = {0, 1};
  m.patterns = {{{.channel = 0, .row = 0, .sample = 1, .period = 428}},
                {{.channel = 1, .row = 0, .sample = 2, .period = 214}}};
  Load(m);
  Ticks(6 * 64 + 1);  // the fixture's player reads position 1, row 0
  const SongState song = Song();
  const auto channels = Channels();
  {
    music::Player other;
    PlayerScope scope(other);
    EXPECT_EQ(Song().Row, 64);  // as at program start
    EXPECT_FALSE(MusicLoaded());
    Load(m);
    Ticks(1);
    EXPECT_EQ(Song().SongPosition, 1);
    EXPECT_EQ(Channels()[0].Period, 428);
    EXPECT_EQ(Channels()[1].Period, 0);
    StopMusic();
  }
  EXPECT_EQ(Song().SongPosition, song.SongPosition);
  EXPECT_EQ(Song().Row, song.Row);
  EXPECT_EQ(Song().TickCountdown, song.TickCountdown);
  EXPECT_EQ(Channels()[1].Period, channels[1].Period);
  EXPECT_EQ(Channels()[1].Period, 214);
  EXPECT_TRUE(MusicLoaded());
}

TEST_F(Player, AtSpeedThreeRowsComeEvery60Milliseconds) {
  ModuleImage m;
  m.samples = kSamples;
  m.patterns = {{{.channel = 0, .row = 0, .effect = 0xF, .param = 0x03}}};
  for (int r = 0; r < 64; ++r)
    m.patterns[0].push_back({.channel = 1, .row = r, .sample = 1, .period = 428});
  Load(m);
  StartMusic();
  platform::Spin(platform::FromSeconds(2.0));
  auto starts = card_.Starts(1);
  ASSERT_GE(starts.size(), 30u);
  for (std::size_t i = 1; i < starts.size(); ++i) {
    EXPECT_NEAR(double(starts[i] - starts[i - 1]), 60.0 * kInterrupt, 40) << i;
    EXPECT_NEAR(platform::ToSeconds(starts[i] - starts[i - 1]), 0.060, 0.0001);
  }
}

TEST_F(Player, CardStagesFadeThenStartTheVoice) {
  ModuleImage m;
  m.samples = kSamples;
  m.patterns = {{{.channel = 2, .row = 0, .sample = 1, .period = 428, .effect = 9, .param = 0}}};
  Load(m);
  card_.writes.clear();
  PlayerTick();
  EXPECT_TRUE(card_.writes.empty());  // the tick itself leaves the card alone
  FadeStage();
  auto ramp = card_.Of(2, 0x0D);
  ASSERT_EQ(ramp.size(), 2u);
  EXPECT_EQ(ramp[1].value, 0x40);  // ramp down
  EXPECT_EQ(card_.Of(2, 0x07).back().value, VolumeTable[0] >> 8);
  EXPECT_TRUE(card_.Of(0, 0x0D).empty());  // other voices untouched
  card_.writes.clear();
  StartStage();
  EXPECT_EQ(Song().PhaseCount, 16);
  EXPECT_EQ(card_.Of(2, 0x01).back().value, FrequencyTable[428]);
  EXPECT_EQ(card_.Of(2, 0x04).size(), 1u);  // a new sample: end and loop written
  EXPECT_EQ(card_.Starts(2).size(), 1u);
  EXPECT_EQ(card_.Of(2, 0x00).back().value, 8);                              // looped
  for (int v = 0; v < 4; ++v) EXPECT_FALSE(card_.Of(v, 0x01).empty()) << v;  // every voice retuned
  EXPECT_EQ(Channels()[2].Trigger, NoTrigger);

  // The same sample again keeps its end and loop registers.
  card_.writes.clear();
  Song().Row = 0;
  Song().PatternCursor = std::uint32_t(Module().PatternBlock) << 4;
  Song().TickCountdown = 1;
  PlayerTick();
  FadeStage();
  StartStage();
  EXPECT_TRUE(card_.Of(2, 0x04).empty());
  EXPECT_EQ(card_.Starts(2).size(), 1u);
}

TEST_F(Player, PortamentoNoteOnlySetsTheTarget) {
  ModuleImage m;
  m.samples = kSamples;
  m.patterns = {{{.channel = 0, .row = 0, .sample = 1, .period = 428},
                 {.channel = 0, .row = 1, .sample = 2, .period = 214, .effect = 3, .param = 0x10}}};
  Load(m);
  Ticks(1);
  Song().TickCountdown = 1;
  Ticks(1);
  const ChannelState& c = Channels()[0];
  EXPECT_EQ(c.TargetPeriod, 214);
  EXPECT_EQ(c.Period, 428);
  EXPECT_EQ(c.Trigger, SampleSwap);  // sample 2 swapped in at the running position
  EXPECT_EQ(c.Volume, 40);
  card_.SetReg(0, 0x0A, std::uint16_t((Module().Samples[0].CardAddress + 20) >> 7));
  card_.SetReg(0, 0x0B, std::uint16_t(((Module().Samples[0].CardAddress + 20) & 0x7F) << 9));
  card_.writes.clear();
  FadeStage();
  StartStage();
  auto pos = card_.Of(0, 0x0B);
  ASSERT_FALSE(pos.empty());
  std::uint32_t address =
      (std::uint32_t(card_.Of(0, 0x0A).back().value) << 7) | ((pos.back().value >> 9) & 0x7F);
  EXPECT_EQ(address, Module().Samples[1].CardAddress + 20);
  EXPECT_EQ(card_.Of(0, 0x00).back().value, 0);  // runs once in the new sample
}

TEST_F(Player, SampleVolumeOf64PlaysAs63) {
  ModuleImage m;
  m.samples = kSamples;
  m.patterns = {{{.channel = 3, .row = 0, .sample = 1, .period = 428}}};
  Load(m);
  Ticks(1);
  EXPECT_EQ(Channels()[3].Volume, 63);
}

TEST_F(Player, SongGoesOnAtTheRestartPosition) {
  struct Case {
    int restart, length, expect_pattern;
  } cases[] = {{1, 3, 1}, {2, 3, 0}, {0, 3, 2}, {120, 3, 2}, {127, 3, 2}};
  for (const Case& c : cases) {
    ModuleImage m;
    m.samples = kSamples;
    m.song_length = c.length;
    m.restart = c.restart;
    m.order = {2, 1, 0};
    m.patterns = {{}, {}, {}};
    Load(m);
    Song().Speed = 1;
    Ticks(3 * 64 + 1);  // three patterns, then the first row after them
    EXPECT_EQ(LastRow().first, c.expect_pattern) << c.restart;
    StopMusic();
  }
}

TEST_F(Player, OutOfRangeCellsAndHeadersStayInsideTheTables) {
  ModuleImage m;
  m.samples = kSamples;
  m.samples[0].finetune = 0x1F;  // only the low nibble counts: finetune -1
  m.song_length = 200;           // more positions than the order table holds
  m.patterns = {{{.channel = 0, .row = 0, .sample = 1, .period = 900},
                 {.channel = 1, .row = 0, .sample = 2, .period = 4095},
                 {.channel = 2, .row = 0, .sample = 0x5F, .period = 428},
                 {.channel = 3, .row = 0, .sample = 32, .period = 0}}};
  Load(m);
  Ticks(1);
  EXPECT_EQ(Channels()[0].FinetuneRow, 15);
  EXPECT_EQ(Channels()[0].Period, 862);  // the lowest note of finetune -1
  EXPECT_EQ(Channels()[1].Period, 856);
  EXPECT_EQ(Channels()[2].Sample, 0);  // no such sample: the note plays without one
  EXPECT_EQ(Channels()[2].Period, 428);
  EXPECT_EQ(Channels()[3].Sample, 0);
  EXPECT_EQ(Channels()[3].Trigger, NoTrigger);
  Song().Speed = 1;
  Ticks(64 * 300);  // positions 0..127 over and over
  EXPECT_LE(Song().SongPosition, 128);
}

TEST_F(Player, SampleWithoutANoteOnAFreshChannelWaitsForANote) {
  ModuleImage m;
  m.samples = kSamples;
  m.patterns = {{{.channel = 1, .row = 0, .sample = 2}, {.channel = 1, .row = 1, .period = 428}}};
  Load(m);
  card_.writes.clear();
  Ticks(1);
  FadeStage();
  StartStage();
  EXPECT_TRUE(card_.Starts(1).empty());
  EXPECT_TRUE(card_.Of(1, 0x0A).empty());
  Song().TickCountdown = 1;
  Ticks(1);
  FadeStage();
  StartStage();
  EXPECT_EQ(card_.Starts(1).size(), 1u);
  EXPECT_EQ(card_.Of(1, 0x04).size(), 1u);  // the bounds of sample 2 come with the note
}

TEST_F(Player, ChainsToTheSavedVectorEvery55Interrupts) {
  ModuleImage m;
  m.samples = kSamples;
  Load(m);
  std::uint32_t bios_before = platform::Peek32(0x46C);
  StartMusic();
  platform::Spin(55 * 100 * kInterrupt + kInterrupt / 2);
  EXPECT_EQ(platform::Peek32(0x46C) - bios_before, 100u);
}

}  // namespace
}  // namespace music
