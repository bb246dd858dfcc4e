// modrender: plays a four-channel module with the intro's own music player on
// the emulated PC (its timer, its GF1 card) and writes the card's output.
//
//   modrender IN.mod OUT.wav|OUT.flac [--seconds N] [--rate HZ] [--trace FILE]
//   modrender --stored OUT.wav ...
//
// The module goes into the emulated machine's memory and through the same
// LoadModule and StartMusic as the intro's, so what it renders is what the
// intro plays. The card mixes at 48 kHz; other rates are resampled here with
// a windowed-sinc filter.
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/headless.h"
#include "app/output.h"
#include "assets/assets.h"
#include "music/lifecycle.h"
#include "music/module.h"
#include "music/song.h"
#include "platform/gf1.h"
#include "platform/machine.h"

namespace {

// The ranges, defaults and exit codes quoted here are typed out by hand. Options, Parse,
// CheckModule and main hold the real ones, so a change there needs the same change in this text.
const char kUsage[] =
    "Usage: modrender IN.mod OUT.wav|OUT.flac [OPTION]...\n"
    "       modrender --stored OUT.wav|OUT.flac [OPTION]...\n"
    "Plays a 31-sample four-channel \"M.K.\" module with the intro's music player\n"
    "on the emulated PC and its GF1 card, and writes the sound (16-bit stereo).\n"
    "\n"
    "  --stored         the intro's own module instead of IN.mod\n"
    "  --seconds N      length of the output (default 60); the song loops\n"
    "  --rate HZ        sample rate of the output, 8000..192000 (default 48000,\n"
    "                   the card's own; other rates are resampled)\n"
    "  --trace FILE     one line per player tick: tick number, time, SongPosition\n"
    "                   (the next position), Row (the next row), Speed, and for\n"
    "                   each channel Sample, Period, Frequency, Volume, Effect,\n"
    "                   EffectParam and Trigger\n"
    "  --help           show this help\n"
    "\n"
    "Modules: at most 63 patterns, samples of at most 32,767 words.\n"
    "Exit status: 0 on success, 2 for a bad command line or module, 1 when an\n"
    "output cannot be written.\n";

// Rate at which the card delivers frames. Run counts the wanted length in these frames, and output
// at this rate skips Resample.
constexpr int kCardRate = platform::Gf1::kSampleRate;
// The image lies in conventional memory from 0050:0000, below the DOS arena
// from which the player takes its pattern and staging blocks.
constexpr platform::FarPtr kImageAddress{0x0000, 0x0050};
// The room between the image's linear address, 0x500, and 0x50D40: 0x50840, or 329,792 bytes.
// ReadInput refuses a file that is larger.
constexpr std::uint32_t kImageLimit = 0x50D40 - 0x500;
// Clock count of one interrupt, about a millisecond; Run advances the machine by one or ten of
// these per step.
constexpr platform::Clocks kInterrupt = 1193;

// The parsed command line. With `stored` set, `input` stays empty; an empty `trace` means that no
// trace is wanted.
struct Options {
  std::string input, output, trace;
  bool stored = false;
  double seconds = 60;
  int rate = kCardRate;
  bool help = false;
};

// An error the user can correct, in the arguments or the module. It is a type of its own so that
// main can answer it with exit status 2 instead of 1.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Turns the arguments into Options or throws UsageError. Options and file names may come in any
// order, since the names are collected first and only counted after the loop. A lone "-" counts as
// a file name.
Options Parse(int argc, char** argv) {
  Options o;
  std::vector<std::string> positional;
  // Takes `i` by reference, so fetching a value also moves the caller's loop past it. The next
  // argument is taken as it stands, even with a leading dash: "--trace --stored" names a trace
  // file "--stored".
  auto value = [&](int& i, const char* name) -> std::string {
    if (i + 1 >= argc) throw UsageError(std::string(name) + " needs a value");
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--stored") {
      o.stored = true;
    } else if (a == "--seconds") {
      std::string v = value(i, "--seconds");
      char* end = nullptr;
      errno = 0;
      double s = std::strtod(v.c_str(), &end);
      // Written as !(s > 0) so that NaN, for which every comparison is false, is refused along
      // with zero and negative lengths. "inf" falls to the upper bound, and *end catches trailing
      // text such as "60s".
      if (v.empty() || *end || errno || !(s > 0) || s > 36000) {
        throw UsageError("--seconds takes a length from 0 to 36000, not '" + v + "'");
      }
      o.seconds = s;
    } else if (a == "--rate") {
      std::string v = value(i, "--rate");
      char* end = nullptr;
      errno = 0;
      long r = std::strtol(v.c_str(), &end, 10);
      if (v.empty() || *end || errno || r < 8000 || r > 192000) {
        throw UsageError("--rate takes a sample rate from 8000 to 192000 Hz, not '" + v + "'");
      }
      o.rate = int(r);
    } else if (a == "--trace") {
      o.trace = value(i, "--trace");
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option '" + a + "' (see --help)");
    } else {
      positional.push_back(a);
    }
  }
  // Help needs no file names, so it returns before they are counted. A bad option elsewhere on the
  // line has already thrown by now.
  if (o.help) return o;
  std::size_t want = o.stored ? 1 : 2;
  if (positional.size() != want) {
    throw UsageError(o.stored ? "--stored takes one output file (see --help)"
                              : "needs an input module and an output file (see --help)");
  }
  if (!o.stored) o.input = positional[0];
  // With --stored the only name is the output; otherwise it is the second of two. back() serves
  // both cases.
  o.output = positional.back();
  std::string ext = std::filesystem::path(o.output).extension().string();
  // Lower-cased so that "OUT.WAV" passes too. The cast matters because tolower is undefined for
  // negative char values.
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  if (ext != ".wav" && ext != ".flac")
    throw UsageError("the output must be a .wav or .flac file: " + o.output);
  return o;
}

