// libFuzzer target: ReadModule on arbitrary bytes through LoadModule, then
// a stretch of playback on the emulated timer and card: up to kRows rows
// (the row steps, the effect ticks and the card stages they drive), with
// the trace line modrender writes for a tick. Besides the sanitizers' own
// checks, the player's state is checked after every tick and card stage:
// every index and address it holds stays inside its table or block, the
// row and the tick count inside the pattern and the speed; and after the
// stop, the timer, its vector and DOS's memory are as they were.
//
// One machine serves every input: it is taken back to its power-on state
// (the card reset as the intro resets it before a load) before each, which
// copies back only what the input changed. The samples go straight into the
// card's memory (the player's WriteSamples), and nobody listens to the
// card: its voices run unmixed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "music/lifecycle.h"
#include "music/player.h"
#include "music/song.h"
#include "music/trace.h"
#include "platform/gf1.h"
#include "platform/machine.h"

namespace {

constexpr platform::FarPtr kImage{0x0000, 0x0050};
constexpr std::size_t kMaxImage = 0x50D40 - 0x500;  // below the DOS arena
constexpr platform::Clocks kInterrupt = 1193;
// Playback per input: 256 rows, or 16 s of virtual time (16,000
// interrupts) when they take longer: 133 rows at the default speed and
// tempo, all 256 at speed 3 and faster; a slow song (speed 31 at tempo 32
// takes 2.6 s a row) and a player whose ticks never come end there too.
// Each row costs most of an input's time (the ticks, the card stages and
// the card's voices), so this is the trade between depth and inputs a
// second.
constexpr int kRows = 256;
constexpr int kMaxInterrupts = 16'000;
// The trace line is written for each of the first ticks (effect ticks and
// row ticks), then for every 64th.
constexpr int kTracedTicks = 64;
// The sample lengths the header declares, in words, summed over the 31
// samples, at most this: past the card's 1 MB (its addresses wrap), with
// every sample a bounded cost. The lengths past the budget are cut in the
// input's copy (the first samples keep theirs); everything else is as it
// came.
constexpr std::uint32_t kSampleWordsBudget = 640 * 1024;
constexpr std::size_t kSampleHeaders = 20, kSampleHeaderBytes = 30, kLengthAt = 22;

// `image` with its samples' declared lengths held to kSampleWordsBudget.
void HoldSampleLengths(std::vector<std::uint8_t>& image) {
  std::uint32_t left = kSampleWordsBudget;
  for (std::size_t k = 0; k < 31; ++k) {
    std::size_t at = kSampleHeaders + kSampleHeaderBytes * k + kLengthAt;
    if (at + 2 > image.size()) return;
    std::uint32_t words = std::uint32_t(image[at]) << 8 | image[at + 1];
    words = std::min(words, left);
    left -= words;
    image[at] = std::uint8_t(words >> 8);
    image[at + 1] = std::uint8_t(words);
  }
}

// The samples' bytes, straight into the card's memory.
void WriteStraight(std::uint32_t address, const std::uint8_t* bytes, std::uint16_t count) {
  platform::CurrentMachine().gf1()->WriteMemory(address, bytes, count);
}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckState() {
  using namespace music;
  if (MusicLoaded() && Song().Row < 64 && Song().Row > 0) {
    std::uint32_t block = std::uint32_t(Module().PatternBlock) << 4;
    Check(Song().PatternCursor >= block &&
          Song().PatternCursor <= block + Module().PatternCount * 1024u);
  }
  Check(Song().BreakRow <= 63 && Song().Row <= 64);
  Check(Song().Speed >= 1 && Song().Speed <= 31);
  Check(Song().TickCountdown >= 1 && Song().TickCountdown <= Song().Speed);
  for (const ChannelState& c : Channels()) {
    Check(c.Period <= kMaxPeriod);
    Check(c.TargetPeriod <= kMaxPeriod);
    Check(c.Volume <= 63);
    Check(c.FinetuneRow < kFinetuneRows);
    Check(c.Sample <= 31 && c.PreviousSample <= 31);
    Check(c.ArpIndex < 3);
    Check(c.SampleOffset == 0 || c.SampleOffset < c.SampleEnd);
  }
}

// The process's machine and player, and the state every input starts from:
// the machine powered on, the player initialised and the card reset.
struct PowerOn {
  platform::Machine machine;
  music::Player player, initial;
  std::shared_ptr<const platform::MachineState> state;

  PowerOn() {
    music::PlayerScope player_scope(player);
    platform::MachineScope scope(machine);
    music::InitMusic();  // keeps the addresses of `player`'s fields
    music::ResetMusic();
    state = machine.Save();
    initial = player;
    initial.WriteSamples = &WriteStraight;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxImage) return -1;
  static PowerOn on;
  on.machine.Restore(on.state);
  on.player = on.initial;
  music::PlayerScope player_scope(on.player);
  platform::MachineScope scope(on.machine);

  std::vector<std::uint8_t> image(data, data + size);
  HoldSampleLengths(image);
  if (size > 0) platform::WriteBlock(kImage.Linear(), image.data(), size);
  music::LoadModule(kImage, std::uint32_t(size));
  music::StartMusic();
  for (int i = 0, ticks = 0, rows = 0; i < kMaxInterrupts && rows < kRows; ++i) {
    platform::Spin(kInterrupt);
    const std::uint16_t phase = music::Song().PhaseCount;
    // The state changes at a tick (phase 0) and at the two card stages,
    // after which the phase is 4 and 16.
    if (phase != 0) {
      if (phase == 4 || phase == 16) CheckState();
      continue;
    }
    CheckState();
    ++ticks;
    const bool row = music::Song().TickCountdown == music::Song().Speed;
    rows += row;
    if (ticks > kTracedTicks && ticks % kTracedTicks != 0) continue;
    std::string line =
        music::TraceLine(std::uint64_t(ticks), platform::ToSeconds(on.machine.Now()));
    Check(line.size() > 20 && line.back() == '\n' && line.find('\n') == line.size() - 1);
  }
  music::StopMusic();
  Check(on.machine.vector(8) == platform::FarPtr{0xFEA5, 0xF000});
  Check(on.machine.timer_reload() == 0);
  Check(platform::DosParagraphsInUse() == 0);
  return 0;
}
