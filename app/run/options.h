// Command-line options of the intro's hosts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/io/output.h"
#include "app/io/picture.h"
#include "app/run/option_table.h"
#include "driver/scenes.h"

namespace app {

struct Screenshot {
  double seconds = 0;  // virtual time
  std::string path;
};

struct Options {
  // What to run.
  bool headless = false;
  bool help = false;
  bool version = false;
  // Offline outputs.
  std::vector<Screenshot> screenshots;
  std::string frames_dir;
  std::string wav_path, flac_path;
  std::string record_path;  // .mkv or .mp4
  std::string quality;      // lossless | high; empty: by the container
  PictureSize picture;      // --size, --native
  bool quiet = false;       // no progress line, no closing text
  bool timeline = false;
  std::string timeline_path;  // empty: standard error; "-": standard output
  std::string hashes_path;    // one hash per frame and one of the sound
  // Window.
  bool fullscreen = false;
  bool keep_open = false;  // window: stay on the closing screen until a key
  bool loop = false;       // window: start again from power-on at the end
  int window_width = 0, window_height = 0;
  bool mute = false;
  bool stats = false;
  std::optional<double> seek_seconds;
  std::string start_at;              // a scene name
  std::vector<Screenshot> captures;  // window: pictures read back from the window
  ScaleMode scale = ScaleMode::kSharp;
  int volume = 100;           // the window's sound, 0..100
  bool volume_given = false;  // --volume was given: it wins over the volume remembered
  bool no_remember = false;   // the window neither reads nor writes what it remembers
  std::string capture_dir;    // where F12 writes; empty: the current folder
  // For testing: one line per present of a new frame in the window (a new picture, a seek's first,
  // a step's): the host's monotonic clock in ns, the frame's virtual time and retrace number, where
  // it was drawn (x y w h) and its size (w h); then "# frame SECONDS HASH", the frame's line of
  // --frame-hashes.
  std::string present_log;
  // Machine.
  double fps = 0;  // 0: one refresh
  bool no_fpu = false;
  std::uint16_t gus_port = 0x220;
  std::optional<double> time_of_day;  // seconds after midnight
  // For testing: the run asks for a stop at this virtual time, as Ctrl+C
  // does.
  std::optional<double> stop_at;

  // The options as given, in order.
  GivenOptions<Options> given;

  // A run with no window: --headless, --record or an offline output.
  bool Offline() const;
};

// The intro's options, one row each, in --help's order.
std::span<const OptionRow<Options>> OptionTable();

// Every output the options name, for CheckOutputs.
std::vector<OutputName> OutputNames(const Options& options);

// Parses argv; on a malformed command line returns nothing and sets `error`
// to a one-line message. `--option=value` is `--option value`; an option
// with one value may be given once; options that cannot go together (or
// that mean nothing in the run's mode) are refused by CheckCombination.
std::optional<Options> ParseOptions(int argc, char** argv, std::string& error);
// The reason the options cannot go together, or an empty string.
std::string CheckCombination(const Options& options);

// The scenes of the sequence, in order, as the intro announces them.
using driver::kSceneNames;

// --help's text, its option lists from the table.
const std::string& Usage();
extern const char kVersion[];

}  // namespace app
