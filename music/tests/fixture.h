// Test fixtures of the music player: a recording stand-in for the sound card
// on the port bus, and hand-made modules.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "music/effects.h"
#include "music/lifecycle.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/device.h"
#include "platform/machine.h"
#include "platform/pc.h"

namespace music::testing {

// Records every register write of the card's ports at B (220h by default):
// the voice selected, the register and the value with the virtual time. Voice
// registers read back as last written (position registers included).
class RecordingCard : public platform::Device {
 public:
  struct Write {
    platform::Clocks time;
    int voice;
    std::uint8_t reg;
    std::uint16_t value;  // an 8-bit write's byte, or the 16-bit word
    bool wide;
  };
  explicit RecordingCard(platform::Machine& machine, std::uint16_t base = 0x220)
      : machine_(machine), base_(base) {
    machine.Attach(base, 16, this);
    machine.Attach(std::uint16_t(base + 0x100), 8, this);
  }
  std::uint8_t In8(std::uint16_t port) override {
    ++reads;
    if (port - base_ == 0x105) return std::uint8_t(regs_[voice_][reg_ & 0x7F] >> 8);
    return 0;
  }
  std::uint16_t In16(std::uint16_t port) override {
    ++reads;
    if (port - base_ == 0x104) return regs_[voice_][reg_ & 0x7F];
    return 0;
  }
  void Out8(std::uint16_t port, std::uint8_t value) override {
    int off = port - base_;
    if (off == 0x102)
      voice_ = value & 31;
    else if (off == 0x103)
      reg_ = value;
    else if (off == 0x105)
      Record(value, false);
    else if (off == 0)
      mix.push_back(value);
  }
  void Out16(std::uint16_t port, std::uint16_t value) override {
    if (port - base_ == 0x104) Record(value, true);
  }

  // Writes of `reg` on `voice`, in order.
  std::vector<Write> Of(int voice, std::uint8_t reg) const {
    std::vector<Write> out;
    for (const Write& w : writes) {
      if (w.voice == voice && w.reg == reg) out.push_back(w);
    }
    return out;
  }
  // Times at which `voice` was started (voice control set to run, 0 or 8).
  std::vector<platform::Clocks> Starts(int voice) const {
    std::vector<platform::Clocks> out;
    for (const Write& w : Of(voice, 0x00)) {
      if (w.value == 0 || w.value == 8) out.push_back(w.time);
    }
    return out;
  }
  void SetReg(int voice, std::uint8_t reg, std::uint16_t value) { regs_[voice][reg] = value; }

  std::vector<Write> writes;
  std::vector<std::uint8_t> mix;  // writes to B+0
  int reads = 0;

 private:
  void Record(std::uint16_t value, bool wide) {
    writes.push_back({machine_.Now(), voice_, reg_, value, wide});
    if (reg_ < 0x80) regs_[voice_][reg_] = wide ? value : std::uint16_t(value << 8);
  }
  platform::Machine& machine_;
  std::uint16_t base_;
  int voice_ = 0;
  std::uint8_t reg_ = 0;
  std::array<std::array<std::uint16_t, 128>, 32> regs_{};
};

// One NoteCell as a tracker shows it.
struct Note {
  int channel = 0, row = 0;
  int sample = 0, period = 0, effect = 0, param = 0;
};

struct Sample {
  int words = 0, finetune = 0, volume = 64, loop_start = 0, loop_words = 0;
};

// A 31-sample four-channel module image, built in host memory.
struct ModuleImage {
  int song_length = 1, restart = 0;
  std::vector<int> order{0};
  std::vector<Sample> samples;                  // samples 1.. in order
  std::vector<std::vector<Note>> patterns{{}};  // cells of each pattern

  std::vector<std::uint8_t> Bytes() const;
};

inline std::vector<std::uint8_t> ModuleImage::Bytes() const {
  std::vector<std::uint8_t> b(1084, 0);
  auto put16 = [&](std::size_t at, int v) {
    b[at] = std::uint8_t(v >> 8);
    b[at + 1] = std::uint8_t(v);
  };
  for (std::size_t k = 0; k < samples.size() && k < 31; ++k) {
    std::size_t h = 20 + 30 * k;
    put16(h + 22, samples[k].words);
    b[h + 24] = std::uint8_t(samples[k].finetune);
    b[h + 25] = std::uint8_t(samples[k].volume);
    put16(h + 26, samples[k].loop_start);
    put16(h + 28, samples[k].loop_words);
  }
  b[950] = std::uint8_t(song_length);
  b[951] = std::uint8_t(restart);
  int n = 0;
  for (std::size_t i = 0; i < order.size() && i < 128; ++i) {
    b[952 + i] = std::uint8_t(order[i]);
    n = std::max(n, order[i] + 1);
  }
  b[1080] = 'M';
  b[1081] = '.';
  b[1082] = 'K';
  b[1083] = '.';
  std::size_t base = b.size();
  b.resize(base + std::size_t(n) * 1024, 0);
  for (int p = 0; p < n && p < int(patterns.size()); ++p) {
    for (const Note& c : patterns[p]) {
      std::size_t at =
          base + std::size_t(p) * 1024 + std::size_t(c.row) * 16 + std::size_t(c.channel) * 4;
      b[at] = std::uint8_t((c.sample & 0xF0) | ((c.period >> 8) & 0x0F));
      b[at + 1] = std::uint8_t(c.period);
      b[at + 2] = std::uint8_t(((c.sample & 0x0F) << 4) | (c.effect & 0x0F));
      b[at + 3] = std::uint8_t(c.param);
    }
  }
  for (const Sample& s : samples) {
    if (s.words > 2) {
      for (int i = 0; i < 2 * s.words; ++i) b.push_back(std::uint8_t(i * 7));
    }
  }
  return b;
}

// Where tests place module images in emulated memory.
inline constexpr platform::FarPtr kImageAddress{0x0000, 0x0800};

inline platform::MachineConfig NoCard() {
  platform::MachineConfig c;
  c.sound_card = false;
  return c;
}

// A machine with a recording card at 220h and a fresh player.
class PlayerFixture : public ::testing::Test {
 protected:
  explicit PlayerFixture(platform::MachineConfig config = NoCard())
      : machine_(std::move(config)), scope_(machine_), card_(machine_) {}
  ~PlayerFixture() override {
    if (MusicPlaying()) StopMusic();
  }
  // Places the image in memory, resets the card and loads it.
  void Load(const ModuleImage& m) {
    auto bytes = m.Bytes();
    platform::WriteBlock(kImageAddress.Linear(), bytes.data(), bytes.size());
    ResetCard();
    LoadModule(kImageAddress, std::uint32_t(bytes.size()));
    ASSERT_TRUE(MusicLoaded());
    Song().TickIncrement = TickIncrementFor(50);
  }
  // n player ticks without the card stages.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) PlayerTick();
  }
  // The pattern and row of the row read last.
  std::pair<int, int> LastRow() const {
    std::uint32_t at = Song().PatternCursor - 16 - (std::uint32_t(Module().PatternBlock) << 4);
    return {int(at / 1024), int(at % 1024 / 16)};
  }

  music::Player player_;  // as at program start, active for the test
  music::PlayerScope player_scope_{player_};
  platform::Machine machine_;
  platform::MachineScope scope_;
  RecordingCard card_;
};

}  // namespace music::testing
