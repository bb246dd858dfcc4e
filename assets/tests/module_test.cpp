// ModuleImage: the stored module against its sources and against the facts
// the player relies on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "tools/modcompose/modcompose.h"

namespace {

namespace mc = assets::modcompose;

std::vector<std::uint8_t> Stored() { return {kModuleImage, kModuleImage + kModuleImage_size}; }

// Module words are big-endian, unlike the caption font's: bytes 03 01 give 769. The caller must
// keep `at` + 1 inside the image.
std::uint16_t Word(const std::vector<std::uint8_t>& m, std::size_t at) {
  return static_cast<std::uint16_t>(m[at] << 8 | m[at + 1]);
}

// Lengths and loop positions are in 16-bit words, as in the module's header, while `card_address`
// is in bytes.
struct StoredSample {
  int number;
  std::uint16_t words, loop_start, loop_words;
  std::uint32_t card_address;  // where the load puts it on the card
};
// Each address is the one before plus the sample's bytes plus one: 2 * 32 + 1 = 65, then 65 + 2 *
// 769 + 1 = 1604. Zero loop words mark a one-shot. A number missing here, such as 6, must be an
// empty slot in the header.
constexpr StoredSample kStoredSamples[] = {
    {1, 32, 0, 32, 0},   {2, 769, 641, 128, 65}, {3, 385, 0, 0, 1604},
    {4, 17, 8, 8, 2375}, {5, 189, 0, 189, 2410}, {7, 406, 0, 0, 2789},
};
constexpr std::size_t kPatterns = 9;
// 1084 + 9 * 1024 = 10300, the offset of the first sample byte.
constexpr std::size_t kSampleData = mc::kHeaderBytes + kPatterns * mc::kPatternBytes;

// Returns null for a number without an entry; the header test takes that as a slot that must be
// empty.
const StoredSample* Find(int number) {
  for (const StoredSample& s : kStoredSamples) {
    if (s.number == number) return &s;
  }
  return nullptr;
}

// The bytes of sample `number` inside the image.
std::vector<std::int8_t> SampleBytes(const std::vector<std::uint8_t>& m, int number) {
  std::size_t at = kSampleData;
  for (int k = 1; k < number; ++k) {
    // Sample headers are 30 bytes each from offset 20, with the length word at +22. Numbers count
    // from 1, so sample 2 has its length at 20 + 30 + 22 = 72.
    const std::uint16_t words = Word(m, 20 + 30 * (k - 1) + 22);
    // Same threshold as in the header test's sum, so both agree on where data lies. For sample 2
    // the start becomes 10300 + 64 = 10364.
    if (words > 2) at += 2u * words;
  }
  const std::size_t bytes = 2u * Word(m, 20 + 30 * (number - 1) + 22);
  return {m.begin() + at, m.begin() + at + bytes};
}

TEST(ModuleImage, IsRebuiltExactlyFromItsSources) {
  const std::vector<std::uint8_t> rebuilt = mc::ComposeModule(INTRO_MUSIC_DIR);
  const std::vector<std::uint8_t> stored = Stored();
  // The sizes must be equal before the next step, as std::mismatch is given no end for the second
  // range and would read past a shorter one.
  ASSERT_EQ(rebuilt.size(), stored.size());
  const auto [at, unused] = std::mismatch(rebuilt.begin(), rebuilt.end(), stored.begin());
  EXPECT_TRUE(at == rebuilt.end())
      << "assets/stored/module.bin differs from assets/music/ first at byte "
      << (at - rebuilt.begin()) << "; rebuild it with the module_bin target";
}

TEST(ModuleImage, HeaderHasTheIntrosLayout) {
  const std::vector<std::uint8_t> m = Stored();
  ASSERT_EQ(m.size(), 13896u);
  EXPECT_TRUE(std::all_of(m.begin(), m.begin() + 20, [](std::uint8_t b) { return b == 0; }))
      << "no title";
  EXPECT_EQ(m[950], 13) << "SongLength";
  EXPECT_EQ(m[951], 0) << "RestartPosition";
  // The highest pattern named is 8, which is why the image holds nine patterns. Positions from 13
  // to 127 are unused and must be zero.
  const std::uint8_t order[] = {0, 1, 2, 3, 3, 3, 3, 4, 6, 5, 5, 8, 7};
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(m[952 + i], i < 13 ? order[i] : 0) << "order position " << i;
  }
  EXPECT_EQ(std::string(m.begin() + 1080, m.begin() + 1084), "M.K.");

