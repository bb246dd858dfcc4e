#include "music/module.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "assets/assets.h"
#include "music/card.h"
#include "music/song.h"
#include "platform/gf1.h"
#include "platform/machine.h"

namespace music {
namespace {

struct SampleDesc {
  std::uint16_t words = 0;
  std::uint8_t finetune = 0, volume = 64;
  std::uint16_t loop_start = 0, loop_words = 0;  // in words
};

// A module in the stored layout: `orders` (the rest 0), n patterns whose byte
// i is (i * 7 + pattern), then the bytes of every sample of more than 2
// words, byte i of sample k + 1 being (k * 31 + i). `cut` bytes are left off
// the end.
std::vector<std::uint8_t> BuildModule(const std::vector<std::uint8_t>& orders,
                                      const std::vector<SampleDesc>& samples, std::size_t cut = 0) {
  std::vector<std::uint8_t> m(kHeaderBytes, 0);
  for (std::size_t k = 0; k < samples.size(); ++k) {
    std::uint8_t* h = &m[20 + 30 * k];
    const SampleDesc& s = samples[k];
    h[22] = std::uint8_t(s.words >> 8);
    h[23] = std::uint8_t(s.words);
    h[24] = s.finetune;
    h[25] = s.volume;
    h[26] = std::uint8_t(s.loop_start >> 8);
    h[27] = std::uint8_t(s.loop_start);
    h[28] = std::uint8_t(s.loop_words >> 8);
    h[29] = std::uint8_t(s.loop_words);
  }
  m[950] = std::uint8_t(orders.size());
  int highest = 0;
  for (std::size_t i = 0; i < orders.size(); ++i) {
    m[952 + i] = orders[i];
    highest = std::max<int>(highest, orders[i]);
  }
  m[1080] = 'M', m[1081] = '.', m[1082] = 'K', m[1083] = '.';
  for (int p = 0; p <= highest; ++p) {
    for (std::uint32_t i = 0; i < kPatternBytes; ++i) m.push_back(std::uint8_t(i * 7 + p));
  }
  for (std::size_t k = 0; k < samples.size(); ++k) {
    if (samples[k].words <= 2) continue;
    for (std::uint32_t i = 0; i < 2u * samples[k].words; ++i) m.push_back(std::uint8_t(k * 31 + i));
  }
  m.resize(m.size() - cut);
  return m;
}

constexpr platform::FarPtr kImage{0x0000, 0x1800};

struct Loader {
  explicit Loader(platform::MachineConfig cfg = {}) : m(cfg), scope(m) {}
  std::uint16_t Load(const std::vector<std::uint8_t>& image) {
    platform::WriteBlock(kImage.Linear(), image.data(), image.size());
    return ReadModule(kImage, std::uint32_t(image.size()));
  }
  const std::uint8_t* card() { return m.gf1()->memory(); }
  std::uint8_t Pan(std::uint8_t voice) {
    SelectVoice(voice);
    return ReadReg8(0x8C);
  }
  Player player;  // as at program start, active for the test
  PlayerScope player_scope{player};
  platform::Machine m;
  platform::MachineScope scope;
};

TEST(Module, LoadsTheStoredModule) {
  Loader l;
  Song().Row = 3, Song().SongPosition = 7, Song().Speed = 2, Song().TickCountdown = 5;
  platform::FarPtr at = PlaceModuleImage();
  ASSERT_EQ(kModuleImage_size, 13896u);
  EXPECT_EQ(ReadModule(at, std::uint32_t(kModuleImage_size)), 0);
  EXPECT_EQ(LoadStatus(), 0);
  EXPECT_EQ(Song().Row, 64);
  EXPECT_EQ(Song().SongPosition, 0);
  EXPECT_EQ(Song().Speed, 6);
  EXPECT_EQ(Song().TickCountdown, 1);
  EXPECT_EQ(Module().SongLength, 13);
  EXPECT_EQ(Module().RestartPosition, 0);
  const std::uint8_t orders[] = {0, 1, 2, 3, 3, 3, 3, 4, 6, 5, 5, 8, 7};
  for (std::size_t i = 0; i < 128; ++i) {
    EXPECT_EQ(Module().OrderTable[i], i < 13 ? orders[i] : 0) << i;
  }
  EXPECT_EQ(Module().PatternCount, 9);
  EXPECT_EQ(Module().VoiceCount, 4);
  EXPECT_EQ(Module().MasterVolume, 64);
  // The pattern block (576 paragraphs) is all that stays allocated.
  EXPECT_NE(Module().PatternBlock, 0);
  EXPECT_EQ(platform::DosParagraphsInUse(), 576u);
  EXPECT_EQ(StagingBlock, 0);
  const std::uint8_t* patterns = platform::RamPtr(platform::FarPtr{0, Module().PatternBlock}, 9216);
  EXPECT_TRUE(std::equal(patterns, patterns + 9216, kModuleImage + 1084));

  struct Expected {
    int sample;
    std::uint32_t address;
    std::uint16_t length, loop_start, loop_length;
  } samples[] = {
      {1, 0, 64, 0, 64},     {2, 65, 1538, 1282, 256}, {3, 1604, 770, 0, 0},
      {4, 2375, 34, 16, 16}, {5, 2410, 378, 0, 378},   {7, 2789, 812, 0, 0},
  };
  std::uint32_t image_at = 1084 + 9216;
  for (const Expected& e : samples) {
    const SampleEntry& s = Module().Samples[std::size_t(e.sample - 1)];
    EXPECT_EQ(s.CardAddress, e.address) << e.sample;
    EXPECT_EQ(s.Length, e.length) << e.sample;
    EXPECT_EQ(s.LoopStart, e.loop_start) << e.sample;
    EXPECT_EQ(s.LoopLength, e.loop_length) << e.sample;
    EXPECT_EQ(s.Volume, 64) << e.sample;
    EXPECT_EQ(s.Finetune, 0) << e.sample;
    // The bytes unchanged, then the last one again.
    EXPECT_TRUE(
        std::equal(l.card() + e.address, l.card() + e.address + e.length, kModuleImage + image_at))
        << e.sample;
    EXPECT_EQ(l.card()[e.address + e.length], kModuleImage[image_at + e.length - 1]) << e.sample;
    image_at += e.length;
  }
  EXPECT_EQ(Module().Samples[1].LoopStart + Module().Samples[1].LoopLength, 1538);
  for (int k : {6, 8, 20, 31}) EXPECT_EQ(Module().Samples[std::size_t(k - 1)].Length, 0) << k;
  EXPECT_EQ(Module().DramCursor, 3602u);
  // The samples end exactly at the image's end: every byte was read, once.
  EXPECT_EQ(image_at, 13896u);
  EXPECT_EQ(Reader.Position, 13896u);
  for (std::uint8_t v = 0; v < 4; ++v) EXPECT_EQ(l.Pan(v), PanTable[v]);
}

TEST(Module, OutOfMemoryReadsOnlyTheHeaderButSetsThePans) {
  platform::MachineConfig cfg;
  cfg.dos_paragraphs = 576;  // one short: a block also needs its own paragraph
  Loader l(cfg);
  platform::FarPtr at = PlaceModuleImage();
  EXPECT_NE(ReadModule(at, std::uint32_t(kModuleImage_size)), 0);
  EXPECT_EQ(LoadStatus(), 3);
  EXPECT_EQ(Module().PatternBlock, 0);
  EXPECT_EQ(Reader.Position, kHeaderBytes);
  EXPECT_EQ(platform::DosParagraphsInUse(), 0u);
  EXPECT_TRUE(std::all_of(l.card(), l.card() + 8192, [](std::uint8_t b) { return b == 0; }));
  for (std::uint8_t v = 0; v < 4; ++v) EXPECT_EQ(l.Pan(v), PanTable[v]);
}

TEST(Module, WithoutRoomForTheStagingBlockTheSamplesStillLoad) {
  std::vector<std::uint8_t> normal;
  {
    Loader l;
    ASSERT_EQ(ReadModule(PlaceModuleImage(), std::uint32_t(kModuleImage_size)), 0);
    normal.assign(l.card(), l.card() + 4096);
  }
  platform::MachineConfig cfg;
  cfg.dos_paragraphs = 577 + 4000;  // the patterns fit, 64 KB more do not
  Loader l(cfg);
  EXPECT_EQ(ReadModule(PlaceModuleImage(), std::uint32_t(kModuleImage_size)), 0);
  EXPECT_EQ(LoadStatus(), 0);
  EXPECT_EQ(Module().DramCursor, 3602u);
  EXPECT_EQ(Reader.Position, 13896u);
  EXPECT_EQ(platform::DosParagraphsInUse(), 576u);
  EXPECT_TRUE(std::equal(normal.begin(), normal.end(), l.card()));
}

TEST(Module, SampleHeaderCases) {
  std::vector<SampleDesc> samples_desc = {
      {100, 0x1F, 70, 80, 40},  // 1: loop runs past the end: cut; finetune and volume as stored
      {2, 0, 64, 0, 1},         // 2: two words: empty, no bytes read
      {1, 0, 64, 0, 0},         // 3: one word: the same
      {50, 3, 10, 60, 10},      // 4: loop starts past the end: no loop
      {50, 0, 64, 10, 40},      // 5: loop ends exactly at the end
      {20, 0, 64, 0, 0},        // 6
  };
  Loader l;
  auto image = BuildModule({0}, samples_desc);
  ASSERT_EQ(l.Load(image), 0);
  struct Expected {
    std::uint32_t address;
    std::uint16_t length, loop_start, loop_length, finetune, volume;
  } expected[] = {
      {0, 200, 160, 40, 0x1F, 70}, {0, 0, 0, 0, 0, 64},       {0, 0, 0, 0, 0, 64},
      {201, 100, 120, 0, 3, 10},   {302, 100, 20, 80, 0, 64}, {403, 40, 0, 0, 0, 64},
  };
  std::uint32_t image_at = kHeaderBytes + kPatternBytes;
  for (std::size_t k = 0; k < 6; ++k) {
    const Expected& e = expected[k];
    const SampleEntry& s = Module().Samples[k];
    EXPECT_EQ(s.CardAddress, e.address) << k + 1;
    EXPECT_EQ(s.Length, e.length) << k + 1;
    EXPECT_EQ(s.LoopStart, e.loop_start) << k + 1;
    EXPECT_EQ(s.LoopLength, e.loop_length) << k + 1;
    EXPECT_EQ(s.Finetune, e.finetune) << k + 1;
    EXPECT_EQ(s.Volume, e.volume) << k + 1;
    if (e.length == 0) continue;
    EXPECT_TRUE(std::equal(l.card() + e.address, l.card() + e.address + e.length, &image[image_at]))
        << k + 1;
    image_at += e.length;
  }
  EXPECT_EQ(Module().DramCursor, 444u);
  EXPECT_EQ(Reader.Position, image.size());
}

TEST(Module, ShortImagesAreReadOnlyToTheirEnd) {
  std::vector<SampleDesc> samples_desc = {{100}, {50}};
  auto full = BuildModule({0}, samples_desc);
  // Cut into the second sample, the first, the patterns, the header.
  for (std::size_t cut : {30u, 130u, 400u, 1100u, 1500u}) {
    Loader l;
    auto image = BuildModule({0}, samples_desc, cut);
    ASSERT_EQ(l.Load(image), 0) << cut;
    EXPECT_EQ(Reader.Position, image.size()) << cut;
    auto byte = [&](std::size_t at) { return at < image.size() ? full[at] : std::uint8_t(0); };
    // The card gets what the image has and zeros for the rest, each sample
    // followed by its last byte again.
    std::vector<std::uint8_t> want;
    std::size_t at = kHeaderBytes + kPatternBytes;
    for (std::size_t length : {200u, 100u}) {
      for (std::size_t i = 0; i < length; ++i) want.push_back(byte(at + i));
      want.push_back(want.back());
      at += length;
    }
    EXPECT_TRUE(std::equal(want.begin(), want.end(), l.card())) << cut;
    EXPECT_EQ(Module().DramCursor, 302u) << cut;
    // The pattern block holds what the image has of the pattern, zeros after.
    const std::uint8_t* p =
        platform::RamPtr(platform::FarPtr{0, Module().PatternBlock}, kPatternBytes);
    for (std::uint32_t i = 0; i < kPatternBytes; ++i)
      ASSERT_EQ(p[i], byte(kHeaderBytes + i)) << cut;
  }
}

TEST(Module, EmptySamplesKeepTheCardAddressOfTheLoadBefore) {
  Loader l;
  std::vector<SampleDesc> samples_desc(7, SampleDesc{10});
  ASSERT_EQ(l.Load(BuildModule({0}, samples_desc)), 0);
  EXPECT_EQ(Module().Samples[5].CardAddress, 5u * 21);
  EXPECT_EQ(Module().Samples[7].CardAddress, 0u);  // empty from the first load on
  FreeBlock(Module().PatternBlock);
  ASSERT_EQ(ReadModule(PlaceModuleImage(), std::uint32_t(kModuleImage_size)), 0);
  EXPECT_EQ(Module().Samples[5].Length, 0);
  EXPECT_EQ(Module().Samples[5].CardAddress, 5u * 21);
  EXPECT_EQ(Module().Samples[6].CardAddress, 2789u);
}

TEST(Module, MoreThanSixtyThreePatternsLoadWhole) {
  Loader l;
  auto image = BuildModule({0, 99, 5}, {{40}});
  ASSERT_EQ(l.Load(image), 0);
  EXPECT_EQ(Module().PatternCount, 100);
  EXPECT_EQ(platform::DosParagraphsInUse(), 6400u);
  const std::uint8_t* p =
      platform::RamPtr(platform::FarPtr{0, Module().PatternBlock}, 100 * kPatternBytes);
  EXPECT_TRUE(std::equal(p, p + 100 * kPatternBytes, &image[kHeaderBytes]));
  EXPECT_TRUE(std::equal(l.card(), l.card() + 80, &image[kHeaderBytes + 100 * kPatternBytes]));
  EXPECT_EQ(Reader.Position, image.size());
}

// A test's writer of the samples: straight into the card's memory, in no
// virtual time.
void WriteStraight(std::uint32_t address, const std::uint8_t* bytes, std::uint16_t count) {
  platform::CurrentMachine().gf1()->WriteMemory(address, bytes, count);
}

// The stored module, and samples that fill the card's memory past its end
// (9 of 65,535 words, the image cut 30,000 bytes into them: the last one
// wraps to address 0).
TEST(Module, ASampleWriterLeavesWhatThePortsLeave) {
  std::vector<SampleDesc> wrapping(9, SampleDesc{0xFFFF, 0, 64, 100, 2000});
  std::vector<std::uint8_t> stored(kModuleImage, kModuleImage + kModuleImage_size);
  for (const auto& image : {stored, BuildModule({0, 1}, wrapping, 9 * 131070 - 30000)}) {
    struct Result {
      std::vector<std::uint8_t> card;
      std::vector<std::uint32_t> samples;
      std::uint32_t cursor, read;
    } results[2];
    for (int straight = 0; straight < 2; ++straight) {
      Loader l;
      if (straight) l.player.WriteSamples = &WriteStraight;
      ASSERT_EQ(l.Load(image), 0);
      Result& r = results[straight];
      r.card.assign(l.card(), l.card() + platform::Gf1::kMemoryBytes);
      for (const SampleEntry& e : Module().Samples) r.samples.push_back(e.CardAddress);
      r.cursor = Module().DramCursor;
      r.read = Reader.Position;
    }
    EXPECT_TRUE(results[0].card == results[1].card);
    EXPECT_EQ(results[0].samples, results[1].samples);
    EXPECT_EQ(results[0].cursor, results[1].cursor);
    EXPECT_EQ(results[0].read, results[1].read);
  }
}

TEST(Module, ReaderStartIsNormalised) {
  Loader l;
  auto image = BuildModule({0}, {{10}});
  platform::FarPtr at{0x0123, 0x1700};
  platform::WriteBlock(at.Linear(), image.data(), image.size());
  ASSERT_EQ(ReadModule(at, std::uint32_t(image.size())), 0);
  EXPECT_EQ(Reader.Start.offset, 0x3);
  EXPECT_EQ(Reader.Start.segment, 0x1712);
  EXPECT_EQ(Reader.Start.Linear(), at.Linear());
  EXPECT_EQ(Module().Samples[0].Length, 20);
}

}  // namespace
}  // namespace music