// The file's bytes, or a UsageError naming what is wrong with it.
std::vector<std::uint8_t> ReadInput(const std::string& path) {
  // With an error_code, status() reports failure through `ec` instead of throwing a filesystem
  // error, which main would answer with status 1 instead of 2.
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) throw UsageError(path + ": no such file");
  if (std::filesystem::is_directory(status)) throw UsageError(path + ": is a directory");
  if (!std::filesystem::is_regular_file(status)) throw UsageError(path + ": not a regular file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UsageError(path + ": cannot be read: " + std::strerror(errno));
  std::vector<std::uint8_t> bytes;
  char buf[65536];
  // The last, partial block makes read() fail although it delivered bytes, so gcount() decides
  // whether there is still data to append. A 70,000-byte file gives one full block of 65,536 and
  // then 4,464 bytes.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    bytes.insert(bytes.end(), buf, buf + in.gcount());
    // Tested after each block, so an oversized file is abandoned early instead of being read whole
    // into memory.
    if (bytes.size() > kImageLimit) {
      throw UsageError(path + ": larger than the " + std::to_string(kImageLimit) +
                       " bytes of memory the emulated PC has for a module");
    }
  }
  if (in.bad()) throw UsageError(path + ": read error");
  return bytes;
}

// Checks that `m` is a module this player reads: the "M.K." layout, at most
// 63 patterns, samples of at most 32,767 words, no byte missing.
void CheckModule(const std::string& name, const std::vector<std::uint8_t>& m) {
  // This check has to come first: the fixed offsets read below, up to byte 1083, all lie within
  // the header.
  if (m.size() < music::kHeaderBytes) {
    throw UsageError(name + ": not a module: " + std::to_string(m.size()) +
                     " bytes, shorter than the 1084-byte header");
  }
  if (std::memcmp(&m[1080], "M.K.", 4) != 0) {
    std::string sig;
    // Unprintable bytes become '?' so that a binary file cannot send control characters to the
    // terminal.
    for (int i = 0; i < 4; ++i) {
      char c = char(m[1080 + i]);
      sig += (c >= 32 && c < 127) ? c : '?';
    }
    throw UsageError(name + ": not a 31-sample four-channel \"M.K.\" module (signature \"" + sig +
                     "\")");
  }
  int n = 0;
  // The pattern count is not stored; it is one more than the highest number in the order table.
  // All 128 entries count, including those past the song's length. A highest entry of 20 gives 21
  // patterns, and 62 is the highest that passes.
  for (int i = 0; i < 128; ++i) n = std::max(n, m[952 + i] + 1);
  if (n > 63)
    throw UsageError(name + ": " + std::to_string(n) + " patterns; at most 63 are supported");
  std::uint64_t need = music::kHeaderBytes + std::uint64_t(n) * music::kPatternBytes;
  for (int k = 0; k < 31; ++k) {
    // Sample headers are 30 bytes each from offset 20, with the length in words, high byte first,
    // at offset 22 of each. For the first sample these are bytes 42 and 43: 0x12 0x34 means 4,660
    // words, or 9,320 bytes.
    std::uint32_t words = std::uint32_t(m[20 + 30 * k + 22]) << 8 | m[20 + 30 * k + 23];
    if (words > 32767) {
      throw UsageError(name + ": sample " + std::to_string(k + 1) + " is " + std::to_string(words) +
                       " words long; at most 32,767 are supported");
    }
    // Lengths of up to two words add nothing to the size required, so a file without data for such
    // samples still passes.
    if (words > 2) need += 2 * words;
  }
  // Only a shortage is an error; extra bytes after the last sample are accepted.
  if (m.size() < need) {
    throw UsageError(name + ": truncated: " + std::to_string(m.size()) +
                     " bytes, its patterns and samples need " + std::to_string(need));
  }
}