  // The load puts every sample of more than 2 words on the card, each
  // followed by one extra byte, from address 0 on.
  std::uint32_t cursor = 0;
  // Counts sample bytes as they lie in the image, without the extra byte that `cursor` adds. With
  // six samples the totals differ by six: 3596 here and 3602 on the card.
  std::size_t data_bytes = 0;
  for (int number = 1; number <= mc::kSamples; ++number) {
    SCOPED_TRACE("sample " + std::to_string(number));
    const std::size_t at = 20 + 30 * (number - 1);
    const std::uint16_t words = Word(m, at + 22);
    if (const StoredSample* s = Find(number)) {
      EXPECT_EQ(words, s->words);
      EXPECT_EQ(m[at + 24], 0) << "finetune";
      EXPECT_EQ(m[at + 25], 64) << "volume";
      EXPECT_EQ(Word(m, at + 26), s->loop_start);
      EXPECT_EQ(Word(m, at + 28), s->loop_words);
      // Compared before `cursor` moves on, so it is still this sample's start and not its end.
      EXPECT_EQ(cursor, s->card_address);
    } else {
      EXPECT_EQ(words, 0) << "empty";
      EXPECT_EQ(m[at + 25], 0) << "volume";
      EXPECT_EQ(Word(m, at + 26), 0);
      EXPECT_EQ(Word(m, at + 28), 0);
    }
    if (words > 2) {
      cursor += 2u * words + 1;
      data_bytes += 2u * words;
    }
  }
  EXPECT_EQ(cursor, 3602u) << "bytes on the card";
  // 10300 + 3596 = 13896, the whole image.
  EXPECT_EQ(kSampleData + data_bytes, m.size()) << "samples end the image, without gaps";
}

TEST(ModuleImage, PatternsUseOnlyTheIntrosNotesAndEffects) {
  const std::vector<std::uint8_t> m = Stored();
  // These three fix the ends of the period table and its octave step (856 / 2 = 428) before the
  // cells are checked against it.
  ASSERT_EQ(mc::kNotePeriods.front(), 856);
  ASSERT_EQ(mc::kNotePeriods[12], 428);
  ASSERT_EQ(mc::kNotePeriods.back(), 113);
  int speed_rows = 0;
  int jumps_back = 0;
  for (std::size_t p = 0; p < kPatterns; ++p) {
    for (int row = 0; row < mc::kRows; ++row) {
      for (int c = 0; c < mc::kChannels; ++c) {
        // A row is four cells of 4 bytes. Pattern 1, row 2, channel 3 is at 1084 + 1024 + 32 + 12
        // = 2152.
        const std::size_t at = mc::kHeaderBytes + p * mc::kPatternBytes + 16 * row + 4 * c;
        // The sample number is split over two bytes, its high half above the period and its low
        // half above the effect. Bytes 11 94 FC 20 give sample 0x1F = 31, period 0x194 = 404,
        // effect C and parameter 0x20.
        const int sample = (m[at] & 0xF0) | (m[at + 2] >> 4);
        const int period = (m[at] & 0x0F) << 8 | m[at + 1];
        const int effect = m[at + 2] & 0x0F;
        const int param = m[at + 3];
        SCOPED_TRACE("pattern " + std::to_string(p) + " row " + std::to_string(row) + " channel " +
                     std::to_string(c));
        EXPECT_TRUE(period == 0 ||
                    std::count(mc::kNotePeriods.begin(), mc::kNotePeriods.end(), period) == 1)
            << "period " << period << " is no note of finetune 0";
        EXPECT_TRUE(sample == 0 || Find(sample) != nullptr) << "sample " << sample;
        // A sample number comes with a note that starts: no player then swaps
        // a sample in under a sound that is already playing.
        if (sample != 0) {
          // Effect 3 slides the playing sound towards the given note instead of starting it, so a
          // period alone does not prove a start.
          EXPECT_TRUE(period != 0 && effect != 3) << "sample without a note start";
        }
        switch (effect) {
          // Effect 0 with parameter 0 is an empty effect column; any other parameter would be an
          // arpeggio.
          case 0x0: EXPECT_EQ(param, 0) << "arpeggio"; break;
          case 0x3: EXPECT_EQ(param, 0xF1) << "tone portamento"; break;
          case 0xA: break;
          case 0xB:
            // The parameter is a position in the order list, not a pattern number. Only jumps to
            // position 2 are counted for the check at the end.
            EXPECT_TRUE(param == 2 || param == 3) << "jump to " << param;
            jumps_back += param == 2;
            break;
          case 0xC: EXPECT_LE(param, 64) << "volume"; break;
          case 0xF:
            EXPECT_EQ(param, 3);
            EXPECT_TRUE(p == 0 && row == 0) << "speed is set on the song's first row only";
            ++speed_rows;
            break;
          default: ADD_FAILURE() << "effect " << effect;
        }
      }
    }
  }
  EXPECT_EQ(speed_rows, 1);
  EXPECT_GE(jumps_back, 1) << "the last pattern jumps back so the song plays on";
}

