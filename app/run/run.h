// What every host of the intro needs around one run: the machine's
// configuration from the options, the run itself with Ctrl+C and fatal
// errors handled, the outputs' names, the offline picture and the frame
// hashes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/io/output.h"
#include "app/run/options.h"
#include "driver/intro.h"
#include "platform/machine.h"

namespace app {

platform::MachineConfig MachineConfigFor(const Options& options);

// A picture of `frame` as the offline outputs and the window's screenshot
// key write it: --native, or --size (1600x1200 by default).
Image OfflinePicture(const Options& options, const platform::Frame& frame);

// The text of --frame-hashes: a header line naming the hash, one line per
// frame ("N SECONDS HASH"), then "audio HASH". Each frame's hash is XXH3
// (64 bits) of the frame as the VGA gives it: its width and height as
// 32-bit words, its 256 DAC entries as 0x00RRGGBB words, then its colour
// indices row by row; the sound's of all its 16-bit samples, interleaved
// stereo (all words little-endian).
class FrameHashes {
 public:
  FrameHashes();
  ~FrameHashes();
  FrameHashes(const FrameHashes&) = delete;
  FrameHashes& operator=(const FrameHashes&) = delete;

  void AddSound(std::span<const std::int16_t> samples);
  // The frame's line (after the header line, for the first line written).
  std::string FrameLine(const platform::Frame& frame, double seconds);
  // The hash of a frame's line: its size, DAC and indices.
  static std::uint64_t Hash(const platform::Frame& frame);
  std::string AudioLine() const;
  std::uint64_t frames() const { return frames_; }
  // The header line that opens the text.
  static const char* Header();

 private:
  struct State;
  std::string Opening();
  std::unique_ptr<State> state_;
  std::uint64_t frames_ = 0;
  bool opened_ = false;
};

// The environment as the intro will read it: a ULTRASND that would put the
// sound card's ports over the machine's own timer, interrupt controller or
// VGA (only odd characters do: "2\x14x," gives port 40h) is refused, with
// the reason; empty when all is well. Any other value is the intro's to
// read, and a port where no card answers just plays silent.
std::string CheckEnvironment();

// Runs the intro on `machine` (already current) with Ctrl+C handled, then
// lets the machine run on for `tail_seconds` (the closing screen stays up).
// A fatal error of the emulated program is reported on standard error.
struct IntroResult {
  int exit_code = 0;
  bool complete = false;  // the intro ran to its end
  bool stopped = false;   // a stop was requested (Ctrl+C, a closed window), in the tail too
};
// `at_end` runs when the intro has returned, before the tail; an exception
// from it (or from a host during the run) leaves RunIntro as it came. With
// `resume_at`, the machine holds a state saved there and the intro goes on
// from it (driver::IntroMain).
IntroResult RunIntro(platform::Machine& machine, double tail_seconds = 0,
                     const std::function<void()>& at_end = {},
                     std::optional<driver::ResumeAt> resume_at = {});
// How long the window and the recording hold the closing screen after the
// intro ends (its last lines would otherwise never be seen).
constexpr double kClosingScreenSeconds = 3.0;

// The one progress line on standard error (a terminal): drawn over itself,
// cleared before any other text goes to the terminal (the intro's own text,
// a message), and ended with a new line when the run is over.
void ShowProgressLine(std::string_view line);
void ClearProgressLine();
void EndProgressLine();

// Installs a handler of every signal that would end the program
// (EndingSignals(): SIGINT, SIGTERM, SIGHUP, SIGQUIT, ...) that asks `machine` to stop
// with exit code 128 + the signal's number (130 for Ctrl+C). A second
// signal (after the first has had a second to take effect), or one while
// there is no machine, ends the process at once and removes the files still
// pending.
void HandleInterruptSignals(platform::Machine* machine);

}  // namespace app
