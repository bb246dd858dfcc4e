// libFuzzer target: ReadModule on arbitrary bytes through LoadModule, then
// a bounded stretch of playback on the emulated timer and card: kTicks
// player ticks (the row steps, effects and card stages they drive), the
// card mixing throughout, and the trace line modrender writes for each
// tick. Besides the sanitizers' own checks, the player's state is checked
// after every interrupt: every index and address it holds stays inside its
// table or block.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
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
// Ticks of playback per input: at the default speed of 6 ticks a row, five
// rows and more (a module that sets speed 1 plays 32), with their effects
// and the card's stages; a run costs a few milliseconds in the sanitized
// build, most of it the machine's power-on. Interrupts are bounded too, for
// a player whose ticks never come.
constexpr int kTicks = 32;
constexpr int kMaxInterrupts = 40 * kTicks;
// The sample lengths the header declares, in words, summed over the 31
// samples, at most this: each byte is uploaded to the card through its
// ports, a few microseconds apiece here, and a header of arbitrary bytes
// declares up to 2 MB. The lengths past the budget are cut in the input's
// copy (the first samples keep theirs); everything else is as it came.
constexpr std::uint32_t kSampleWordsBudget = 2048;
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
  Check(Song().BreakRow <= 63);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kMaxImage) return -1;
  music::Player player;  // as at program start
  music::PlayerScope player_scope(player);

  platform::Machine machine;
  platform::MachineScope scope(machine);
  music::InitMusic();
  music::ResetMusic();
  std::vector<std::uint8_t> image(data, data + size);
  HoldSampleLengths(image);
  if (size > 0) platform::WriteBlock(kImage.Linear(), image.data(), size);
  music::LoadModule(kImage, std::uint32_t(size));
  music::StartMusic();
  // The card mixes once it is listened to: from the start, at its own rate
  // (the hosts' resampler is not the player's business).
  platform::Gf1* card = machine.gf1();
  platform::Gf1::Output out;
  if (card) card->TakeOutput(machine.Now(), out);
  for (int i = 0, ticks = 0; i < kMaxInterrupts && ticks < kTicks; ++i) {
    platform::Spin(kInterrupt);
    CheckState();
    if (music::Song().PhaseCount != 0) continue;
    std::string line = music::TraceLine(std::uint64_t(++ticks), platform::ToSeconds(machine.Now()));
    Check(line.size() > 20 && line.back() == '\n' && line.find('\n') == line.size() - 1);
    if (card) {
      out.clear();
      card->TakeOutput(machine.Now(), out);
    }
  }
  music::StopMusic();
  music::ResetMusic();
  Check(machine.vector(8) == platform::FarPtr{0xFEA5, 0xF000});
  Check(machine.timer_reload() == 0);
  Check(platform::DosParagraphsInUse() == 0);
  return 0;
}
