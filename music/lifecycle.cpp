#include "music/lifecycle.h"

#include <string>

#include "assets/assets.h"
#include "music/card.h"
#include "music/module.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/program_data.h"

namespace music {
namespace {

// Interval timer (8253/8254; ports in platform/pc.h) and the vector table.
using platform::kPitChannel0;
using platform::kPitCommand;
constexpr std::uint16_t kPlayerReload = 0x04A9;  // 1193: about 1000.15 interrupts a second
constexpr std::uint32_t kVector8 = 0x20;         // 0000:0020, offset then segment
constexpr std::uint16_t kDefaultPort = 0x220;

// Voices count - 1 down to 0: the voice and its volume ramp stopped.
void StopVoices(int count) {
  for (int v = count - 1; v >= 0; --v) {
    SelectVoice(std::uint8_t(v));
    WriteReg8(kVoiceControl, kVoiceStop);
    WriteReg8(kVolumeControl, kRampStop);
  }
}

void ReadInterruptRegisters() {
  ReadReg8(kDmaControl);
  ReadReg8(kSamplingControl);
  ReadReg8(kIrqSource);
}

}  // namespace

PlayerSettingsRecord PlayerSettings;
const platform::ProgramData kSettingsData{PlayerSettings};

void InitMusic() {
  PlayerSettings.CardPort = &CardPort();
  PlayerSettings.LoadStatus = &LoadStatus();
  ReadCardPort();
}

void ReadCardPort() {
  std::uint16_t& port = PlayerSettings.CardPort ? *PlayerSettings.CardPort : CardPort();
  std::string value = platform::DosGetEnv("ULTRASND").value_or("");
  if (value.size() > 255) value.resize(255);
  port = CardPortFor(value);
}

std::uint16_t CardPortFor(std::string_view value) {
  // A value of fewer than four characters has no comma in the fourth place.
  // The second character is taken as a digit without a test: "2A0," gives 310h.
  if (value.size() < 4 || value[3] != ',') return kDefaultPort;
  int digit = int(static_cast<unsigned char>(value[1])) - '0';
  return std::uint16_t(0x200 + 16 * digit);
}

void ResetCard() {
  BuildFrequencyTable();
  const std::uint16_t base = CardPort();
  platform::DisableInterrupts();
  platform::Out8(base, 3);  // mix control: line in and out off
  WriteReg8(kReset, 0);
  SettleDelay();
  WriteReg8(kReset, 1);
  SettleDelay();
  WriteReg8(kDmaControl, 0);
  WriteReg8(kTimerControl, 0);
  WriteReg8(kSamplingControl, 0);
  WriteReg8(kActiveVoices, 0xC0 + 20 - 1);
  platform::In8(std::uint16_t(base + 6));  // interrupt status
  ReadInterruptRegisters();
  StopVoices(32);
  ReadInterruptRegisters();
  WriteReg8(kReset, 3);  // run, with output
  for (int v = 0; v < 20; ++v) {
    SelectVoice(std::uint8_t(v));
    WriteReg8(kRampRate, 0x3F);
    WriteReg16(kCurrentVolume, VolumeTable[0]);
  }
  platform::Out8(base, 0);  // line in and out on
  platform::EnableInterrupts();
}

void ResetMusic() {
  if (MusicPlaying()) StopMusic();
  ResetCard();
}

void LoadModule(platform::FarPtr image, std::uint32_t size) {
  StopMusic();
  MusicLoaded() = false;
  MusicLoaded() = ReadModule(image, size) == 0;
}

void StartMusic() {
  if (MusicLoaded() && !MusicPlaying()) {
    HookTimer();
    MusicPlaying() = true;
  }
}

void StopMusic() {
  if (MusicPlaying()) UnhookTimer();
  if (MusicLoaded()) FreePatterns();
  MusicLoaded() = false;
  MusicPlaying() = false;
}

void HookTimer() {
  platform::DisableInterrupts();
  Song().ChainCountdown = 55;
  for (ChannelState& c : Channels()) {
    c.Frequency = 0;
    c.Volume = 0;
  }
  Song().PlayerSavedVector = {platform::Peek16(kVector8), platform::Peek16(kVector8 + 2)};
  platform::FarPtr handler = platform::CodeAddress(&PlayerTimerHandler);
  platform::Poke16(kVector8, handler.offset);
  platform::Poke16(kVector8 + 2, handler.segment);
  platform::Out8(kPitCommand, platform::kPitChannel0Mode3);
  platform::Out8(kPitChannel0, std::uint8_t(kPlayerReload & 0xFF));
  platform::Out8(kPitChannel0, std::uint8_t(kPlayerReload >> 8));
  // floor(50 x 2^32 / 1000) as two 16-bit divisions: 3276 rem 800, then 52428.
  std::uint32_t high = 50u * 65536 / 1000, rest = 50u * 65536 % 1000;
  Song().TickIncrement = (high << 16) | (rest * 65536 / 1000);
  Song().TickAccumulator = 0;
  Song().PhaseCount = 20;  // no card stage before the first tick
  platform::EnableInterrupts();
}

void UnhookTimer() {
  platform::DisableInterrupts();
  platform::Out8(kPitCommand, platform::kPitChannel0Mode3);
  platform::Out8(kPitChannel0, 0);  // divisor 65536: the BIOS rate
  platform::Out8(kPitChannel0, 0);
  platform::Poke16(kVector8, Song().PlayerSavedVector.offset);
  platform::Poke16(kVector8 + 2, Song().PlayerSavedVector.segment);
  platform::EnableInterrupts();
  StopVoices(4);
}

void BeginMusic() {
  ResetMusic();
  LoadModule(PlaceModuleImage(), std::uint32_t(kModuleImage_size));
  StartMusic();
}

void EndMusic() {
  StopMusic();
  ResetMusic();
}

void FreePatterns() {
  if (Module().PatternBlock != 0) FreeBlock(Module().PatternBlock);
  Module().PatternBlock = 0;
}

}  // namespace music
