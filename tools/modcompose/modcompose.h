// modcompose: turns the intro's music sources (assets/music/) into the stored
// four-channel "M.K." module (assets/stored/module.bin).
//
// The sources are plain text: song.txt (order list, restart position, the
// sample table and the generator of each sample) and pattern<N>.txt, one per
// pattern, in tracker notation. The samples are synthesised here, from code,
// with arithmetic that gives the same bytes on every IEEE-754 machine (no
// library transcendentals), so a test can rebuild the module and compare it
// byte for byte with the stored one.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace assets::modcompose {

inline constexpr int kChannels = 4;
inline constexpr int kRows = 64;
inline constexpr int kSamples = 31;
inline constexpr int kNotes = 36;  // three octaves, C-1..B-3
inline constexpr std::size_t kHeaderBytes = 1084;
inline constexpr std::size_t kPatternBytes = 1024;

// A malformed source: the message reads "<file>:<line>: <what>".
class ComposeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The notes of the notation: three octaves, "C-1" (period 856) up to "B-3"
// (period 113), with their periods at finetune 0. C-2 (428) replays a sample
// at 3,579,364 / 428 = 8363 bytes a second.
extern const std::array<std::uint16_t, kNotes> kNotePeriods;
std::string NoteName(int note);  // 0..35

struct Cell {
  std::uint16_t period = 0;  // 0 = no note, else one of kNotePeriods
  std::uint8_t sample = 0;   // 0 = none, 1..31
  std::uint8_t effect = 0;   // 0..15
  std::uint8_t param = 0;    // 0..255
};

struct Pattern {
  std::array<std::array<Cell, kChannels>, kRows> rows{};
};

struct SampleDesc {
  std::string name;              // up to 22 characters, stored zero-padded
  std::uint16_t words = 0;       // length in 16-bit words; 0 = empty slot
  std::uint16_t loop_start = 0;  // words
  std::uint16_t loop_words = 0;  // words; 0 = one-shot
  std::uint8_t volume = 0;       // 0..64
  std::string generator;         // synthesis recipe, see Synthesize()
};

struct Song {
  std::uint8_t restart = 0;
  std::vector<std::uint8_t> order;             // 1..128 positions
  std::array<SampleDesc, kSamples> samples{};  // samples[k] is sample k + 1
  std::vector<Pattern> patterns;               // 0 .. highest order entry
};

// Parsers of the two source forms; `file` only names the source in errors.
void ParseSongText(std::string_view text, const std::string& file, Song& song);
Pattern ParsePatternText(std::string_view text, const std::string& file);

// Reads song.txt and every pattern<N>.txt that the order list names.
Song ReadSong(const std::filesystem::path& music_dir);

// The bytes of one sample, 2 x desc.words long: signed 8-bit values.
// Generators: "bass", "lead", "snare", "square", "chord", "kick".
std::vector<std::int8_t> Synthesize(const SampleDesc& desc);
// Whether Synthesize knows the recipe `name`.
bool KnownGenerator(std::string_view name);

// The module image: header, patterns 0..n-1, then the sample data of every
// sample longer than 2 words, in sample order, without gaps.
std::vector<std::uint8_t> BuildModule(const Song& song);

// ReadSong + BuildModule.
std::vector<std::uint8_t> ComposeModule(const std::filesystem::path& music_dir);

}  // namespace assets::modcompose
