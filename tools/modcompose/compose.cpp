// The music sources' text forms and the module image they turn into.
//
// Both forms: ';' starts a comment that runs to the end of the line ('#' is
// the sharp of a note name).
//
// song.txt, one statement a line:
//   restart <position>
//   order <pattern> <pattern> ...
//   sample <1..31> <name> <words> <loop start> <loop words> <volume> <generator>
// Samples that are not listed are empty.
//
// pattern<N>.txt: 64 lines "<row> | <cell> | <cell> | <cell> | <cell>", rows
// 00..63 in order, blank and comment lines anywhere. A cell is three fields:
//   note    "C-2", "C#2" (C-1..B-3) or "---" for none
//   sample  two hex digits 01..1F, or ".." for none
//   effect  three hex digits, effect then parameter ("C20", "3F1"), or "..."
#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "tools/modcompose/modcompose.h"

namespace assets::modcompose {

const std::array<std::uint16_t, kNotes> kNotePeriods = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,  // C-1..B-1
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,  // C-2..B-2
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,  // C-3..B-3
};

namespace {

constexpr std::array<const char*, 12> kNoteLetters = {"C-", "C#", "D-", "D#", "E-", "F-",
                                                      "F#", "G-", "G#", "A-", "A#", "B-"};

[[noreturn]] void Fail(const std::string& file, int line, const std::string& what) {
  throw ComposeError(file + ":" + std::to_string(line) + ": " + what);
}

std::string_view Trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::vector<std::string_view> Split(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Calls fn(line number, line without its comment) for every line of text.
template <typename Fn>
void ForEachLine(std::string_view text, Fn fn) {
  int number = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (const auto semicolon = line.find(';'); semicolon != std::string_view::npos) {
      line = line.substr(0, semicolon);
    }
    fn(number, Trim(line));
  }
}

bool ParseNumber(std::string_view s, long max, long& out, int base = 10) {
  if (s.empty()) return false;
  long value = 0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (ec != std::errc{} || ptr != s.data() + s.size() || value < 0 || value > max) return false;
  out = value;
  return true;
}

long Number(std::string_view s, long max, const char* what, const std::string& file, int line) {
  long value = 0;
  if (!ParseNumber(s, max, value)) {
    Fail(file, line,
         std::string(what) + " '" + std::string(s) + "' is not a number 0.." + std::to_string(max));
  }
  return value;
}

Cell ParseCell(std::string_view text, const std::string& file, int line) {
  const auto fields = Split(text);
  if (fields.size() != 3) {
    Fail(file, line, "a cell needs note, sample and effect: '" + std::string(text) + "'");
  }
  Cell cell;
  const std::string_view note = fields[0];
  if (note != "---") {
    int index = -1;
    for (int n = 0; n < kNotes; ++n) {
      if (note == NoteName(n)) index = n;
    }
    if (index < 0) Fail(file, line, "unknown note '" + std::string(note) + "' (C-1..B-3 or ---)");
    cell.period = kNotePeriods[index];
  }
  const std::string_view sample = fields[1];
  if (sample != "..") {
    long value = 0;
    if (sample.size() != 2 || !ParseNumber(sample, kSamples, value, 16) || value == 0) {
      Fail(file, line, "sample '" + std::string(sample) + "' is not 01..1F or ..");
    }
    cell.sample = static_cast<std::uint8_t>(value);
  }
  const std::string_view effect = fields[2];
  if (effect != "...") {
    long value = 0;
    if (effect.size() != 3 || !ParseNumber(effect, 0xFFF, value, 16)) {
      Fail(file, line, "effect '" + std::string(effect) + "' is not three hex digits or ...");
    }
    cell.effect = static_cast<std::uint8_t>(value >> 8);
    cell.param = static_cast<std::uint8_t>(value & 0xFF);
  }
  return cell;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ComposeError(path.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void PutWord(std::vector<std::uint8_t>& out, std::size_t at, std::uint16_t value) {
  out[at] = static_cast<std::uint8_t>(value >> 8);  // big-endian
  out[at + 1] = static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

std::string NoteName(int note) {
  return std::string(kNoteLetters[note % 12]) + std::to_string(note / 12 + 1);
}

void ParseSongText(std::string_view text, const std::string& file, Song& song) {
  bool have_order = false;
  bool have_restart = false;
  int restart_line = 0;
  std::array<bool, kSamples> listed{};
  ForEachLine(text, [&](int line, std::string_view content) {
    const auto words = Split(content);
    if (words.empty()) return;
    const std::string_view keyword = words[0];
    if (keyword == "restart") {
      if (words.size() != 2) Fail(file, line, "restart takes one position");
      if (have_restart) Fail(file, line, "restart given twice");
      song.restart = static_cast<std::uint8_t>(Number(words[1], 127, "restart", file, line));
      have_restart = true;
      restart_line = line;
    } else if (keyword == "order") {
      if (have_order) Fail(file, line, "order given twice");
      if (words.size() < 2 || words.size() > 129) Fail(file, line, "order takes 1..128 patterns");
      song.order.clear();
      for (std::size_t i = 1; i < words.size(); ++i) {
        // 63 patterns at most: the player reads them as one 16-bit byte count.
        song.order.push_back(
            static_cast<std::uint8_t>(Number(words[i], 62, "pattern", file, line)));
      }
      have_order = true;
    } else if (keyword == "sample") {
      if (words.size() != 8) {
        Fail(file, line, "sample takes: number name words loop-start loop-words volume generator");
      }
      const int number = static_cast<int>(Number(words[1], kSamples, "sample number", file, line));
      if (number == 0) Fail(file, line, "sample numbers run 1..31");
      if (listed[number - 1]) Fail(file, line, "sample " + std::to_string(number) + " given twice");
      listed[number - 1] = true;
      SampleDesc& desc = song.samples[number - 1];
      desc.name = std::string(words[2]);
      if (desc.name.size() > 22) Fail(file, line, "sample name longer than 22 characters");
      desc.words = static_cast<std::uint16_t>(Number(words[3], 32767, "length", file, line));
      desc.loop_start =
          static_cast<std::uint16_t>(Number(words[4], 32767, "loop start", file, line));
      desc.loop_words =
          static_cast<std::uint16_t>(Number(words[5], 32767, "loop length", file, line));
      desc.volume = static_cast<std::uint8_t>(Number(words[6], 64, "volume", file, line));
      desc.generator = std::string(words[7]);
      if (desc.words <= 2) {
        // The player stores no bytes for samples of 2 words or less.
        Fail(file, line, "a sample needs more than 2 words");
      }
      if (desc.loop_start + desc.loop_words > desc.words) {
        Fail(file, line, "loop runs past the sample's end");
      }
      if (!KnownGenerator(desc.generator)) {
        Fail(file, line, "unknown generator '" + desc.generator + "'");
      }
    } else {
      Fail(file, line, "unknown statement '" + std::string(keyword) + "'");
    }
  });
  if (!have_order) throw ComposeError(file + ": no order list");
  if (have_restart && song.restart >= song.order.size()) {
    Fail(file, restart_line, "restart position past the order list");
  }
}

Pattern ParsePatternText(std::string_view text, const std::string& file) {
  Pattern pattern;
  int next_row = 0;
  ForEachLine(text, [&](int line, std::string_view content) {
    if (content.empty()) return;
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (std::size_t bar; (bar = content.find('|', start)) != std::string_view::npos;) {
      parts.push_back(Trim(content.substr(start, bar - start)));
      start = bar + 1;
    }
    parts.push_back(Trim(content.substr(start)));
    if (parts.size() != 1 + kChannels) {
      Fail(file, line, "a row is: <row> | four cells separated by |");
    }
    long row = 0;
    if (parts[0].size() != 2 || !ParseNumber(parts[0], kRows - 1, row)) {
      Fail(file, line, "row number '" + std::string(parts[0]) + "' is not 00..63");
    }
    if (row != next_row) {
      Fail(file, line,
           "row " + std::string(parts[0]) + " where row " + std::to_string(next_row) + " was due");
    }
    for (int c = 0; c < kChannels; ++c) {
      pattern.rows[row][c] = ParseCell(parts[1 + c], file, line);
    }
    ++next_row;
  });
  if (next_row != kRows) {
    throw ComposeError(file + ": " + std::to_string(next_row) + " rows, a pattern has 64");
  }
  return pattern;
}

Song ReadSong(const std::filesystem::path& music_dir) {
  Song song;
  const auto song_path = music_dir / "song.txt";
  ParseSongText(ReadFile(song_path), song_path.string(), song);
  const int count = *std::max_element(song.order.begin(), song.order.end()) + 1;
  for (int p = 0; p < count; ++p) {
    const auto path = music_dir / ("pattern" + std::to_string(p) + ".txt");
    song.patterns.push_back(ParsePatternText(ReadFile(path), path.string()));
    for (int row = 0; row < kRows; ++row) {
      for (const Cell& cell : song.patterns.back().rows[row]) {
        if (cell.sample != 0 && song.samples[cell.sample - 1].words == 0) {
          throw ComposeError(path.string() + ": row " + std::to_string(row) + ": sample " +
                             std::to_string(cell.sample) + " is not in song.txt");
        }
      }
    }
  }
  return song;
}

std::vector<std::uint8_t> BuildModule(const Song& song) {
  std::vector<std::uint8_t> out(kHeaderBytes + song.patterns.size() * kPatternBytes, 0);
  // 0..19: title, left empty.
  for (int k = 0; k < kSamples; ++k) {
    const SampleDesc& desc = song.samples[k];
    const std::size_t at = 20 + 30 * k;
    std::copy(desc.name.begin(), desc.name.end(), out.begin() + at);  // 22 bytes, zero-padded
    PutWord(out, at + 22, desc.words);
    out[at + 24] = 0;  // finetune
    out[at + 25] = desc.volume;
    PutWord(out, at + 26, desc.loop_start);
    PutWord(out, at + 28, desc.loop_words);
  }
  out[950] = static_cast<std::uint8_t>(song.order.size());
  out[951] = song.restart;
  std::copy(song.order.begin(), song.order.end(), out.begin() + 952);
  const char signature[] = "M.K.";
  std::copy(signature, signature + 4, out.begin() + 1080);
  std::size_t at = kHeaderBytes;
  for (const Pattern& pattern : song.patterns) {
    for (const auto& row : pattern.rows) {
      for (const Cell& cell : row) {
        out[at++] = static_cast<std::uint8_t>((cell.sample & 0xF0) | (cell.period >> 8));
        out[at++] = static_cast<std::uint8_t>(cell.period & 0xFF);
        out[at++] = static_cast<std::uint8_t>(((cell.sample & 0x0F) << 4) | cell.effect);
        out[at++] = cell.param;
      }
    }
  }
  for (const SampleDesc& desc : song.samples) {
    if (desc.words <= 2) continue;
    for (const std::int8_t value : Synthesize(desc))
      out.push_back(static_cast<std::uint8_t>(value));
  }
  return out;
}

std::vector<std::uint8_t> ComposeModule(const std::filesystem::path& music_dir) {
  return BuildModule(ReadSong(music_dir));
}

}  // namespace assets::modcompose
