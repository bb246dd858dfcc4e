#include "music/module.h"

#include <algorithm>
#include <cstring>

#include "assets/assets.h"
#include "music/card.h"
#include "music/song.h"
#include "platform/program_data.h"

namespace music {

ImageReader Reader;
std::uint16_t StagingBlock = 0;

namespace {

// The header: 31 sample headers from byte 20, then the song's length, its
// restart position and the 128-entry order table.
constexpr std::uint32_t kSampleHeaders = 20;
constexpr std::uint32_t kSampleHeaderBytes = 30;
constexpr std::uint32_t kSongLengthAt = 950;
constexpr std::uint32_t kRestartAt = 951;
constexpr std::uint32_t kOrderTableAt = 952;
// Within a sample header (after its 22-byte name), big-endian words: the
// length in words, then the finetune and volume bytes, the loop's start and
// length in words.
constexpr std::uint32_t kSampleWords = 22;
constexpr std::uint32_t kSampleFinetune = 24;
constexpr std::uint32_t kSampleVolume = 25;
constexpr std::uint32_t kSampleLoopStart = 26;
constexpr std::uint32_t kSampleLoopLength = 28;
// LoadStatus after a load.
constexpr std::uint16_t kLoaded = 0;
constexpr std::uint16_t kOutOfMemory = 3;
// The largest pattern read: a whole number of patterns that fits a 16-bit count.
constexpr std::uint16_t kPatternReadBytes = 63 * kPatternBytes;

// The loader's own buffer, for samples when no StagingBlock could be had.
std::array<std::uint8_t, 1024> g_small_buffer;
const platform::ProgramData kLoaderData{Reader, StagingBlock, g_small_buffer};

std::uint16_t BigEndian16(const std::uint8_t* p) { return std::uint16_t(p[0] << 8 | p[1]); }

// Reads `count` bytes into `destination`; what the image lacks becomes 0.
void ReadOrZero(std::uint16_t count, std::uint8_t* destination) {
  std::uint16_t got = ReadImageBytes(count, destination);
  std::fill(destination + got, destination + count, std::uint8_t(0));
}

// Puts `length` bytes of `data` on the card from `address`: through the
// ports, or by the active player's own writer.
void Upload(const std::uint8_t* data, std::uint16_t length, std::uint32_t address) {
  if (Player::SampleWriter write = ActivePlayer().WriteSamples) {
    write(address, data, length);
    return;
  }
  for (std::uint16_t i = 0; i < length; ++i) PokeDram(address + i, data[i]);
}

// Reads the sample of `length` bytes from the image and puts it on the card
// at DramCursor, followed by its last byte again.
void LoadSampleBytes(std::uint16_t length) {
  std::uint32_t address = Module().DramCursor;
  std::uint8_t last = 0;
  if (StagingBlock != 0) {
    std::uint8_t* staging = platform::RamPtr(platform::FarPtr{0, StagingBlock}, length);
    ReadOrZero(length, staging);
    Upload(staging, length, address);
    last = staging[length - 1];
  } else {
    for (std::uint16_t done = 0; done < length;) {
      auto piece = std::uint16_t(std::min<std::uint32_t>(g_small_buffer.size(), length - done));
      ReadOrZero(piece, g_small_buffer.data());
      Upload(g_small_buffer.data(), piece, address + done);
      last = g_small_buffer[piece - 1u];
      done = std::uint16_t(done + piece);
    }
  }
  Upload(&last, 1, address + length);  // the last byte once more, for the card's interpolation
  Module().DramCursor = address + length + 1;
}

}  // namespace

platform::FarPtr PlaceModuleImage() {
  platform::WriteBlock(kModuleImageAddress.Linear(), kModuleImage, kModuleImage_size);
  return kModuleImageAddress;
}

std::optional<std::uint16_t> AllocateBlock(std::uint16_t paragraphs) {
  return platform::DosAllocate(paragraphs);
}

void FreeBlock(std::uint16_t segment) { platform::DosFree(segment); }

std::uint16_t ReadImageBytes(std::uint16_t count, std::uint8_t* destination) {
  std::uint32_t left = Reader.Position < Reader.Size ? Reader.Size - Reader.Position : 0;
  auto n = std::uint16_t(std::min<std::uint32_t>(count, left));
  if (n != 0) platform::ReadBlock(Reader.Start.Linear() + Reader.Position, destination, n);
  Reader.Position += n;
  return n;
}

std::uint16_t ReadModule(platform::FarPtr image, std::uint32_t size) {
  // Song state for a fresh start; the reader at the image's start.
  Song().Row = 64;
  Song().SongPosition = 0;
  Song().Speed = 6;
  Song().TickCountdown = 1;
  std::uint32_t linear = image.Linear();
  Reader.Start = platform::FarPtr{std::uint16_t(linear & 0xF), std::uint16_t(linear >> 4)};
  Reader.Size = size;
  Reader.Position = 0;

  // The header and its tables.
  Module().MasterVolume = 64;
  ReadOrZero(std::uint16_t(kHeaderBytes), Module().Header.data());
  Module().VoiceCount = 4;
  Module().SongLength = Module().Header[kSongLengthAt];
  Module().RestartPosition = Module().Header[kRestartAt];
  std::copy_n(Module().Header.begin() + kOrderTableAt, Module().OrderTable.size(),
              Module().OrderTable.begin());

  // Patterns: as many as the highest order entry, any of the 128, names.
  std::uint16_t n =
      std::uint16_t(*std::max_element(Module().OrderTable.begin(), Module().OrderTable.end()) + 1);
  Module().PatternCount = n;

  // The pattern block.
  auto block = AllocateBlock(std::uint16_t(n * Module().VoiceCount * 16));
  if (!block) {
    Module().PatternBlock = 0;
    LoadStatus() = kOutOfMemory;
  } else {
    Module().PatternBlock = *block;

    // The patterns, in pieces of at most 63 patterns.
    std::uint32_t total = std::uint32_t(n) * kPatternBytes;
    std::uint32_t base = platform::FarPtr{0, Module().PatternBlock}.Linear();
    for (std::uint32_t done = 0; done < total;) {
      auto piece = std::uint16_t(std::min<std::uint32_t>(kPatternReadBytes, total - done));
      ReadOrZero(piece, platform::RamPtr(base + done, piece));
      done += piece;
    }

    // The staging block, and card memory from address 0.
    StagingBlock = AllocateBlock(kStagingParagraphs).value_or(0);
    Module().DramCursor = 0;

    // The samples.
    for (std::uint32_t k = 0; k < Module().Samples.size(); ++k) {
      const std::uint8_t* h = &Module().Header[kSampleHeaders + kSampleHeaderBytes * k];
      SampleEntry& s = Module().Samples[k];
      std::uint16_t words = BigEndian16(h + kSampleWords);
      // The length in bytes is 16-bit: 32,768 words or more wrap (and a
      // wrap to 0 makes the sample empty).
      s.Length = std::uint16_t(words > 2 ? 2 * words : 0);
      if (s.Length != 0) {
        s.CardAddress = Module().DramCursor;
        LoadSampleBytes(s.Length);
      }
      s.Finetune = h[kSampleFinetune];
      s.Volume = h[kSampleVolume];
      s.LoopStart = std::uint16_t(2 * BigEndian16(h + kSampleLoopStart));
      s.LoopLength = std::uint16_t(2 * BigEndian16(h + kSampleLoopLength));
      if (std::uint32_t(s.LoopStart) + s.LoopLength > s.Length) {
        s.LoopLength = s.LoopStart < s.Length ? std::uint16_t(s.Length - s.LoopStart) : 0;
      }
    }
    if (StagingBlock != 0) FreeBlock(StagingBlock);
    StagingBlock = 0;
    LoadStatus() = kLoaded;
  }

  // The pans, whatever the load gave.
  for (std::uint8_t v = 0; v < 4; ++v) {
    SelectVoice(v);
    WriteReg8(kPan, PanTable[v]);
  }

  return LoadStatus();
}

}  // namespace music