// The swelling chords of the intro (pattern 0) and the break (pattern 4)
// must rise after each chord is struck: a slide down there (A0y) would fade
// them to silence instead. The volume follows the player: a sample number
// sets 63, Cxx sets xx, and Axy slides on the two ticks after each row of
// speed 3.
TEST(ModuleImage, SwellingChordsRise) {
  const mc::Song song = mc::ReadSong(INTRO_MUSIC_DIR);
  // Channels count from 0, so this is the fourth.
  constexpr int kChords = 3;
  for (const int p : {0, 4}) {
    int volume = 0;
    int struck_at = -1;
    int struck_volume = 0;
    int highest = 0;
    // Judges the chord struck last, once its rows are over: when the next one is struck, or after
    // the last row. Before the first chord there is nothing to judge.
    auto check = [&](int row) {
      if (struck_at < 0) return;
      EXPECT_GE(highest, struck_volume + 16)
          << "pattern " << p << ": the chord struck at row " << struck_at << " does not swell";
      EXPECT_GT(volume, 0) << "pattern " << p << ": the chord struck at row " << struck_at
                           << " is silent by row " << row;
    };
    for (int row = 0; row < mc::kRows; ++row) {
      const mc::Cell& cell = song.patterns[p].rows[row][kChords];
      if (cell.period != 0 && cell.sample != 0) {
        // Must come before `struck_at` and the volumes are replaced, as it still needs the old
        // chord's values.
        check(row);
        struck_at = row;
      }
      if (cell.sample != 0) volume = 63;
      // A volume on the same row overrides the 63 set by the sample number, so this order matters.
      // C40 asks for 64 and is held to 63.
      if (cell.effect == 0xC) volume = std::min<int>(cell.param, 63);
      // Taken after the row's set volume but before its slide, so a slide on the striking row
      // already counts as swelling.
      if (cell.period != 0 && cell.sample != 0) struck_volume = highest = volume;
      if (cell.effect == 0xA) {
        // The up half wins if it is not zero. From volume 20, A40 gives 20 + 2 * 4 = 28 and A04
        // gives 12.
        const int up = cell.param >> 4, down = cell.param & 15;
        volume = std::clamp(up ? volume + 2 * up : volume - 2 * down, 0, 63);
      }
      highest = std::max(highest, volume);
    }
    // The last chord has no successor to trigger its check.
    check(mc::kRows);
    EXPECT_GE(struck_at, 0) << "pattern " << p << " strikes no chord";
  }
}

// A looped sample must join its loop end to its loop start with no larger
// step than the wave takes anywhere inside the loop, or every cycle clicks;
// a one-shot must end at silence, or it clicks when the voice stops.
TEST(ModuleImage, LoopsJoinAndOneShotsEndInSilence) {
  const std::vector<std::uint8_t> m = Stored();
  for (const StoredSample& s : kStoredSamples) {
    SCOPED_TRACE("sample " + std::to_string(s.number));
    const std::vector<std::int8_t> bytes = SampleBytes(m, s.number);
    // Stops here on a wrong length, because the code below indexes by the table's numbers and
    // takes the last byte.
    ASSERT_EQ(bytes.size(), 2u * s.words);
    if (s.loop_words == 0) {
      EXPECT_LE(std::abs(bytes.back()), 2);
      continue;
    }
    // From words to bytes, with `end` one past the loop. Sample 2 loops over 1282..1537, up to its
    // last byte; sample 4 loops over 16..31 and leaves two bytes after the loop.
    const std::size_t start = 2u * s.loop_start;
    const std::size_t end = start + 2u * s.loop_words;
    int largest_step = 0;
    for (std::size_t i = start + 1; i < end; ++i) {
      // The bytes are promoted to int before subtracting, so a step from -128 to 127 counts as 255
      // and does not wrap.
      largest_step = std::max(largest_step, std::abs(bytes[i] - bytes[i - 1]));
    }
    EXPECT_LE(std::abs(bytes[start] - bytes[end - 1]), largest_step);
  }
}

constexpr const char* kEmptyCells = "--- .. ... | --- .. ... | --- .. ... | --- .. ...";

// A pattern text of empty rows, with `rows` (whole lines) in place of its
// first rows.
std::string PatternText(const std::vector<std::string>& rows = {}, int count = 64) {
  std::string text;
  for (int row = 0; row < count; ++row) {
    // Given rows are used as they stand, row number included, so a test can pass a wrong number.
    // Rows beyond `count` are dropped.
    if (row < static_cast<int>(rows.size())) {
      text += rows[row];
    } else {
      char line[80];
      std::snprintf(line, sizeof line, "%02d | %s", row, kEmptyCells);
      text += line;
    }
    text += '\n';
  }
  return text;
}

// Returns the message, or "(accepted)" if nothing was thrown, so a source wrongly let through
// fails the search for its error and shows up in the output.
std::string PatternError(const std::string& text) {
  try {
    mc::ParsePatternText(text, "p.txt");
  } catch (const mc::ComposeError& e) {
    return e.what();
  }
  return "(accepted)";
}

