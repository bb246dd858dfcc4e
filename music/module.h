// Module loading: turns a module image in memory into what the player needs
// (song.h): copies of the header tables, the patterns in a DOS block of their
// own (PatternBlock) and the samples in the card's memory.
//
// The image, as read (16-bit fields big-endian, offsets in bytes):
//   0     title (20, not used)
//   20    31 SampleHeaders of 30 bytes: name (22, not used), length in
//         words (2), finetune (1), volume (1), loop start in words (2), loop
//         length in words (2)
//   950   SongLength, 951 RestartPosition, 952 OrderTable (128)
//   1080  signature "M.K." (not examined)
//   1084  n patterns of 1,024 bytes, n = the highest of all 128 order
//         entries + 1
//   then  the 8-bit signed bytes of every sample longer than 2 words, in
//         sample order, no gaps
//
// Where the image lies: ModuleImage is part of the program's own data, at
// kModuleImageAddress (1800:0000, in the program's segments 0800h..1FFFh,
// below its heap at 2000:0000; the code addresses are at 1000:xxxx).
// PlaceModuleImage puts it there, as loading the program does; LoadModule
// then reads it from there.
//
// Choices where the format leaves room:
// - Samples of 1 or 2 words get no card memory and none of their bytes are
//   read (a module that stores such bytes is then read out of step; the
//   format does not say).
// - The finetune byte is stored as it is; only its low nibble is a
//   PeriodTable row (song.h: FinetuneRow = Finetune & 15).
// - A loop that starts at or past the sample's end gets LoopLength 0 (no
//   loop); one that runs past the end is cut to end there.
// - Reads never pass the image's end: what a short image lacks (header,
//   patterns or sample bytes) is taken as zero; a sample cut short still
//   gets its whole length in card memory, the missing bytes silent.
// - Without memory for the StagingBlock the samples go up to the card
//   through the loader's own 1 KB buffer, piece by piece, with the same
//   result.
// - The patterns are read in pieces, so modules of 64 to 128 patterns load
//   whole (PatternCursor is a linear address; the block exceeds 64 KB).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "platform/pc.h"

namespace music {

inline constexpr platform::FarPtr kModuleImageAddress{0x0000, 0x1800};
inline constexpr std::uint32_t kHeaderBytes = 1084;
inline constexpr std::uint32_t kPatternBytes = 1024;       // 64 rows of 4 NoteCells
inline constexpr std::uint16_t kStagingParagraphs = 4096;  // 65,536 bytes

// Voice pans after a load: 0 full left .. 15 full right.
inline constexpr std::array<std::uint8_t, 4> PanTable = {6, 8, 8, 6};

// The image being read: its start (normalised: offset below 16), size and
// read position, in bytes.
struct ImageReader {
  platform::FarPtr Start;
  std::uint32_t Size = 0;
  std::uint32_t Position = 0;
};
extern ImageReader Reader;

// Segment of the 64 KB block through which samples go up to the card while
// a load runs; 0 outside a load, or when it could not be allocated.
extern std::uint16_t StagingBlock;

// Copies the stored ModuleImage to kModuleImageAddress; returns that address.
platform::FarPtr PlaceModuleImage();

// Loads the image of `size` bytes at `image` (its steps in module.cpp). Returns 0
// on success, non-zero on failure: LoadStatus (song.h) is then 3, out of
// memory. The pans are set either way.
std::uint16_t ReadModule(platform::FarPtr image, std::uint32_t size);

// Copies the next `count` bytes of the image (fewer where the image ends) to
// `destination` and advances the read position by the bytes copied; returns
// that number.
std::uint16_t ReadImageBytes(std::uint16_t count, std::uint8_t* destination);

// The operating system's allocator (int 21h, functions 48h and 49h), in
// 16-byte paragraphs; not the program's heap.
std::optional<std::uint16_t> AllocateBlock(std::uint16_t paragraphs);
void FreeBlock(std::uint16_t segment);

}  // namespace music
