// The player's state: what a module load leaves, the song state the player
// tick advances, the four channels, the card's port and the lifecycle's
// flags, in one Player; the intro has one, a test may own others. The load
// (module.cpp) fills it, the timer handler (player.cpp) runs on it, the
// lifecycle (lifecycle.cpp) starts and stops it.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc.h"

namespace music {

// One of the 31 samples as loaded into card memory.
struct SampleEntry {
  std::uint32_t CardAddress = 0;  // 20 bits used
  std::uint16_t Length = 0;       // bytes; 0 for an empty sample
  std::uint8_t Volume = 0;        // as stored, 0..64
  std::uint16_t Finetune =
      0;  // the stored byte; its low nibble (Finetune & 15) is the PeriodTable row
  std::uint16_t LoopStart = 0;   // bytes
  std::uint16_t LoopLength = 0;  // bytes
};

// What a load leaves for the player.
struct ModuleState {
  std::array<std::uint8_t, 1084> Header{};  // copy of the image's first 1084 bytes
  std::uint8_t SongLength = 0;              // positions played
  std::uint8_t RestartPosition = 0;         // position after the last, when below 120
  std::array<std::uint8_t, 128> OrderTable{};
  std::array<SampleEntry, 31> Samples{};  // sample k + 1 at index k
  std::uint16_t PatternBlock = 0;         // segment of the n x 1024-byte pattern block; 0 = none
  std::uint16_t PatternCount = 0;         // n
  std::uint32_t DramCursor = 0;           // next free card address after the load
  std::uint16_t VoiceCount = 4;
  std::uint16_t MasterVolume = 64;
};

enum Trigger : std::uint16_t { NoTrigger = 0, SampleSwap = 1, NoteStart = 2 };

struct ChannelState {
  std::uint32_t SampleStart = 0;      // card address of the channel's sample
  std::uint16_t Frequency = 0;        // value for GF1 register 01h
  std::uint16_t Volume = 0;           // 0..63
  std::uint16_t TickStartVolume = 0;  // Volume when the current tick began; 0 after a fade
  std::uint16_t FinetuneRow = 0;      // PeriodTable row of the sample, 0..15: its Finetune & 15
  std::uint16_t LoopStart = 0;        // bytes from SampleStart
  std::uint16_t LoopLength = 0;       // bytes
  std::uint16_t SampleEnd = 0;        // bytes: the length, or loop start + loop length when looped
  std::uint16_t Period = 0;           // current period, 0 = none
  std::uint8_t Effect = 0;            // 0..15 of the current row
  std::uint8_t EffectParam = 0;
  std::uint16_t VibratoPos = 0;      // low byte used, wraps at 256
  std::uint8_t VibratoDepth = 0;     // low nibble
  std::uint8_t VibratoSpeed = 0;     // high nibble value
  std::uint16_t TargetPeriod = 0;    // period of the last note read
  std::uint16_t PortaSpeed = 0;      // low byte set
  std::uint16_t TickInRow = 0;       // ticks since the row was read
  std::uint16_t Sample = 0;          // 1..31, 0 before the first
  std::uint16_t PreviousSample = 0;  // the sample before the last sample number read
  std::array<std::uint16_t, 3> ArpPeriods{};
  std::uint16_t ArpIndex = 0;         // 0, 1, 2
  std::uint16_t Trigger = NoTrigger;  // what StartStage must do
  std::uint16_t VoiceMode = 0;        // register 00h value when running: 0, or 8 looped
  std::uint16_t SampleOffset = 0;     // bytes, set by effect 9; 0 = none
};

// Song state advanced by the player tick.
struct SongState {
  std::uint16_t SongPosition = 0;     // order position of the next pattern (low byte compared)
  std::uint16_t Row = 64;             // row to read next, 0..63; 64 or more: a new pattern is due
  std::uint16_t BreakRow = 0;         // row at which the next pattern begins
  std::uint16_t Speed = 6;            // ticks per row
  std::uint16_t TickCountdown = 1;    // ticks left in the current row
  std::uint32_t PatternCursor = 0;    // linear address of the next row's first NoteCell
  std::uint32_t TickIncrement = 0;    // added to TickAccumulator at every interrupt
  std::uint32_t TickAccumulator = 0;  // its carry is a player tick
  std::uint16_t PhaseCount = 0;       // interrupts since the last tick
  std::uint16_t ChainCountdown = 55;  // interrupts until the previous vector is called
  platform::FarPtr PlayerSavedVector;
};

// The whole state of one player: what a load leaves, the song state, the
// four channels, the card's port, the result of the last load and the
// lifecycle's two flags (lifecycle.h).
struct Player {
  ModuleState Module;
  SongState Song;
  std::array<ChannelState, 4> Channels{};
  // The card's base port, 220h unless ULTRASND says otherwise, and the
  // result of the last load (0 ok, 3 out of memory).
  std::uint16_t CardPort = 0x220;
  std::uint16_t LoadStatus = 0;
  bool MusicLoaded = false;   // a PatternBlock is held and the samples are on the card
  bool MusicPlaying = false;  // PlayerTimerHandler is installed on vector 8
  // How a load puts the samples' bytes on the card: null (the program's
  // way) through the card's ports, byte by byte; a test's own player may
  // write them straight into the card's memory instead (the fuzz target),
  // leaving the card's memory and the player as the ports do, in less
  // virtual time.
  using SampleWriter = void (*)(std::uint32_t address, const std::uint8_t* bytes,
                                std::uint16_t count);
  SampleWriter WriteSamples = nullptr;
};

// The intro's player.
extern Player IntroPlayer;

// The player that the music code (the timer handler included) acts on:
// IntroPlayer, unless a PlayerScope has made another one active.
namespace detail {
extern Player* active_player;
}
inline Player& ActivePlayer() { return *detail::active_player; }

// Makes `player` the active player for the scope's lifetime, as a test that
// owns a player of its own does.
class PlayerScope {
 public:
  explicit PlayerScope(Player& player) : previous_(detail::active_player) {
    detail::active_player = &player;
  }
  ~PlayerScope() { detail::active_player = previous_; }
  PlayerScope(const PlayerScope&) = delete;
  PlayerScope& operator=(const PlayerScope&) = delete;

 private:
  Player* previous_;
};

// The active player's state, by the names the player's code uses.
inline ModuleState& Module() { return ActivePlayer().Module; }
inline SongState& Song() { return ActivePlayer().Song; }
inline std::array<ChannelState, 4>& Channels() { return ActivePlayer().Channels; }
inline std::uint16_t& CardPort() { return ActivePlayer().CardPort; }
inline std::uint16_t& LoadStatus() { return ActivePlayer().LoadStatus; }
inline bool& MusicLoaded() { return ActivePlayer().MusicLoaded; }
inline bool& MusicPlaying() { return ActivePlayer().MusicPlaying; }

}  // namespace music
