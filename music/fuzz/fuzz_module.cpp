// libFuzzer target: ReadModule on arbitrary bytes through LoadModule, then
// two seconds of playback on the emulated timer and card. Besides the
// sanitizers' own checks, the player's state is checked after every
// interrupt: every index and address it holds stays inside its table or
// block.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "music/lifecycle.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/gf1.h"
#include "platform/machine.h"
#include "platform/resampler.h"

namespace {

constexpr platform::FarPtr kImage{0x0000, 0x0050};
constexpr std::size_t kMaxImage = 0x50D40 - 0x500;  // below the DOS arena
constexpr platform::Clocks kInterrupt = 1193;

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void CheckState() {
  using namespace music;
  if (MusicLoaded && Song.Row < 64 && Song.Row > 0) {
    std::uint32_t block = std::uint32_t(Module.PatternBlock) << 4;
    Check(Song.PatternCursor >= block && Song.PatternCursor <= block + Module.PatternCount * 1024u);
  }
  Check(Song.BreakRow <= 63);
  for (const ChannelState& c : Channels) {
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
  music::Module = {};
  music::Song = {};
  music::Channels = {};
  music::MusicLoaded = music::MusicPlaying = false;
  music::CardPort = 0x220;

  platform::Machine machine;
  platform::MachineScope scope(machine);
  music::InitMusic();
  music::ResetMusic();
  if (size > 0) platform::WriteBlock(kImage.Linear(), data, size);
  music::LoadModule(kImage, std::uint32_t(size));
  music::StartMusic();
  std::vector<std::int16_t> audio;
  std::optional<platform::CardSound> sound;
  if (machine.gf1()) sound.emplace(*machine.gf1(), 48000);
  for (int i = 0; i < 2000; ++i) {
    platform::Spin(kInterrupt);
    CheckState();
    if (i % 100 == 99 && sound) {
      audio.clear();
      sound->RenderUntil(machine.Now(), audio);
    }
  }
  music::StopMusic();
  music::ResetMusic();
  Check(machine.vector(8) == platform::FarPtr{0xFEA5, 0xF000});
  Check(machine.timer_reload() == 0);
  Check(platform::DosParagraphsInUse() == 0);
  return 0;
}