// Windowed-sinc resampler from the card's 48 kHz to another rate, for
// interleaved stereo. Kaiser window (beta 8), 24 zero crossings each side at
// the lower of the two Nyquist frequencies.
std::vector<std::int16_t> Resample(const std::vector<std::int16_t>& in, int from, int to) {
  const std::size_t frames = in.size() / 2;
  // Multiplied in 64 bits before dividing, and rounded down. One minute, 2,880,000 frames, becomes
  // 2,646,000 at 44,100 Hz.
  const std::size_t out_frames =
      std::size_t(std::uint64_t(frames) * std::uint64_t(to) / std::uint64_t(from));
  // When the rate goes down, the cutoff follows the output's Nyquist frequency so that higher
  // tones do not alias; when it goes up, the input's own limit holds. The 0.97 leaves room for the
  // filter's slope. For 44,100 Hz this gives 0.97 * 0.91875, about 0.891.
  const double cutoff = 0.97 * std::min(1.0, double(to) / from);  // of the input's Nyquist
  // A lower cutoff spreads the zero crossings, so the filter needs more input frames on each side:
  // 25 when the rate goes up, 27 for 44,100 Hz, 149 for 8,000 Hz.
  const int half = int(std::ceil(24 / cutoff));
  const double beta = 8.0;
  // Power series of the modified Bessel function I0, from which the Kaiser window is built. Each
  // term is derived from the one before, which avoids large factorials.
  auto bessel0 = [](double x) {
    double sum = 1, term = 1;
    for (int k = 1; k < 30; ++k) {
      term *= (x / (2 * k)) * (x / (2 * k));
      sum += term;
    }
    return sum;
  };
  const double norm = bessel0(beta);
  // Filter taps tabulated at 512 phases per input sample, interpolated linearly.
  constexpr int kPhases = 512;
  // Covers offsets from -half to +half. The two extra entries let the interpolation read ti + 1
  // even at offset +half, where ti is 2 * half * kPhases.
  std::vector<float> table(std::size_t(2 * half * kPhases + 2));
  for (std::size_t i = 0; i < table.size(); ++i) {
    double x = double(i) / kPhases - half;
    double sinc = x == 0 ? 1.0 : std::sin(M_PI * cutoff * x) / (M_PI * cutoff * x);
    double r = x / half;
    // The last entry lies just beyond the window, where 1 - r * r is negative, so the test must
    // come before the square root.
    double w = std::abs(r) >= 1 ? 0.0 : bessel0(beta * std::sqrt(1 - r * r)) / norm;
    // Scaling by the cutoff keeps the gain for low frequencies near one, whatever the output rate.
    table[i] = float(cutoff * sinc * w);
  }
  std::vector<std::int16_t> out(2 * out_frames);
  for (std::size_t n = 0; n < out_frames; ++n) {
    // The position is worked out anew from `n` in integers, so no rounding error builds up over a
    // long song. At 44,100 Hz, frame 1 gives 48,000: input frame 1 and a fraction of 3,900/44,100,
    // about 0.088.
    std::uint64_t pos = std::uint64_t(n) * std::uint64_t(from);
    std::int64_t centre = std::int64_t(pos / std::uint64_t(to));
    double frac = double(pos % std::uint64_t(to)) / to;
    double acc[2] = {0, 0};
    for (int k = -half + 1; k <= half; ++k) {
      std::int64_t idx = centre + k;
      // Frames before the start and after the end count as silence.
      if (idx < 0 || idx >= std::int64_t(frames)) continue;
      double t = (double(k) - frac + half) * kPhases;  // table index of offset k - frac
      std::size_t ti = std::size_t(t);
      double f = t - double(ti);
      if (ti + 1 >= table.size()) continue;
      double h = table[ti] + (table[ti + 1] - table[ti]) * f;
      acc[0] += h * in[2 * std::size_t(idx)];
      acc[1] += h * in[2 * std::size_t(idx) + 1];
    }
    for (int c = 0; c < 2; ++c) {
      // The filter can overshoot on loud passages; without the clamp, such values would wrap
      // around to the opposite sign.
      out[2 * n + std::size_t(c)] = std::int16_t(std::clamp(std::lround(acc[c]), -32768L, 32767L));
    }
  }
  return out;
}

