#include "music/card.h"

#include "music/song.h"
#include "platform/pc.h"

namespace music {
namespace {

// Port offsets from CardPort.
constexpr std::uint16_t kMixControl = 0x000;
constexpr std::uint16_t kVoiceSelect = 0x102;
constexpr std::uint16_t kRegisterSelect = 0x103;
constexpr std::uint16_t kData16 = 0x104;
constexpr std::uint16_t kData8 = 0x105;
constexpr std::uint16_t kDramData = 0x107;

std::uint16_t Port(std::uint16_t offset) { return std::uint16_t(CardPort() + offset); }

}  // namespace

void SelectVoice(std::uint8_t voice) { platform::Out8(Port(kVoiceSelect), voice); }

void WriteReg8(std::uint8_t reg, std::uint8_t value) {
  platform::Out8(Port(kRegisterSelect), reg);
  platform::Out8(Port(kData8), value);
}

void WriteReg16(std::uint8_t reg, std::uint16_t value) {
  platform::Out8(Port(kRegisterSelect), reg);
  platform::Out16(Port(kData16), value);
}

std::uint8_t ReadReg8(std::uint8_t reg) {
  platform::Out8(Port(kRegisterSelect), reg);
  return platform::In8(Port(kData8));
}

std::uint16_t ReadReg16(std::uint8_t reg) {
  platform::Out8(Port(kRegisterSelect), reg);
  return platform::In16(Port(kData16));
}

void SettleDelay() {
  for (int i = 0; i < 6; ++i) platform::In8(Port(kMixControl));
}

void WriteAddress(std::uint8_t high_reg, std::uint8_t low_reg, std::uint32_t address) {
  WriteReg16(high_reg, std::uint16_t(address >> 7));
  WriteReg16(low_reg, std::uint16_t((address & 0x7F) << 9));
}

std::uint32_t ReadAddress(std::uint8_t high_reg, std::uint8_t low_reg) {
  std::uint32_t high = ReadReg16(high_reg);
  std::uint32_t low = ReadReg16(low_reg);
  return ((high << 7) | ((low >> 9) & 0x7F)) & 0xFFFFF;
}

void PokeDram(std::uint32_t address, std::uint8_t value) {
  WriteReg16(kDramAddressLow, std::uint16_t(address & 0xFFFF));
  WriteReg8(kDramAddressHigh, std::uint8_t(address >> 16));
  platform::Out8(Port(kDramData), value);
}

void ChangeVolume(std::uint16_t old_volume, std::uint16_t new_volume) {
  std::uint8_t old_high = std::uint8_t(old_volume >> 8);
  std::uint8_t new_high = std::uint8_t(new_volume >> 8);
  WriteReg8(kVolumeControl, kRampStop);
  if (old_high == new_high) {
    WriteReg16(kCurrentVolume, new_volume);
    return;
  }
  WriteReg8(kRampStart, old_high < new_high ? old_high : new_high);
  WriteReg8(kRampEnd, old_high < new_high ? new_high : old_high);
  WriteReg8(kVolumeControl, new_volume > old_volume ? kRampUp : kRampDown);
}

}  // namespace music
