// modrender: plays a four-channel module with the intro's own music player on
// the emulated PC (its timer, its GF1 card) and writes the card's output.
//
//   modrender IN.mod|- OUT.wav|OUT.flac|- [--seconds N | --loops N] [--rate HZ] [--trace FILE]
//   modrender --stored OUT ...
//
// The module goes into the emulated machine's memory and through the same
// LoadModule and StartMusic as the intro's, so what it renders is what the
// intro plays. The card's output is resampled once, to the rate asked for,
// by the same resampler as the intro's hosts (platform/resampler.h).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/io/output.h"
#include "app/run/option_table.h"
#include "app/run/run.h"
#include "assets/assets.h"
#include "music/lifecycle.h"
#include "music/module.h"
#include "music/song.h"
#include "music/trace.h"
#include "platform/gf1.h"
#include "platform/machine.h"
#include "platform/resampler.h"

namespace {

constexpr int kCardRate = 48000;  // the default output rate, the intro's own
// The image lies in conventional memory from 0050:0000, below the DOS arena
// from which the player takes its pattern and staging blocks.
constexpr platform::FarPtr kImageAddress{0x0000, 0x0050};
constexpr std::uint32_t kImageLimit = 0x50D40 - 0x500;
constexpr platform::Clocks kInterrupt = 1193;
// A step shorter than a frame at any output rate (8,000 Hz to 192 kHz: 6 clocks or more).
constexpr platform::Clocks kFrameClocks = 4;
constexpr double kMaxSeconds = 36000;
constexpr int kMaxLoops = 100;

struct Options {
  std::string input, output, trace;
  bool stored = false;
  std::optional<double> seconds;
  int loops = 1;
  int rate = kCardRate;
  bool help = false, version = false, quiet = false;
};

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

bool IsStdio(const std::string& path) { return path == "-"; }

// Whether a and b name one existing file (through any path or link).
bool SameFile(const std::string& a, const std::string& b) {
  if (IsStdio(a) || IsStdio(b)) return false;
  std::error_code ec;
  return std::filesystem::equivalent(a, b, ec) && !ec;
}

using Row = app::OptionRow<Options>;

std::string SetSeconds(const Row& row, std::string_view v, Options& o) {
  if (app::SetNumber(row, v, o).empty() && *o.seconds > 0) return {};
  return std::string(row.name) + " wants " + std::string(row.what) +
         ", more than 0 and at most 36000, not " + app::QuoteWord(v);
}

std::string SetTrace(const Row& row, std::string_view v, Options& o) {
  if (IsStdio(std::string(v))) return std::string(row.name) + " needs a file name";
  return app::SetText(row, v, o);
}

const Row kRows[] = {
    {.name = "--stored",
     .kind = app::OptionKind::kFlag,
     .parse = app::SetFlag,
     .help = "the intro's own module instead of IN.mod",
     .flag = &Options::stored},
    {.name = "--loops",
     .value_name = "N",
     .what = "a number of passes",
     .parse = app::SetNumber,
     .help = "N passes of the song, 1 to 100: a pass ends where the order list loops back to "
             "a row already played",
     .default_text = "1",
     .min = 1,
     .max = kMaxLoops,
     .whole = true,
     .integer = &Options::loops},
    {.name = "--seconds",
     .value_name = "N",
     .what = "a length in seconds",
     .parse = SetSeconds,
     .help = "a fixed length instead, more than 0 and at most 36000 s; the song loops as "
             "often as it takes",
     .min = 0,
     .max = kMaxSeconds,
     .maybe_number = &Options::seconds,
     .excludes = "--loops",
     .excludes_why = "both say how long to play"},
    {.name = "--rate",
     .value_name = "HZ",
     .what = "a sample rate in Hz",
     .parse = app::SetNumber,
     .help = "sample rate of the output, 8000 to 192000",
     .default_text = "48000",
     .min = 8000,
     .max = 192000,
     .whole = true,
     .integer = &Options::rate},
    {.name = "--trace",
     .value_name = "FILE",
     .what = "a file name",
     .parse = SetTrace,
     .help = "one line per player tick: tick number, time, SongPosition (the next position), "
             "Row (the next row), Speed, and for each channel Sample, Period, Frequency, "
             "Volume, Effect, EffectParam and Trigger",
     .text = &Options::trace},
    {.name = "--quiet",
     .kind = app::OptionKind::kFlag,
     .parse = app::SetFlag,
     .help = "no progress line",
     .flag = &Options::quiet},
    {.name = "--help",
     .kind = app::OptionKind::kFlag,
     .parse = app::SetFlag,
     .help = "show this help",
     .flag = &Options::help,
     .alias = "-h"},
    {.name = "--version",
     .kind = app::OptionKind::kFlag,
     .parse = app::SetFlag,
     .help = "show the version",
     .flag = &Options::version},
};

const std::string& Usage() {
  static const std::string usage =
      "Usage: modrender IN.mod OUT.wav|OUT.flac [OPTION]...\n"
      "       modrender --stored OUT.wav|OUT.flac [OPTION]...\n"
      "Plays a 31-sample four-channel \"M.K.\" module with the intro's music player\n"
      "on the emulated PC and its GF1 card, and writes the sound (16-bit stereo).\n"
      "IN may be - for standard input; OUT may be - for a WAV on standard output.\n"
      "\n" +
      app::HelpLines(std::span<const Row>(kRows), [](const Row&) { return true; }) +
      "\n"
      "Options with a value also take the form --option=VALUE; numbers are plain\n"
      "decimals.\n"
      "Modules: at most 63 patterns, samples of at most 32,767 words, and at most\n"
      "329,792 bytes in all (the emulated PC's memory below the player's own).\n"
      "Exit status: 0 on success, 2 for a bad command line, module or output name\n"
      "(refused before anything is written), 1 when writing an output fails,\n"
      "128+N after signal N (130 for Ctrl+C).\n";
  return usage;
}

const char kVersion[] = "modrender 1.0.0 (the music player of Sideways' 32 KB intro)\n";

Options Parse(int argc, char** argv) {
  Options o;
  app::GivenOptions<Options> given;
  std::vector<std::string> positional;
  if (std::string problem =
          app::ParseWithTable(std::span<const Row>(kRows), argc, argv, o, given, positional);
      !problem.empty()) {
    throw UsageError(problem);
  }
  if (o.help || o.version) return o;
  if (std::string problem = app::CheckRowCombinations(given); !problem.empty()) {
    throw UsageError(problem);
  }
  std::size_t want = o.stored ? 1 : 2;
  if (positional.size() != want) {
    throw UsageError(o.stored ? "--stored takes one output file (see --help)"
                              : "needs an input module and an output file (see --help)");
  }
  if (!o.stored) o.input = positional[0];
  o.output = positional.back();
  if (o.output.empty()) throw UsageError("the output needs a name");
  if (!IsStdio(o.output)) {
    std::string ext = std::filesystem::path(o.output).extension().string();
    for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".wav" && ext != ".flac")
      throw UsageError("the output must be a .wav or .flac file, or - : " +
                       app::ShowName(o.output));
  }
  if (!o.stored && SameFile(o.input, o.output))
    throw UsageError("the output " + app::ShowName(o.output) + " is the input module");
  if (!o.trace.empty()) {
    if (!o.stored && SameFile(o.input, o.trace))
      throw UsageError("the trace " + app::ShowName(o.trace) + " is the input module");
    if (SameFile(o.output, o.trace) || o.output == o.trace)
      throw UsageError("the trace and the output are one file: " + app::ShowName(o.trace));
  }
  return o;
}

