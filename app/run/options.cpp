#include "app/run/options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace app {

const char kVersion[] = "sideways-intro 1.0.0 (Sideways' 32 KB intro, rebuilt on an emulated PC)\n";

const char kUsage[] =
    "Usage: sideways-intro [OPTION]...\n"
    "Plays Sideways' 32 KB intro: VGA effects and four-channel music on an emulated\n"
    "PC with a VGA card and a GF1 sound card.\n"
    "\n"
    "With no option the intro plays in a window with sound; closing the window or\n"
    "Ctrl+C ends it.\n"
    "\n"
    "Window:\n"
    "  --fullscreen            start in fullscreen (Alt+Enter or F11 toggles)\n"
    "  --window WxH            initial window size in pixels\n"
    "  --mute                  no sound\n"
    "  --scale MODE            how the picture fills the window: sharp (default:\n"
    "                          whole-pixel scaling, then smoothed to the size),\n"
    "                          integer (whole factors only, black borders) or\n"
    "                          nearest (plain pixel repetition)\n"
    "  --volume N              the window's volume, 0 to 100 (default 100: the\n"
    "                          card's own level, which offline files always keep)\n"
    "  --stats                 print presentation, sound and CPU figures at the end\n"
    "  --capture SECONDS:FILE.png\n"
    "                          save what the window shows at this virtual time\n"
    "  --capture-dir DIR       where the F12 key writes its screenshots (default:\n"
    "                          the current folder)\n"
    "\n"
    "Keys in the window:\n"
    "  Space, P                pause and resume\n"
    "  Left, Right             5 seconds back, forward\n"
    "  Page Up, Page Down      the previous, the next scene\n"
    "  Home                    back to the start\n"
    "  F12                     screenshot (the size of --size, 1600x1200 by default)\n"
    "  +, -                    volume up, down\n"
    "  M                       mute\n"
    "  Tab                     an overlay: time, scene, frames, sound queue\n"
    "  Alt+Enter, F11          fullscreen\n"
    "  Esc, Q                  quit (as closing the window)\n"
    "\n"
    "Where to start (in the window and offline):\n"
    "  --seek SECONDS          fast-forward to this virtual time (0 to 36000), then\n"
    "                          play; offline, every output starts there\n"
    "  --start-at SCENE        fast-forward to a scene: title, credits, face, terrain,\n"
    "                          flight, greetings, rotozoomer, plasma, cube, end\n"
    "\n"
    "Offline (no window, no sound device; deterministic and as fast as possible;\n"
    "any of these outputs makes the run offline, and all of them go together):\n"
    "  --headless              run the whole intro offline\n"
    "  --screenshot SECONDS:FILE.png\n"
    "                          save the picture at this virtual time (repeatable)\n"
    "  --frames DIR            save every displayed frame as DIR/frame_NNNNNN.png\n"
    "                          (a new or an empty folder)\n"
    "  --wav FILE, --flac FILE save the sound (48 kHz stereo); - writes it to\n"
    "                          standard output, e.g. --wav - | aplay\n"
    "  --record FILE.mkv|FILE.mp4\n"
    "                          render the whole run to a video with its sound\n"
    "  --quality lossless|high video quality of --record (default: lossless for .mkv,\n"
    "                          high for .mp4, which then plays everywhere)\n"
    "  --size WxH              picture size of screenshots, frames and video\n"
    "                          (default 1600x1200: 5x6 pixels per VGA pixel)\n"
    "  --native                pictures at the VGA's own resolution\n"
    "  --png-rgb               write screenshots and frames (and F12's) as 24-bit\n"
    "                          RGB PNGs, for tools that read no palette PNG (the\n"
    "                          default: palette PNGs, the same pixels, half the size)\n"
    "  --timeline [FILE]       the virtual time at which each scene starts, on\n"
    "                          standard error or to FILE\n"
    "  --frame-hashes FILE     write a hash of every frame and of the sound, to\n"
    "                          compare runs bit for bit\n"
    "\n"
    "Machine:\n"
    "  --fps N                 frame budget of the scenes that render as fast as the\n"
    "                          processor allows (default: one refresh, 70.086);\n"
    "                          lower values behave like a slower PC\n"
    "  --gus-port HEX          base port of the emulated sound card (default 220)\n"
    "  --no-fpu                emulate a PC without a numeric coprocessor\n"
    "  --time-of-day HH:MM:SS  BIOS clock at power-on (default 12:00:00)\n"
    "\n"
    "  --help                  show this help\n"
    "  --version               show the version\n"
    "\n"
    "Options with a value also take the form --option=VALUE. A file is written\n"
    "under a temporary name and appears whole at the end; a pipe or a device is\n"
    "written in place.\n"
    "\n"
    "Environment: ULTRASND selects the card's port as the intro reads it\n"
    "(\"240,...\" for 240h); the emulated card answers at --gus-port.\n"
    "Exit status: the intro's own (0 after a complete run, 255 without a\n"
    "coprocessor), 1 when an output cannot be written, 2 for a command-line\n"
    "error, 128+N after signal N (130 for Ctrl+C, 129 for a hang-up, 143 for\n"
    "SIGTERM).\n";

