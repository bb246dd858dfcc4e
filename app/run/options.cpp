#include "app/run/options.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <vector>

namespace app {

const char kVersion[] = "sideways-intro 1.0.0 (Sideways' 32 KB intro, rebuilt on an emulated PC)\n";

namespace {

constexpr double kLongestSeconds = 36000;  // ten hours of virtual time

using Row = OptionRow<Options>;

// "WIDTHxHEIGHT" within 16x12 and 16384x16384.
std::string SetSize(const Row& row, std::string_view v, Options& o) {
  auto x = v.find('x');
  std::optional<double> w, h;
  if (x != std::string_view::npos)
    w = ParseDecimal(v.substr(0, x)), h = ParseDecimal(v.substr(x + 1));
  if (!w || !h || *w != std::floor(*w) || *h != std::floor(*h) || *w < 16 || *h < 12 ||
      *w > 16384 || *h > 16384) {
    return std::string(row.name) +
           " wants WIDTHxHEIGHT in pixels from 16x12 to 16384x16384, e.g. " +
           std::string(row.name) + (row.name == "--size" ? " 1600x1200" : " 1280x960");
  }
  if (row.name == "--size") {
    o.picture.width = int(*w), o.picture.height = int(*h);
  } else {
    o.window_width = int(*w), o.window_height = int(*h);
  }
  return {};
}

// --volume, noted as given: it wins over the volume the window remembers.
std::string SetVolume(const Row& row, std::string_view v, Options& o) {
  std::string error = SetNumber(row, v, o);
  o.volume_given = error.empty();
  return error;
}

// "SECONDS:FILE.png" for --screenshot and --capture.
std::string SetShot(const Row& row, std::string_view v, Options& o) {
  auto colon = v.find(':');
  std::optional<double> at;
  if (colon != std::string_view::npos) at = ParseDecimal(v.substr(0, colon));
  if (!at || colon + 1 == v.size()) {
    return std::string(row.name) + " wants SECONDS:FILE.png, e.g. " + std::string(row.name) +
           " 3.5:title.png";
  }
  if (*at > kLongestSeconds) {
    return std::string(row.name) + " wants a time from 0 to 36000 seconds, not " +
           std::string(v.substr(0, colon));
  }
  (row.name == "--capture" ? o.captures : o.screenshots)
      .push_back({*at, std::string(v.substr(colon + 1))});
  return {};
}

std::vector<std::string> ShotPaths(const std::vector<Screenshot>& shots) {
  std::vector<std::string> paths;
  for (const Screenshot& s : shots) paths.push_back(s.path);
  return paths;
}

// "HH:MM:SS", seconds with a fraction if need be.
std::string SetTimeOfDay(const Row& row, std::string_view v, Options& o) {
  std::optional<double> h, m, sec;
  if (v.size() >= 8 && v[2] == ':' && v[5] == ':') {
    h = ParseDecimal(v.substr(0, 2)), m = ParseDecimal(v.substr(3, 2)),
    sec = ParseDecimal(v.substr(6));
  }
  if (!h || !m || !sec || *h > 23 || *m > 59 || *sec >= 60 || *h != std::floor(*h) ||
      *m != std::floor(*m)) {
    return std::string(row.name) + " wants HH:MM:SS from 00:00:00 to 23:59:59, e.g. 23:59:50";
  }
  o.time_of_day = *h * 3600.0 + *m * 60.0 + *sec;
  return {};
}

std::string SetScene(const Row& row, std::string_view v, Options& o) {
  for (std::string_view s : kSceneNames) {
    if (v == s) {
      o.start_at = v;
      return {};
    }
  }
  std::string error = std::string(row.name) + " wants one of:";
  for (std::string_view s : kSceneNames) error.append(" ").append(s);
  return error;
}

std::string SetScale(const Row& row, std::string_view v, Options& o) {
  auto mode = ParseScaleMode(v);
  if (!mode) return std::string(row.name) + " wants sharp, integer, nearest or crt";
  o.scale = *mode;
  return {};
}

std::string SetQuality(const Row& row, std::string_view v, Options& o) {
  if (v != "lossless" && v != "high") return std::string(row.name) + " wants lossless or high";
  o.quality = v;
  return {};
}

// The card's port is written in hexadecimal, as the card's jumpers and
// ULTRASND give it: 200 to 2F0 in steps of 10.
std::string SetPort(const Row& row, std::string_view v, Options& o) {
  unsigned p = 0;
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p, 16);
  if (ec != std::errc() || end != v.data() + v.size() || p < 0x200 || p > 0x2F0 || (p & 0xF)) {
    return std::string(row.name) + " wants a hexadecimal port from 200 to 2F0 in steps of 10";
  }
  o.gus_port = std::uint16_t(p);
  return {};
}

std::string SetNative(const Row&, std::string_view, Options& o) {
  o.picture.native = true;
  return {};
}

std::string SetPngRgb(const Row&, std::string_view, Options& o) {
  o.picture.rgb = true;
  return {};
}

// --timeline [FILE]: on standard error without a file.
std::string SetTimeline(const Row&, std::string_view v, Options& o) {
  o.timeline = true;
  o.timeline_path = v;
  return {};
}

// The sections of --help, in order, and the rows' section numbers.
enum Section {
  kWindowSection,
  kStartSection,
  kOfflineSection,
  kMachineSection,
  kGeneralSection,
  kTestSection
};

struct IntroRow : Row {
  Section section;
};

const IntroRow kRows[] = {
    // The window.
    {{.name = "--fullscreen",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "start in fullscreen (Alt+Enter or F11 toggles)",
      .modes = kWindowMode,
      .flag = &Options::fullscreen},
     kWindowSection},
    {{.name = "--keep-open",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "at the end, stay on the closing screen until a key is pressed (the seek keys "
              "play on from where they lead)",
      .modes = kWindowMode,
      .flag = &Options::keep_open},
     kWindowSection},
    {{.name = "--loop",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "at the end, start again from power-on, until the window is closed",
      .modes = kWindowMode,
      .flag = &Options::loop,
      .excludes = "--keep-open",
      .excludes_why = "a loop has no end to stay on"},
     kWindowSection},
    {{.name = "--window",
      .value_name = "WxH",
      .parse = SetSize,
      .help = "initial window size in pixels (by default the size at the last end, or "
              "1600x1200 where the desktop has room)",
      .modes = kWindowMode},
     kWindowSection},
    {{.name = "--mute",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "no sound",
      .modes = kWindowMode,
      .flag = &Options::mute},
     kWindowSection},
    {{.name = "--scale",
      .value_name = "MODE",
      .what = "a scaling mode",
      .parse = SetScale,
      .help = "how the picture fills the window: sharp (whole-pixel scaling, then smoothed to "
              "the size), integer (a 4:3 picture a whole number of pixels per line, black "
              "borders), nearest (plain pixel repetition) or crt (a monitor's scanlines, mask "
              "and glow); the S key cycles them",
      .modes = kWindowMode,
      .default_text = "sharp"},
     kWindowSection},
    {{.name = "--volume",
      .value_name = "N",
      .what = "a whole number",
      .parse = SetVolume,
      .help = "the window's volume, 0 to 100; 100 is the card's own level, which offline "
              "files always keep (default: the volume at the window's last end, or 100)",
      .modes = kWindowMode,
      .min = 0,
      .max = 100,
      .whole = true,
      .integer = &Options::volume},
     kWindowSection},
    {{.name = "--no-remember",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "neither start with the window's size, place and volume of the last run nor "
              "keep them for the next (kept in $XDG_CONFIG_HOME/sideways-intro/window.conf, "
              "by default ~/.config/sideways-intro/window.conf)",
      .modes = kWindowMode,
      .flag = &Options::no_remember},
     kWindowSection},
    {{.name = "--stats",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "print presentation, sound and CPU figures at the end",
      .modes = kWindowMode,
      .flag = &Options::stats},
     kWindowSection},
    {{.name = "--capture",
      .kind = OptionKind::kRepeated,
      .value_name = "SECONDS:FILE.png",
      .what = "SECONDS:FILE.png",
      .parse = SetShot,
      .help = "save what the window shows at this virtual time",
      .modes = kWindowMode,
      .output = true,
      .format = OutputFormat::kPng,
      .paths = [](const Options& o) { return ShotPaths(o.captures); }},
     kWindowSection},
    {{.name = "--capture-dir",
      .value_name = "DIR",
      .what = "a folder",
      .parse = SetText,
      .help = "where the F12 key writes its screenshots",
      .modes = kWindowMode,
      .default_text = "the current folder",
      .output = true,
      .format = OutputFormat::kFolder,
      .text = &Options::capture_dir},
     kWindowSection},
    // Where to start.
    {{.name = "--seek",
      .value_name = "SECONDS",
      .what = "a number of seconds",
      .parse = SetNumber,
      .help = "fast-forward to this virtual time (0 to 36000), then play; offline, every "
              "output starts there",
      .min = 0,
      .max = kLongestSeconds,
      .maybe_number = &Options::seek_seconds,
      .excludes = "--start-at",
      .excludes_why = "both say where to start"},
     kStartSection},
    {{.name = "--start-at",
      .value_name = "SCENE",
      .what = "a scene",
      .parse = SetScene,
      .help = "fast-forward to a scene: title, credits, face, terrain, flight, greetings, "
              "rotozoomer, plasma, cube, end"},
     kStartSection},
    // Offline.
    {{.name = "--headless",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "run the whole intro offline",
      .modes = kOfflineMode,
      .makes_offline = true,
      .flag = &Options::headless},
     kOfflineSection},
    {{.name = "--screenshot",
      .kind = OptionKind::kRepeated,
      .value_name = "SECONDS:FILE.png",
      .what = "SECONDS:FILE.png",
      .parse = SetShot,
      .help = "save the picture at this virtual time (repeatable)",
      .modes = kOfflineMode,
      .makes_offline = true,
      .output = true,
      .format = OutputFormat::kPng,
      .paths = [](const Options& o) { return ShotPaths(o.screenshots); }},
     kOfflineSection},
    {{.name = "--frames",
      .value_name = "DIR",
      .what = "a folder",
      .parse = SetText,
      .help = "save every displayed frame as DIR/frame_NNNNNN.png (a new or an empty folder)",
      .modes = kOfflineMode,
      .makes_offline = true,
      .output = true,
      .format = OutputFormat::kFolder,
      .text = &Options::frames_dir},
     kOfflineSection},
    {{.name = "--wav",
      .value_name = "FILE",
      .what = "a file name",
      .parse = SetText,
      .help = "save the sound as WAV (48 kHz stereo); - writes it to standard output, e.g. "
              "--wav - | aplay",
      .modes = kOfflineMode,
      .makes_offline = true,
      .output = true,
      .format = OutputFormat::kWav,
      .stream = true,
      .text = &Options::wav_path},
     kOfflineSection},
    {{.name = "--flac",
      .value_name = "FILE",
      .what = "a file name",
      .parse = SetText,
      .help = "save the sound as FLAC, or to standard output (-)",
      .modes = kOfflineMode,
      .makes_offline = true,
      .output = true,
      .format = OutputFormat::kFlac,
      .stream = true,
      .text = &Options::flac_path},
     kOfflineSection},
    {{.name = "--record",
      .value_name = "FILE.mkv|FILE.mp4",
      .what = "a file name",
      .parse = SetText,
      .help = "render the whole run to a video with its sound",
      .modes = kOfflineMode,
      .makes_offline = true,
      .output = true,
      .format = OutputFormat::kVideo,
      .text = &Options::record_path},
     kOfflineSection},
    {{.name = "--quality",
      .value_name = "lossless|high",
      .what = "lossless or high",
      .parse = SetQuality,
      .help = "video quality of --record",
      .modes = kOfflineMode,
      .default_text = "lossless for .mkv, high for .mp4, which then plays everywhere",
      .needs = "--record"},
     kOfflineSection},
    {{.name = "--size",
      .value_name = "WxH",
      .parse = SetSize,
      .help = "picture size of screenshots, frames, video and the window's F12",
      .default_text = "1600x1200, 5x6 pixels per VGA pixel"},
     kOfflineSection},
    {{.name = "--native",
      .kind = OptionKind::kFlag,
      .parse = SetNative,
      .help = "pictures at the VGA's own resolution",
      .excludes = "--size",
      .excludes_why = "both set the picture's size"},
     kOfflineSection},
    {{.name = "--png-rgb",
      .kind = OptionKind::kFlag,
      .parse = SetPngRgb,
      .help = "write screenshots, frames and the window's F12 pictures as 24-bit RGB PNGs, for "
              "tools that read no palette PNG (by default palette PNGs: the same pixels, about "
              "half the bytes)"},
     kOfflineSection},
    {{.name = "--timeline",
      .kind = OptionKind::kOptional,
      .value_name = "FILE",
      .what = "a file name",
      .parse = SetTimeline,
      .help = "the virtual time at which each scene starts, on standard error or to FILE",
      .modes = kOfflineMode,
      .makes_offline = true,
      .output = true,
      .stream = true,
      .text = &Options::timeline_path},
     kOfflineSection},
    {{.name = "--frame-hashes",
      .value_name = "FILE",
      .what = "a file name",
      .parse = SetText,
      .help = "write a hash of every frame and of the sound, to compare runs bit for bit",
      .modes = kOfflineMode,
      .makes_offline = true,
      .output = true,
      .stream = true,
      .text = &Options::hashes_path},
     kOfflineSection},
    {{.name = "--quiet",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "no progress line, and the intro's own closing text not shown",
      .modes = kOfflineMode,
      .flag = &Options::quiet},
     kOfflineSection},
    // The machine.
    {{.name = "--fps",
      .value_name = "N",
      .what = "a frame rate",
      .parse = SetNumber,
      .help = "frame budget of the scenes that render as fast as the processor allows; "
              "lower values behave like a slower PC",
      .default_text = "one refresh, 70.086",
      .min = 1,
      .max = 10000,
      .number = &Options::fps},
     kMachineSection},
    {{.name = "--gus-port",
      .value_name = "HEX",
      .parse = SetPort,
      .help = "base port of the emulated sound card",
      .default_text = "220"},
     kMachineSection},
    {{.name = "--no-fpu",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "emulate a PC without a numeric coprocessor",
      .flag = &Options::no_fpu},
     kMachineSection},
    {{.name = "--time-of-day",
      .value_name = "HH:MM:SS",
      .parse = SetTimeOfDay,
      .help = "BIOS clock at power-on",
      .default_text = "12:00:00"},
     kMachineSection},
    // The program.
    {{.name = "--help",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "show this help",
      .flag = &Options::help,
      .alias = "-h"},
     kGeneralSection},
    {{.name = "--version",
      .kind = OptionKind::kFlag,
      .parse = SetFlag,
      .help = "show the version",
      .flag = &Options::version},
     kGeneralSection},
    // For testing.
    {{.name = "--stop-at",
      .value_name = "SECONDS",
      .what = "a number of seconds",
      .parse = SetNumber,
      .help = "ask for a stop at this virtual time as Ctrl+C does, and say on standard error "
              "when it was asked",
      .modes = kOfflineMode,
      .min = 0,
      .max = kLongestSeconds,
      .maybe_number = &Options::stop_at},
     kTestSection},
    {{.name = "--present-log",
      .value_name = "FILE",
      .what = "a file name",
      .parse = SetText,
      .help = "one line per new frame the window presents (a new picture, a seek's first "
              "frame, a frame step's): the host's monotonic clock in ns, "
              "the frame's virtual time and retrace number, where it was drawn (x y w h) and "
              "its size (w h); then \"# frame SECONDS HASH\", its line of --frame-hashes",
      .modes = kWindowMode,
      .text = &Options::present_log},
     kTestSection},
};

const std::vector<Row>& Rows() {
  static const std::vector<Row> rows(std::begin(kRows), std::end(kRows));
  return rows;
}

std::string SectionLines(Section section) {
  std::vector<Row> rows;
  for (const IntroRow& r : kRows) {
    if (r.section == section) rows.push_back(r);
  }
  return HelpLines(std::span<const Row>(rows), [](const Row&) { return true; });
}

std::string MakeUsage() {
  return "Usage: sideways-intro [OPTION]...\n"
         "Plays Sideways' 32 KB intro: VGA effects and four-channel music on an emulated\n"
         "PC with a VGA card and a GF1 sound card.\n"
         "\n"
         "With no option the intro plays in a window with sound; closing the window or\n"
         "Ctrl+C ends it.\n"
         "\n"
         "Window:\n" +
         SectionLines(kWindowSection) +
         "\n"
         "Keys in the window:\n"
         "  Space, P                pause and resume\n"
         "  . (period), , (comma)   one frame forward, back (pauses first); paused, the\n"
         "                          sound stays silent\n"
         "  Left, Right             5 seconds back, forward\n"
         "  Shift+Left, Shift+Right\n"
         "                          1 second back, forward\n"
         "  Page Up, Page Down      the previous, the next scene\n"
         "  Home                    back to the start\n"
         "  F12                     screenshot (the size of --size, 1600x1200 by default)\n"
         "  +, -                    volume up, down\n"
         "  M                       mute\n"
         "  Tab                     an overlay: time, scene, frames, sound queue\n"
         "  I                       the inspector, for the frame shown: the pattern's rows\n"
         "                          and the channels, the card's voices, the palette, the\n"
         "                          video mode, the display start, the timer, the scene\n"
         "  S                       the next scaling: sharp, integer, nearest, crt\n"
         "  Alt+Enter, F11          fullscreen (a double-click too)\n"
         "  ?, F1                   the keys, on the picture (again, or Esc: away)\n"
         "  Esc, Q                  quit (as closing the window)\n"
         "A short message on the picture shows what a key did; the mouse pointer hides\n"
         "after 2 seconds without moving. With --keep-open, after the end a key closes\n"
         "the window (the seek keys play on from where they lead). The window's size,\n"
         "place, volume and mute are kept for the next run (--no-remember: not).\n"
         "\n"
         "Where to start (in the window and offline):\n" +
         SectionLines(kStartSection) +
         "\n"
         "Offline (no window, no sound device; deterministic and as fast as possible;\n"
         "any of these outputs makes the run offline, and all of them go together):\n" +
         SectionLines(kOfflineSection) +
         "\n"
         "Machine:\n" +
         SectionLines(kMachineSection) + "\n" + SectionLines(kGeneralSection) +
         "\n"
         "For testing:\n" +
         SectionLines(kTestSection) +
         "\n"
         "Options with a value also take the form --option=VALUE; a value is never\n"
         "empty, and numbers are plain decimals (the port excepted). A file is written\n"
         "under a temporary name and appears whole at the end; a pipe or a device is\n"
         "written in place.\n"
         "\n"
         "Environment: ULTRASND selects the card's port as the intro reads it\n"
         "(\"240,...\" for 240h); the emulated card answers at --gus-port.\n"
         "Exit status: the intro's own (0 after a complete run, 255 without a\n"
         "coprocessor), 1 when an output cannot be written, 2 for a command-line\n"
         "error, 128+N after signal N (130 for Ctrl+C, 129 for a hang-up, 143 for\n"
         "SIGTERM).\n";
}

}  // namespace