std::string SongError(const std::string& text) {
  try {
    mc::Song song;
    mc::ParseSongText(text, "song.txt", song);
  } catch (const mc::ComposeError& e) {
    return e.what();
  }
  return "(accepted)";
}

// The text opens with a comment and an empty line, neither of which counts as a row. Rows 0 to 62
// come from PatternText and row 63 is written out. Sample numbers are hexadecimal, so 1F is 31.
TEST(ModCompose, ReadsTheNotation) {
  std::string text =
      "; a pattern\n\n" +
      PatternText({"00 | C#2 1F C20 | --- .. ... | --- .. ... | --- .. ...  ; hit"}, 63) +
      "63 | --- .. ... | B-3 .. 3F1 | --- .. ... | --- .. ...\n";
  const mc::Pattern p = mc::ParsePatternText(text, "p.txt");
  EXPECT_EQ(p.rows[0][0].period, 404);
  EXPECT_EQ(p.rows[0][0].sample, 31);
  EXPECT_EQ(p.rows[0][0].effect, 0xC);
  EXPECT_EQ(p.rows[0][0].param, 0x20);
  EXPECT_EQ(p.rows[63][1].period, 113);
  EXPECT_EQ(p.rows[63][1].effect, 3);
  EXPECT_EQ(p.rows[63][1].param, 0xF1);
}

TEST(ModCompose, RejectsMalformedSources) {
  // The other 63 rows are valid, so only the given row can be the cause.
  auto with_first_row = [](const std::string& row) { return PatternText({row}); };
  const struct {
    std::string text;
    std::string error;
  } kPatterns[] = {
      {with_first_row("00 | C-2 01 ... | --- .. ... | --- .. ..."), "p.txt:1: a row is"},
      {with_first_row("00 | H-2 01 ... | --- .. ... | --- .. ... | --- .. ..."),
       "p.txt:1: unknown note 'H-2'"},
      {with_first_row("00 | C-4 01 ... | --- .. ... | --- .. ... | --- .. ..."),
       "unknown note 'C-4'"},
      {with_first_row("00 | C-2 20 ... | --- .. ... | --- .. ... | --- .. ..."),
       "sample '20' is not 01..1F"},
      {with_first_row("00 | C-2 00 ... | --- .. ... | --- .. ... | --- .. ..."), "sample '00'"},
      {with_first_row("00 | C-2 01 C2 | --- .. ... | --- .. ... | --- .. ..."),
       "effect 'C2' is not three hex digits"},
      {with_first_row("00 | C-2 01 | --- .. ... | --- .. ... | --- .. ..."),
       "a cell needs note, sample and effect"},
      {with_first_row("01 | --- .. ... | --- .. ... | --- .. ... | --- .. ..."),
       "p.txt:1: row 01 where row 0 was due"},
      {PatternText({}, 63), "p.txt: 63 rows"},
      {PatternText() + PatternText({}, 1), "p.txt:65: row 00 where row 64 was due"},
  };
  for (const auto& c : kPatterns) {
    // Searches for a part of the message, so a case may leave out the file name or the tail.
    EXPECT_NE(PatternError(c.text).find(c.error), std::string::npos)
        << PatternError(c.text) << " / wanted " << c.error;
  }

  // Errors in the sample cases come from one changed field in an otherwise valid line. In the loop
  // case, start 30 plus length 8 is 38, past the 32 words of the sample.
  const struct {
    std::string text;
    std::string error;
  } kSongs[] = {
      {"", "song.txt: no order list"},
      {"order 0 63", "song.txt:1: pattern '63' is not a number 0..62"},
      {"order 0\nrestart 1", "song.txt:2: restart position past the order list"},
      {"order 0\ntempo 125", "song.txt:2: unknown statement 'tempo'"},
      {"order 0\nsample 1 a 2 0 0 64 bass", "a sample needs more than 2 words"},
      {"order 0\nsample 1 a 32 30 8 64 bass", "loop runs past the sample's end"},
      {"order 0\nsample 1 a 32 0 32 65 bass", "volume '65' is not a number 0..64"},
      {"order 0\nsample 1 a 32 0 32 64 flute", "unknown generator 'flute'"},
      {"order 0\nsample 32 a 32 0 32 64 bass", "sample number '32'"},
      {"order 0\nsample 1 a 32 0 32 64 bass\nsample 1 b 32 0 32 64 bass", "given twice"},
      {"order 0\nsample 1 a 32 0 32 64", "sample takes"},
  };
  for (const auto& c : kSongs) {
    EXPECT_NE(SongError(c.text).find(c.error), std::string::npos)
        << SongError(c.text) << " / wanted " << c.error;
  }
}

}  // namespace