char TriggerName(std::uint16_t t) {
  return t == music::NoteStart ? 'N' : t == music::SampleSwap ? 'S' : '-';
}

// The column names must stay in the order in which WriteTraceLine prints its fields.
void WriteTraceHeader(std::FILE* f) {
  std::fprintf(
      f,
      "# tick time_s kind pos row speed | per channel: sample period frequency volume effect param "
      "trigger (N note start, S sample swap, - none)\n"
      "# pos and row are SongPosition and Row after the tick: the next position and the next "
      "row\n");
}

// Prints the player's live state as it is at the call, so Run must call it before advancing the
// machine again. A tick is labelled "row" when TickCountdown equals Speed.
void WriteTraceLine(std::FILE* f, std::uint64_t tick, double seconds) {
  const music::SongState& s = music::Song();
  bool row_tick = s.TickCountdown == s.Speed;
  std::fprintf(f, "%llu %.6f %s %u %u %u", (unsigned long long)tick, seconds,
               row_tick ? "row" : "tick", unsigned(s.SongPosition), unsigned(s.Row),
               unsigned(s.Speed));
  for (const music::ChannelState& c : music::Channels()) {
    std::fprintf(f, " | %u %u %u %u %X %02X %c", unsigned(c.Sample), unsigned(c.Period),
                 unsigned(c.Frequency), unsigned(c.Volume), unsigned(c.Effect),
                 unsigned(c.EffectParam), TriggerName(c.Trigger));
  }
  std::fputc('\n', f);
}

