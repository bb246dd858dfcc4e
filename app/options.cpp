#include "app/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace app {

const char kVersion[] = "intro 1.0.0 (Sideways' 32 KB intro, rebuilt on an emulated PC)\n";

const char kUsage[] =
    "Usage: intro [OPTION]...\n"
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
    "                          card's own level); files written offline keep it\n"
    "  --stats                 print presentation, sound and CPU figures at the end\n"
    "  --seek SECONDS          fast-forward to this virtual time, then play\n"
    "  --start-at SCENE        fast-forward to a scene: title, credits, face, terrain,\n"
    "                          flight, greetings, rotozoomer, plasma, cube, end\n"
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
    "Offline (no window, no sound device; deterministic and as fast as possible):\n"
    "  --headless              run the whole intro offline\n"
    "  --screenshot SECONDS:FILE.png\n"
    "                          save the picture at this virtual time (repeatable)\n"
    "  --frames DIR            save every displayed frame as DIR/frame_NNNNNN.png\n"
    "  --wav FILE, --flac FILE save the sound (48 kHz stereo)\n"
    "  --record FILE.mkv|FILE.mp4\n"
    "                          render the whole run to a video with its sound\n"
    "  --quality lossless|high video quality of --record (default: lossless for .mkv,\n"
    "                          high for .mp4, which then plays everywhere)\n"
    "  --size WxH              picture size of screenshots, frames and video\n"
    "                          (default 1600x1200: 5x6 pixels per VGA pixel)\n"
    "  --native                pictures at the VGA's own resolution\n"
    "  --timeline              print the virtual time at which each scene starts\n"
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
    "Environment: ULTRASND selects the card's port as the intro reads it\n"
    "(\"240,...\" for 240h); the emulated card answers at --gus-port.\n"
    "Exit status: the intro's own (0 after a complete run, 255 without a\n"
    "coprocessor), 130 after Ctrl+C, 2 for a command-line error.\n";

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

const char* const kSceneNames[10] = {"title",     "credits",    "face",   "terrain", "flight",
                                     "greetings", "rotozoomer", "plasma", "cube",    "end"};

std::optional<Options> ParseOptions(int argc, char** argv, std::string& error) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    auto value = [&](std::string_view& v) {
      if (i + 1 >= argc) {
        error = std::string("option ") + std::string(a) + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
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
      o.timeline = true;
    } else if (a == "--fullscreen") {
      o.fullscreen = true;
    } else if (a == "--mute") {
      o.mute = true;
    } else if (a == "--stats") {
      o.stats = true;
    } else if (a == "--no-fpu") {
      o.no_fpu = true;
    } else if (a == "--screenshot" || a == "--capture") {
      if (!value(v)) return std::nullopt;
      auto colon = v.find(':');
      Screenshot s;
      if (colon == std::string_view::npos || !ParseDouble(v.substr(0, colon), s.seconds) ||
          s.seconds < 0 || colon + 1 == v.size()) {
        error =
            std::string(a) + " wants SECONDS:FILE.png, e.g. " + std::string(a) + " 3.5:title.png";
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
    } else if (a == "--size") {
      if (!value(v)) return std::nullopt;
      if (!ParseSize(v, o.width, o.height)) {
        error = "--size wants WIDTHxHEIGHT in pixels, e.g. --size 1600x1200";
        return std::nullopt;
      }
    } else if (a == "--window") {
      if (!value(v)) return std::nullopt;
      if (!ParseSize(v, o.window_width, o.window_height)) {
        error = "--window wants WIDTHxHEIGHT in pixels, e.g. --window 1280x960";
        return std::nullopt;
      }
    } else if (a == "--seek" || a == "--stop-at") {
      if (!value(v)) return std::nullopt;
      double s;
      if (!ParseDouble(v, s) || s < 0 || s > 36000) {
        error = std::string(a) + " wants a number of seconds from 0 on";
        return std::nullopt;
      }
      (a == "--seek" ? o.seek_seconds : o.stop_at) = s;
    } else if (a == "--start-at") {
      if (!value(v)) return std::nullopt;
      bool known = false;
      for (const char* s : kSceneNames) known = known || v == s;
      if (!known) {
        error =
            "--start-at wants one of: title credits face terrain flight greetings "
            "rotozoomer plasma cube end";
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
    } else if (a == "--volume") {
      if (!value(v)) return std::nullopt;
      double vol;
      if (!ParseDouble(v, vol) || vol != std::floor(vol) || vol < 0 || vol > 100) {
        error = "--volume wants a whole number from 0 to 100";
        return std::nullopt;
      }
      o.volume = int(vol);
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
        error = "--time-of-day wants HH:MM:SS, e.g. --time-of-day 23:59:50";
        return std::nullopt;
      }
      o.time_of_day = t;
    } else {
      error = "unknown option " + std::string(a) + " (try --help)";
      return std::nullopt;
    }
  }
  return o;
}

}  // namespace app
