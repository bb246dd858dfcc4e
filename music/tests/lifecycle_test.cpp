/*
 * Checks how the music is set up, loaded, started, stopped and reset, by watching the player's two
 * flags, the timer vector and reload value, the DOS memory in use and the writes recorded by the
 * card. The usual path is Load, StartMusic, some emulated time in Spin, then StopMusic or
 * ResetMusic. Calls made out of turn, such as starting with nothing loaded, must leave the timer
 * alone.
 */
#include "music/lifecycle.h"

#include <gtest/gtest.h>

#include <optional>

#include "music/player.h"
#include "music/tests/fixture.h"

namespace music {
namespace {

using testing::ModuleImage;
using testing::Sample;

using Lifecycle = testing::PlayerFixture;

// Offset first, then segment: F000:FEA5, the handler a fresh machine has on vector 8.
constexpr platform::FarPtr kBiosClock{0xFEA5, 0xF000};

ModuleImage SmallModule() {
  ModuleImage m;
  m.samples = {{.words = 64, .loop_words = 64}};
  m.patterns = {{{.channel = 0, .row = 0, .sample = 1, .period = 428}}};
  return m;
}

// A value counts only when its fourth character is a comma; otherwise the port is 220h. Then only
// the second character matters: 200h + 16 x (character - '0'). No digit check is made, so the A of
// 2A0 gives 17 x 16 = 110h and port 310h.
TEST(ReadCardPort, TakesThePortFromUltrasnd) {
  struct Case {
    std::optional<std::string> value;
    std::uint16_t port;
  } cases[] = {
      {std::nullopt, 0x220},
      {"", 0x220},
      {"2", 0x220},
      {"24", 0x220},
      {"240", 0x220},
      {"2401", 0x220},
      {"240,1,1,5,5", 0x240},
      {"260,", 0x260},
      {"2A0,1", 0x310},
      {"x4y,", 0x240},
      {"220,7,7,11,11", 0x220},
  };
  for (const Case& c : cases) {
    platform::MachineConfig config = testing::NoCard();
    if (c.value) config.environment = {{"ULTRASND", *c.value}};
    platform::Machine machine(config);
    platform::MachineScope scope(machine);
    // A port no case expects, so the default of 220h passes only if InitMusic writes it.
    CardPort() = 0x123;
    InitMusic();
    EXPECT_EQ(CardPort(), c.port) << c.value.value_or("(absent)");
    EXPECT_EQ(PlayerSettings.CardPort, &CardPort());
    EXPECT_EQ(PlayerSettings.LoadStatus, &LoadStatus());
  }
  // No PlayerScope is used here, so the shared IntroPlayer was changed and gets its port back.
  CardPort() = 0x220;
}

TEST_F(Lifecycle, ResetCardResetsAndSilencesTheCard) {
  ResetCard();
  EXPECT_EQ(card_.mix, (std::vector<std::uint8_t>{3, 0}));
  // The recorder files a write under the voice selected at the time, even for a register of the
  // whole card, so all writes are searched for 4Ch.
  auto reset = [&] {
    std::vector<std::uint16_t> v;
    for (const auto& w : card_.writes) {
      if (w.reg == 0x4C) v.push_back(w.value);
    }
    return v;
  }();
  EXPECT_EQ(reset, (std::vector<std::uint16_t>{0, 1, 3}));
  EXPECT_EQ(card_.Of(0, 0x0E).back().value, 0xD3);  // 20 active voices
  // All 32 voices are stopped, but only the 20 active ones get a ramp rate and the floor volume.
  for (int v = 0; v < 32; ++v) EXPECT_EQ(card_.Of(v, 0x00).back().value, 3) << v;
  for (int v = 0; v < 20; ++v) {
    EXPECT_EQ(card_.Of(v, 0x06).back().value, 0x3F) << v;
    EXPECT_EQ(card_.Of(v, 0x09).back().value, VolumeTable[0]) << v;
  }
  EXPECT_TRUE(card_.Of(20, 0x06).empty());
  EXPECT_EQ(FrequencyTable[428], 276);
  EXPECT_TRUE(platform::InterruptsEnabled());
}

TEST_F(Lifecycle, StartMusicHooksTheTimerOnce) {
  StartMusic();  // nothing loaded: nothing happens
  EXPECT_FALSE(MusicPlaying());
  EXPECT_EQ(machine_.vector(8), kBiosClock);
  Load(SmallModule());
  // Leftovers of an earlier song, which StartMusic must clear.
  Channels()[1].Frequency = 99;
  Channels()[1].Volume = 40;
  StartMusic();
  ASSERT_TRUE(MusicPlaying());
  platform::FarPtr player = platform::CodeAddress(&PlayerTimerHandler);
  EXPECT_EQ(machine_.vector(8), player);
  EXPECT_EQ(Song().PlayerSavedVector, kBiosClock);
  // The timer's 1193182 Hz divided by 1193 is about 1000 interrupts a second.
  EXPECT_EQ(machine_.timer_reload(), 1193);
  EXPECT_EQ(Song().TickIncrement, 0x0CCCCCCCu);
  // Already past 4 and 5, the counts at which the card stages run, so neither runs before the
  // first tick.
  EXPECT_EQ(Song().PhaseCount, 20);
  EXPECT_EQ(Song().ChainCountdown, 55);
  EXPECT_EQ(Channels()[1].Frequency, 0);
  EXPECT_EQ(Channels()[1].Volume, 0);
  StartMusic();  // the second does nothing
  EXPECT_EQ(Song().PlayerSavedVector, kBiosClock);
  EXPECT_EQ(machine_.vector(8), player);
}

TEST_F(Lifecycle, StopMusicWhenIdleDoesNothing) {
  card_.writes.clear();
  StopMusic();
  EXPECT_TRUE(card_.writes.empty());
  EXPECT_EQ(machine_.vector(8), kBiosClock);
  // A reload of 0 counts 65536, the BIOS rate of about 18.2 interrupts a second.
  EXPECT_EQ(machine_.timer_reload(), 0);
  EXPECT_FALSE(MusicLoaded());
  EXPECT_FALSE(MusicPlaying());
}

TEST_F(Lifecycle, ResetMusicWhilePlayingStopsFreesAndResets) {
  Load(SmallModule());
  StartMusic();
  platform::Spin(platform::FromSeconds(0.5));
  ASSERT_GT(platform::DosParagraphsInUse(), 0u);
  // Cleared so that the first write found for a voice below is the one that stops it.
  card_.writes.clear();
  ResetMusic();
  EXPECT_FALSE(MusicPlaying());
  EXPECT_FALSE(MusicLoaded());
  EXPECT_EQ(platform::DosParagraphsInUse(), 0u);
  EXPECT_EQ(machine_.vector(8), kBiosClock);
  EXPECT_EQ(machine_.timer_reload(), 0);
  for (int v = 0; v < 4; ++v) EXPECT_EQ(card_.Of(v, 0x00).front().value, 3) << v;  // stopped first
  EXPECT_EQ(card_.Of(0, 0x4C).size() + card_.Of(19, 0x4C).size() + card_.Of(31, 0x4C).size() > 0,
            true);
  StartMusic();  // nothing loaded any more
  EXPECT_FALSE(MusicPlaying());
}

// Unlike a reset during play, a reset while idle keeps the patterns, so the song can start without
// another load.
TEST_F(Lifecycle, ResetMusicWhenLoadedKeepsThePatterns) {
  Load(SmallModule());
  ResetMusic();
  EXPECT_TRUE(MusicLoaded());
  StartMusic();
  EXPECT_TRUE(MusicPlaying());
}

TEST_F(Lifecycle, LoadingAgainStopsAndStartsFromTheBeginning) {
  Load(SmallModule());
  StartMusic();
  platform::Spin(platform::FromSeconds(1.0));
  // At 50 ticks a second and 6 ticks a row, one second plays about 8 rows.
  EXPECT_GT(Song().Row, 5);
  Load(SmallModule());
  EXPECT_FALSE(MusicPlaying());
  // 64 means that a new pattern is due, so the next row tick begins with position 0.
  EXPECT_EQ(Song().Row, 64);
  EXPECT_EQ(Song().SongPosition, 0);
  EXPECT_EQ(machine_.vector(8), kBiosClock);
}

class LifecycleLowMemory : public testing::PlayerFixture {
 protected:
  LifecycleLowMemory()
      : PlayerFixture([] {
          platform::MachineConfig c = testing::NoCard();
          // 32 x 16 = 512 bytes, while a pattern takes 1024.
          c.dos_paragraphs = 32;  // less than one pattern
          return c;
        }()) {}
};

TEST_F(LifecycleLowMemory, FailedLoadLeavesThePlayerIdle) {
  auto bytes = SmallModule().Bytes();
  platform::WriteBlock(testing::kImageAddress.Linear(), bytes.data(), bytes.size());
  // Called directly because the fixture's Load asserts that loading succeeds.
  LoadModule(testing::kImageAddress, std::uint32_t(bytes.size()));
  EXPECT_FALSE(MusicLoaded());
  EXPECT_EQ(LoadStatus(), 3);
  StartMusic();
  EXPECT_FALSE(MusicPlaying());
  EXPECT_EQ(machine_.vector(8), kBiosClock);
}

TEST_F(Lifecycle, UnhookTimerPutsBackWhatHookTimerFound) {
  // Static because the lambda must capture nothing to be usable as a plain handler address.
  static platform::FarPtr previous;
  previous = platform::DosGetVector(8);
  platform::FarPtr own = platform::CodeAddress([] { platform::CallAsInterrupt(previous); });
  platform::DosSetVector(8, own);
  Load(SmallModule());
  StartMusic();
  EXPECT_EQ(Song().PlayerSavedVector, own);
  // About 300 interrupts, so the chain to the test's handler, taken every 55th, runs several
  // times.
  platform::Spin(platform::FromSeconds(0.3));
  StopMusic();
  EXPECT_EQ(machine_.vector(8), own);
  EXPECT_EQ(machine_.timer_reload(), 0);
  platform::DosSetVector(8, previous);
}

}  // namespace
}  // namespace music

namespace music {
namespace {

// BeginMusic needs no Load before it, and EndMusic must undo everything: the vector, the timer
// rate and the DOS memory.
TEST_F(Lifecycle, BeginAndEndMusicPlayTheStoredModuleAndGiveTheTimerBack) {
  platform::FarPtr before = machine_.vector(8);
  BeginMusic();
  ASSERT_TRUE(MusicPlaying());
  EXPECT_EQ(Module().PatternCount, 9);
  EXPECT_EQ(machine_.timer_reload(), 1193);
  platform::Spin(platform::FromSeconds(1.0));
  EXPECT_EQ(Song().Speed, 3);  // F03 on the first row
  EXPECT_FALSE(card_.Starts(2).empty());
  EndMusic();
  EXPECT_FALSE(MusicLoaded());
  EXPECT_EQ(machine_.vector(8), before);
  EXPECT_EQ(machine_.timer_reload(), 0);
  EXPECT_EQ(platform::DosParagraphsInUse(), 0u);
}

}  // namespace
}  // namespace music