// Does the whole job: checks the input and output, loads the module, advances the machine while
// collecting the card's sound, then pads, converts and commits. Failures are thrown for main to
// report; the only return value is 0.
int Run(const Options& o) {
  std::vector<std::uint8_t> image;
  std::string name = o.stored ? "the stored module" : o.input;
  if (o.stored) {
    image.assign(kModuleImage, kModuleImage + kModuleImage_size);
  } else {
    image = ReadInput(o.input);
  }
  CheckModule(name, image);
  // Tested before the render, so that an unusable output path does not cost the user a long wait.
  app::CheckWritable(o.output);
  std::unique_ptr<app::PendingFile> trace_file;
  std::FILE* trace = nullptr;
  if (!o.trace.empty()) {
    trace_file = std::make_unique<app::PendingFile>(o.trace);
    trace = std::fopen(trace_file->temp().c_str(), "w");
    if (!trace) throw std::runtime_error("cannot write " + o.trace + ": " + std::strerror(errno));
    WriteTraceHeader(trace);
  }
  // Closes the trace when an exception leaves Run. It refers to the variable `trace` itself, so it
  // does nothing once the normal path has closed the stream and set it to null. Being declared
  // after trace_file, it is destroyed first.
  struct CloseFile {
    std::FILE*& f;
    ~CloseFile() {
      if (f) std::fclose(f);
    }
  } close_trace{trace};

  platform::MachineConfig config;
  config.sound_card = true;
  config.gus_port = 0x220;
  platform::Machine machine(config);
  // Declared after the machine, so the scope ends before the machine is destroyed.
  platform::MachineScope scope(machine);
  platform::Gf1* card = machine.gf1();
  if (!card) throw std::runtime_error("the emulated machine has no sound card");

  music::InitMusic();
  music::ResetMusic();
  // The image must be in the emulated memory before LoadModule, which is given only its address
  // and size.
  platform::WriteBlock(kImageAddress.Linear(), image.data(), image.size());
  music::LoadModule(kImageAddress, std::uint32_t(image.size()));
  if (!music::MusicLoaded()) {
    throw std::runtime_error(name + ": the player could not load it (load status " +
                             std::to_string(music::LoadStatus()) + ")");
  }
  std::vector<std::int16_t> chunk;
  card->RenderUntil(machine.Now(), chunk);  // the load's time is not part of the output
  chunk.clear();
  music::StartMusic();
  const platform::Clocks start = machine.Now();
  const platform::Clocks end = start + platform::FromSeconds(o.seconds);
  // The exact length in card frames, 2,880,000 for 60 seconds. Trimming and padding both work
  // towards this count.
  const std::size_t frames_wanted = std::size_t(std::llround(o.seconds * kCardRate));

  app::AudioFile audio(o.output, o.rate);
  // Card output not yet written: about a second's worth, or all of it when
  // it is to be resampled.
  std::vector<std::int16_t> all;
  std::size_t frames_written = 0;
  // Collects the card's output up to the machine's present time. `limit` counts values, two per
  // frame; the trim to it keeps frames_written from passing frames_wanted, so the subtraction
  // cannot wrap.
  auto pull = [&] {
    card->RenderUntil(machine.Now(), all);
    std::size_t limit = 2 * (frames_wanted - frames_written);
    if (all.size() > limit) all.resize(limit);
    // At the card's rate, blocks of at least 96,000 values go straight to the file. At other rates
    // everything stays in `all`, 192,000 bytes per second of sound, because Resample needs the
    // neighbouring frames of each output frame.
    if (o.rate == kCardRate && all.size() >= 2 * std::size_t(kCardRate)) {
      audio.Write(all);
      frames_written += all.size() / 2;
      all.clear();
    }
  };

  const bool progress = isatty(2);
  auto last_progress = std::chrono::steady_clock::now();
  std::uint64_t ticks = 0;
  // With a trace the machine runs one interrupt at a time, so that each tick
  // is seen before its card stages act on it; otherwise 10 ms at a time.
  const platform::Clocks step = trace ? kInterrupt : 10 * kInterrupt;
  while (machine.Now() < end) {
    // The last step is cut to what remains, so no more time is asked for than the requested
    // length.
    platform::Spin(std::min(step, end - machine.Now()));
    // PhaseCount is only zero at certain interrupts; those are the ones recorded, numbered from 1
    // and timed from `start`.
    if (trace && music::Song().PhaseCount == 0) {
      WriteTraceLine(trace, ++ticks, platform::ToSeconds(machine.Now() - start));
    }
    pull();
    if (progress) {
      auto now = std::chrono::steady_clock::now();
      // Limited to about four updates a second of real time, so that printing does not slow the
      // render.
      if (now - last_progress > std::chrono::milliseconds(250)) {
        last_progress = now;
        std::fprintf(stderr, "\rmodrender: %.1f of %.1f s",
                     platform::ToSeconds(machine.Now() - start), o.seconds);
      }
    }
  }
  // The card is not rendered again after this, so nothing these two calls do to it can reach the
  // output.
  music::StopMusic();
  music::ResetMusic();
  // Pad to the exact length (the clock's rounding may leave a frame short).
  all.resize(2 * (frames_wanted - frames_written), 0);
  if (o.rate != kCardRate) {
    auto resampled = Resample(all, kCardRate, o.rate);
    audio.Write(resampled);
  } else if (!all.empty()) {
    audio.Write(all);
  }
  // The empty string padded to 20 columns overwrites what is left of the longer progress line.
  if (progress) std::fprintf(stderr, "\rmodrender: %.1f s written%20s\n", o.seconds, "");
  if (trace) {
    if (std::fclose(trace) != 0) throw std::runtime_error("cannot write " + o.trace);
    trace = nullptr;
    trace_file->Commit();
  }
  // Reached only if everything before it succeeded; an exception on the way leaves the output
  // uncommitted.
  audio.Commit();
  return 0;
}

}  // namespace

// Maps each outcome to the exit status promised in kUsage. The order of the handlers matters:
// UsageError is also a std::exception, so it has to be caught first or it would end with status 1.
int main(int argc, char** argv) {
  Options o;
  try {
    o = Parse(argc, argv);
    if (o.help) {
      std::fputs(kUsage, stdout);
      return 0;
    }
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