namespace {

bool ParseDouble(std::string_view s, double& out) {
  std::string str(s);
  char* end = nullptr;
  errno = 0;
  out = std::strtod(str.c_str(), &end);
  return !str.empty() && end == str.c_str() + str.size() && errno == 0 && std::isfinite(out);
}

bool ParseSize(std::string_view s, int& w, int& h) {
  auto x = s.find('x');
  if (x == std::string_view::npos) return false;
  double dw, dh;
  if (!ParseDouble(s.substr(0, x), dw) || !ParseDouble(s.substr(x + 1), dh)) return false;
  if (dw != std::floor(dw) || dh != std::floor(dh) || dw < 16 || dh < 12 || dw > 16384 ||
      dh > 16384) {
    return false;
  }
  w = int(dw);
  h = int(dh);
  return true;
}

bool ParseTimeOfDay(std::string_view s, double& out) {
  int h = 0, m = 0;
  double sec = 0;
  if (s.size() < 8 || s[2] != ':' || s[5] != ':') return false;
  double dh, dm;
  if (!ParseDouble(s.substr(0, 2), dh) || !ParseDouble(s.substr(3, 2), dm) ||
      !ParseDouble(s.substr(6), sec)) {
    return false;
  }
  h = int(dh);
  m = int(dm);
  if (h < 0 || h > 23 || m < 0 || m > 59 || sec < 0 || sec >= 60) return false;
  out = h * 3600.0 + m * 60.0 + sec;
  return true;
}

}  // namespace