// The file's bytes, or a UsageError naming what is wrong with it.
std::vector<std::uint8_t> ReadInput(const std::string& path) {
  std::FILE* f = stdin;
  std::string name = IsStdio(path) ? "standard input" : app::ShowName(path);
  if (!IsStdio(path)) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) throw UsageError(name + ": no such file");
    if (std::filesystem::is_directory(status)) throw UsageError(name + ": is a directory");
    f = std::fopen(path.c_str(), "rb");
    if (!f) throw UsageError(name + ": cannot be read: " + std::strerror(errno));
  }
  struct Close {
    std::FILE* f;
    ~Close() {
      if (f != stdin) std::fclose(f);
    }
  } close{f};
  std::vector<std::uint8_t> bytes;
  std::uint8_t buf[65536];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) {
    bytes.insert(bytes.end(), buf, buf + n);
    if (bytes.size() > kImageLimit) {
      throw UsageError(name + ": larger than the " + std::to_string(kImageLimit) +
                       " bytes of memory the emulated PC has for a module");
    }
  }
  if (std::ferror(f)) throw UsageError(name + ": read error: " + std::strerror(errno));
  return bytes;
}

// Checks that `m` is a module this player reads: the "M.K." layout, at most
// 63 patterns, samples of at most 32,767 words, no byte missing.
void CheckModule(const std::string& name, const std::vector<std::uint8_t>& m) {
  if (m.size() < music::kHeaderBytes) {
    throw UsageError(name + ": not a module: " + std::to_string(m.size()) +
                     " bytes, shorter than the 1084-byte header");
  }
  if (std::memcmp(&m[1080], "M.K.", 4) != 0) {
    std::string sig;
    for (int i = 0; i < 4; ++i) {
      char c = char(m[1080 + i]);
      sig += (c >= 32 && c < 127) ? c : '?';
    }
    throw UsageError(name + ": not a 31-sample four-channel \"M.K.\" module (signature \"" + sig +
                     "\")");
  }
  int n = 0;
  for (int i = 0; i < 128; ++i) n = std::max(n, m[952 + i] + 1);
  if (n > 63)
    throw UsageError(name + ": " + std::to_string(n) + " patterns; at most 63 are supported");
  std::uint64_t need = music::kHeaderBytes + std::uint64_t(n) * music::kPatternBytes;
  for (int k = 0; k < 31; ++k) {
    std::uint32_t words = std::uint32_t(m[20 + 30 * k + 22]) << 8 | m[20 + 30 * k + 23];
    if (words > 32767) {
      throw UsageError(name + ": sample " + std::to_string(k + 1) + " is " + std::to_string(words) +
                       " words long; at most 32,767 are supported");
    }
    if (words > 2) need += 2 * words;
  }
  if (m.size() < need) {
    throw UsageError(name + ": truncated: " + std::to_string(m.size()) +
                     " bytes, its patterns and samples need " + std::to_string(need));
  }
}