const std::string& Usage() {
  static const std::string usage = MakeUsage();
  return usage;
}

std::span<const OptionRow<Options>> OptionTable() { return Rows(); }

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options o;
  std::vector<std::string> positional;
  error = ParseWithTable(OptionTable(), argc, argv, o, o.given, positional);
  if (error.empty() && !positional.empty()) {
    error = "unexpected word " + QuoteWord(positional.front()) +
            ": sideways-intro takes only options (try --help)";
  }
  if (!error.empty()) return std::nullopt;
  if (o.help || o.version) return o;
  if (error = CheckCombination(o); !error.empty()) return std::nullopt;
  return o;
}

bool Options::Offline() const {
  for (const Row* r : given.rows) {
    if (r->makes_offline) return true;
  }
  return false;
}

std::vector<OutputName> OutputNames(const Options& o) { return RowOutputs(o.given, o); }

std::string CheckCombination(const Options& o) {
  if (std::string problem = CheckRowCombinations(o.given); !problem.empty()) return problem;
  if (o.picture.rgb && o.Offline() && o.screenshots.empty() && o.frames_dir.empty()) {
    return "--png-rgb is for the PNGs of --screenshot and --frames";
  }
  for (const auto& shots : {&o.screenshots, &o.captures}) {
    for (const Screenshot& shot : *shots) {
      if (o.seek_seconds && shot.seconds < *o.seek_seconds) {
        char buf[96];
        std::snprintf(buf, sizeof buf,
                      "%s %g:", shots == &o.screenshots ? "--screenshot" : "--capture",
                      shot.seconds);
        char seek[48];
        std::snprintf(seek, sizeof seek, " lies before the start (--seek %g)", *o.seek_seconds);
        return buf + ShowName(shot.path) + seek;
      }
    }
  }
  // What only the other mode does is refused, by name.
  const Row* why = nullptr;
  for (const Row* r : o.given.rows) {
    if (r->makes_offline && !why) why = r;
  }
  for (const Row* r : o.given.rows) {
    if (why && !(r->modes & kOfflineMode)) {
      std::string hint = r->name == "--capture" ? " (offline, --screenshot saves a picture)" : "";
      return std::string(r->name) + " is for the window, and " + std::string(why->name) +
             " makes this run offline" + hint;
    }
    if (!why && !(r->modes & kWindowMode)) {
      return std::string(r->name) + " is for an offline run (with --headless or an output)";
    }
  }
  return {};
}

}  // namespace app