namespace {

// Options that take a value; all but the repeatable ones at most once.
constexpr std::string_view kValueOptions[] = {
    "--screenshot",  "--capture",     "--frames",   "--frame-hashes", "--wav",
    "--flac",        "--record",      "--quality",  "--size",         "--window",
    "--seek",        "--stop-at",     "--start-at", "--scale",        "--volume",
    "--capture-dir", "--present-log", "--fps",      "--gus-port",     "--time-of-day"};
constexpr std::string_view kRepeatable[] = {"--screenshot", "--capture"};
constexpr std::string_view kFlags[] = {"--help",   "-h",           "--version", "--headless",
                                       "--native", "--fullscreen", "--png-rgb", "--mute",
                                       "--stats",  "--no-fpu"};

template <std::size_t N>
bool OneOf(std::string_view s, const std::string_view (&list)[N]) {
  return std::find(std::begin(list), std::end(list), s) != std::end(list);
}

constexpr double kLongestSeconds = 36000;  // ten hours of virtual time

}  // namespace

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options o;
  std::vector<std::string_view> given;  // single-value options seen so far
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    // --option=value is --option value.
    std::optional<std::string_view> inline_value;
    if (a.starts_with("--")) {
      if (auto eq = a.find('='); eq != std::string_view::npos) {
        inline_value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
    }
    auto value = [&](std::string_view& v) {
      if (inline_value) {
        v = *inline_value;
        return true;
      }
      if (i + 1 >= argc) {
        error = std::string("option ") + std::string(a) + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    if (inline_value && OneOf(a, kFlags)) {
      error = std::string(a) + " takes no value";
      return std::nullopt;
    }
    if (OneOf(a, kValueOptions) && !OneOf(a, kRepeatable)) {
      if (std::find(given.begin(), given.end(), a) != given.end()) {
        error = std::string(a) + " is given twice; it takes one value";
        return std::nullopt;
      }
      given.push_back(a);
    }
    std::string_view v;
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--headless") {
      o.headless = true;
    } else if (a == "--native") {
      o.native = true;
    } else if (a == "--timeline") {
      // An optional FILE: the next word unless it is an option.
      if (o.timeline) {
        error = "--timeline is given twice";
        return std::nullopt;
      }
      o.timeline = true;
      if (inline_value) {
        o.timeline_path = *inline_value;
      } else if (i + 1 < argc && (argv[i + 1][0] != '-' || std::string_view(argv[i + 1]) == "-")) {
        o.timeline_path = argv[++i];
      }
      if (inline_value && o.timeline_path.empty()) {
        error = "--timeline= wants a file name";
        return std::nullopt;
      }
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--mute") {
      o.mute = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--no-fpu") {
      o.no_fpu = true;
    } else if (a == "--png-rgb") {
      o.png_rgb = true;
    } else if (a == "--screenshot" || a == "--capture") {
      if (!value(v)) return std::nullopt;
      auto colon = v.find(':');
      Screenshot s;
      if (colon == std::string_view::npos || !ParseDouble(v.substr(0, colon), s.seconds) ||
          colon + 1 == v.size()) {
        error =
            std::string(a) + " wants SECONDS:FILE.png, e.g. " + std::string(a) + " 3.5:title.png";
        return std::nullopt;
      }
      if (s.seconds < 0 || s.seconds > kLongestSeconds) {
        error = std::string(a) + " wants a time from 0 to 36000 seconds, not " +
                std::string(v.substr(0, colon));
        return std::nullopt;
      }
      s.path = std::string(v.substr(colon + 1));
      (a == "--capture" ? o.captures : o.screenshots).push_back(s);
    } else if (a == "--frames") {
      if (!value(v)) return std::nullopt;
      o.frames_dir = v;
    } else if (a == "--frame-hashes") {
      if (!value(v)) return std::nullopt;
      o.hashes_path = v;
    } else if (a == "--wav") {
      if (!value(v)) return std::nullopt;
      o.wav_path = v;
    } else if (a == "--flac") {
      if (!value(v)) return std::nullopt;
      o.flac_path = v;
    } else if (a == "--record") {
      if (!value(v)) return std::nullopt;
      o.record_path = v;
    } else if (a == "--quality") {
      if (!value(v)) return std::nullopt;
      if (v != "lossless" && v != "high") {
        error = "--quality wants lossless or high";
        return std::nullopt;
      }
      o.quality = v;
      o.quality_given = true;
    } else if (a == "--size" || a == "--window") {
      if (!value(v)) return std::nullopt;
      bool size = a == "--size";
      if (!ParseSize(v, size ? o.width : o.window_width, size ? o.height : o.window_height)) {
        error = std::string(a) + " wants WIDTHxHEIGHT in pixels from 16x12 to 16384x16384, e.g. " +
                std::string(a) + (size ? " 1600x1200" : " 1280x960");
        return std::nullopt;
      }
    } else if (a == "--seek" || a == "--stop-at") {
      if (!value(v)) return std::nullopt;
      double s;
      if (!ParseDouble(v, s) || s < 0 || s > kLongestSeconds) {
        error = std::string(a) + " wants a number of seconds from 0 to 36000, not '" +
                std::string(v) + "'";
        return std::nullopt;
      }
      (a == "--seek" ? o.seek_seconds : o.stop_at) = s;
    } else if (a == "--start-at") {
      if (!value(v)) return std::nullopt;
      bool known = false;
      for (std::string_view s : kSceneNames) known = known || v == s;
      if (!known) {
        error = "--start-at wants one of:";
        for (std::string_view s : kSceneNames) error += " " + std::string(s);
        return std::nullopt;
      }
      o.start_at = v;
    } else if (a == "--scale") {
      if (!value(v)) return std::nullopt;
      auto mode = ParseScaleMode(v);
      if (!mode) {
        error = "--scale wants sharp, integer or nearest";
        return std::nullopt;
      }
      o.scale = *mode;
      o.window_options.push_back("--scale");
    } else if (a == "--volume") {
      if (!value(v)) return std::nullopt;
      double vol;
      if (!ParseDouble(v, vol) || vol != std::floor(vol) || vol < 0 || vol > 100) {
        error = "--volume wants a whole number from 0 to 100";
        return std::nullopt;
      }
      o.volume = int(vol);
      o.window_options.push_back("--volume");
    } else if (a == "--capture-dir") {
      if (!value(v)) return std::nullopt;
      o.capture_dir = v;
    } else if (a == "--present-log") {
      if (!value(v)) return std::nullopt;
      o.present_log = v;
    } else if (a == "--fps") {
      if (!value(v)) return std::nullopt;
      if (!ParseDouble(v, o.fps) || o.fps < 1 || o.fps > 10000) {
        error = "--fps wants a frame rate from 1 to 10000";
        return std::nullopt;
      }
    } else if (a == "--gus-port") {
      if (!value(v)) return std::nullopt;
      std::string s(v);
      char* end = nullptr;
      long p = std::strtol(s.c_str(), &end, 16);
      if (s.empty() || *end != '\0' || p < 0x200 || p > 0x2F0 || (p & 0xF) != 0) {
        error = "--gus-port wants a hexadecimal port from 200 to 2F0 in steps of 10";
        return std::nullopt;
      }
      o.gus_port = std::uint16_t(p);
    } else if (a == "--time-of-day") {
      if (!value(v)) return std::nullopt;
      double t;
      if (!ParseTimeOfDay(v, t)) {
        error = "--time-of-day wants HH:MM:SS from 00:00:00 to 23:59:59, e.g. 23:59:50";
        return std::nullopt;
      }
      o.time_of_day = t;
    } else {
      error = "unknown option " + std::string(a) + " (try --help)";
      return std::nullopt;
    }
  }
  if (o.help || o.version) return o;
  if (error = CheckCombination(o); !error.empty()) return std::nullopt;
  return o;
}