// A machine with the module loaded and the music started.
struct Player {
  platform::Machine machine;
  platform::MachineScope scope;
  platform::Clocks start = 0;  // when the music started

  static platform::MachineConfig Config() {
    platform::MachineConfig config;
    config.sound_card = true;
    config.gus_port = 0x220;
    return config;
  }
  // `listen` is called once the module is loaded, before the music starts.
  template <typename Listen>
  Player(const std::string& name, const std::vector<std::uint8_t>& image, Listen listen)
      : machine(Config()), scope(machine) {
    if (!machine.gf1()) throw std::runtime_error("the emulated machine has no sound card");
    music::InitMusic();
    music::ResetMusic();
    platform::WriteBlock(kImageAddress.Linear(), image.data(), image.size());
    music::LoadModule(kImageAddress, std::uint32_t(image.size()));
    if (!music::MusicLoaded()) {
      throw std::runtime_error(name + ": the player could not load it (load status " +
                               std::to_string(music::LoadStatus()) + ")");
    }
    listen(machine);
    music::StartMusic();
    start = machine.Now();
  }
  ~Player() {
    music::StopMusic();
    music::ResetMusic();
  }
};

// Where the song's row about to be read lies: order position x 64 + row.
int NextRow() {
  const music::SongState& s = music::Song();
  if (s.Row >= 64) {
    int length = std::min<int>(music::Module().SongLength, 128);
    int p = s.SongPosition & 0xFF;
    if (p >= length)
      p = music::Module().RestartPosition < 120 ? music::Module().RestartPosition : 0;
    return (p & 0x7F) * 64 + s.BreakRow;
  }
  return ((s.SongPosition - 1) & 0x7F) * 64 + s.Row;
}

// The length of `passes` passes of the song from the start of the music: a
// pass ends at the row tick that would read a row played before (the loop
// point); later passes run from one such tick to the next. Played once
// without listening to the card, an interrupt at a time.
platform::Clocks PassesLength(const std::string& name, const std::vector<std::uint8_t>& image,
                              int passes) {
  Player p(name, image, [](platform::Machine&) {});
  const platform::Clocks limit = platform::FromSeconds(kMaxSeconds);
  std::vector<bool> read(128 * 64, false);
  int loop_point = -1, returns = 0;
  int next = NextRow();
  while (p.machine.Now() - p.start < limit) {
    platform::Spin(kInterrupt);
    const music::SongState& s = music::Song();
    if (s.PhaseCount != 0 || s.TickCountdown != s.Speed) continue;  // not a row tick
    // This tick read `next`.
    if (loop_point < 0 && read[std::size_t(next)]) loop_point = next;
    if (next == loop_point && ++returns == passes) return p.machine.Now() - p.start;
    read[std::size_t(next)] = true;
    next = NextRow();
  }
  return limit;
}

// An output's name checked before the run: a refusal is a usage error.
void CheckOutput(const std::string& path) {
  if (std::string problem = app::CheckOutputs({{"", path, app::OutputFormat::kAny}});
      !problem.empty()) {
    throw UsageError("cannot write " + problem);
  }
}

int Run(const Options& o) {
  std::vector<std::uint8_t> image;
  std::string name = o.stored           ? "the stored module"
                     : IsStdio(o.input) ? "standard input"
                                        : app::ShowName(o.input);
  if (o.stored) {
    image.assign(kModuleImage, kModuleImage + kModuleImage_size);
  } else {
    image = ReadInput(o.input);
  }
  CheckModule(name, image);
  if (IsStdio(o.output)) {
    if (app::StandardOutputClosedAtStart()) {
      throw UsageError("standard output was closed when modrender started: nowhere to write");
    }
    if (isatty(1)) throw UsageError("standard output is a terminal: not writing a WAV there");
  } else {
    CheckOutput(o.output);
  }
  if (!o.trace.empty()) CheckOutput(o.trace);

  // The length: fixed, or the passes of the song.
  platform::Clocks length =
      o.seconds ? platform::FromSeconds(*o.seconds) : PassesLength(name, image, o.loops);
  const double seconds = o.seconds ? *o.seconds : platform::ToSeconds(length);
  const std::uint64_t frames_wanted = std::uint64_t(std::llround(seconds * o.rate));
  // A WAV file past 4 GiB becomes RF64; a WAV stream cannot hold more.
  if (IsStdio(o.output) && !app::WavFits(frames_wanted)) {
    throw UsageError("standard output: " + app::WavLimitText(o.rate));
  }

  std::unique_ptr<app::OutputFile> trace;
  if (!o.trace.empty()) {
    trace = std::make_unique<app::OutputFile>(o.trace);
    trace->Write(music::kTraceHeader);
  }

  std::optional<platform::CardSound> sound;
  std::vector<std::int16_t> block;
  Player player(name, image, [&](platform::Machine& m) {
    // The load's time is not part of the output.
    sound.emplace(*m.gf1(), o.rate);
    sound->RenderUntil(m.Now(), block);
    block.clear();
  });
  platform::Machine& machine = player.machine;
  const platform::Clocks end = player.start + length;

  // A WAV on standard output carries its exact length: a pipe cannot seek
  // back to write it at the end.
  app::AudioFile sink(
      o.output, o.rate,
      IsStdio(o.output) ? app::AudioFile::Format::kWav : app::AudioFile::Format::kByExtension,
      frames_wanted);
  std::uint64_t frames_written = 0;
  auto pull = [&](bool last) {
    sound->RenderUntil(machine.Now(), block);
    std::size_t limit = std::size_t(2 * (frames_wanted - frames_written));
    // The length's clock may end just before the last frame: the card plays
    // on until it is whole, so that a length in seconds and a pass of the
    // same length end alike.
    while (last && block.size() < limit) {
      platform::Spin(kFrameClocks);
      sound->RenderUntil(machine.Now(), block);
    }
    if (block.size() > limit) block.resize(limit);
    if (last || block.size() >= 2 * std::size_t(o.rate)) {
      sink.Write(block);
      frames_written += block.size() / 2;
      block.clear();
    }
  };

  const bool progress = !o.quiet && isatty(2);
  auto last_progress = std::chrono::steady_clock::now();
  std::uint64_t ticks = 0;
  // With a trace the machine runs one interrupt at a time, so that each tick
  // is seen before its card stages act on it; otherwise 10 ms at a time.
  const platform::Clocks step = trace ? kInterrupt : 10 * kInterrupt;
  while (machine.Now() < end) {
    platform::Spin(std::min(step, end - machine.Now()));
    if (trace && music::Song().PhaseCount == 0) {
      trace->Write(music::TraceLine(++ticks, platform::ToSeconds(machine.Now() - player.start)));
    }
    pull(false);
    if (progress) {
      auto now = std::chrono::steady_clock::now();
      if (now - last_progress > std::chrono::milliseconds(250)) {
        last_progress = now;
        char line[80];
        std::snprintf(line, sizeof line, "modrender: %.1f of %.1f s",
                      platform::ToSeconds(machine.Now() - player.start), seconds);
        app::ShowProgressLine(line);
      }
    }
  }
  pull(true);
  if (progress) {
    char line[80];
    std::snprintf(line, sizeof line, "modrender: %.1f s written", seconds);
    app::ShowProgressLine(line);
    app::EndProgressLine();
  }
  if (trace) trace->Commit();
  sink.Commit();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Closed standard descriptors on /dev/null; a closed pipe or a file size
  // limit is a write error.
  app::PrepareProcess();
  Options o;
  try {
    o = Parse(argc, argv);
    if (o.help) return app::PrintStandardOutput("modrender", Usage());
    if (o.version) return app::PrintStandardOutput("modrender", kVersion);
    // Ctrl+C ends the render at once, without its half-written output.
    app::HandleInterruptSignals(nullptr);
    return Run(o);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "modrender: %s\n", e.what());
    return 2;
  } catch (const platform::FatalError& e) {
    std::fprintf(stderr, "modrender: fatal error in the emulated machine: %s\n", e.what());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "modrender: %s\n", e.what());
    return 1;
  }
}