bool Options::Offline() const {
  return headless || !record_path.empty() || !screenshots.empty() || !frames_dir.empty() ||
         !wav_path.empty() || !flac_path.empty() || !hashes_path.empty() || timeline;
}

std::string CheckCombination(const Options& o) {
  if (o.native && o.width) return "--native and --size both set the picture's size; give one";
  if (o.seek_seconds && !o.start_at.empty()) {
    return "--seek and --start-at both say where to start; give one";
  }
  if (o.quality_given && o.record_path.empty()) return "--quality is for --record";
  if (o.png_rgb && o.Offline() && o.screenshots.empty() && o.frames_dir.empty()) {
    return "--png-rgb is for the PNGs of --screenshot and --frames";
  }
  for (const auto& shots : {&o.screenshots, &o.captures}) {
    for (const Screenshot& shot : *shots) {
      if (o.seek_seconds && shot.seconds < *o.seek_seconds) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "%s %g:%s lies before the start (--seek %g)",
                      shots == &o.screenshots ? "--screenshot" : "--capture", shot.seconds,
                      shot.path.c_str(), *o.seek_seconds);
        return buf;
      }
    }
  }
  if (!o.Offline()) return {};
  // An offline run: what only the window does is refused, by name.
  const char* why = o.headless               ? "--headless"
                    : !o.record_path.empty() ? "--record"
                    : !o.wav_path.empty()    ? "--wav"
                    : !o.flac_path.empty()   ? "--flac"
                    : !o.screenshots.empty() ? "--screenshot"
                    : !o.frames_dir.empty()  ? "--frames"
                    : !o.hashes_path.empty() ? "--frame-hashes"
                                             : "--timeline";
  std::string window;
  if (o.fullscreen) window = "--fullscreen";
  if (o.window_width) window = "--window";
  if (o.mute) window = "--mute";
  if (o.stats) window = "--stats";
  if (!o.captures.empty()) window = "--capture";
  if (!o.capture_dir.empty()) window = "--capture-dir";
  if (!o.present_log.empty()) window = "--present-log";
  if (!o.window_options.empty()) window = o.window_options.front();
  if (window.empty()) return {};
  std::string hint = window == "--capture" ? " (offline, --screenshot saves a picture)" : "";
  return window + " is for the window, and " + why + " makes this run offline" + hint;
}

}  // namespace app
