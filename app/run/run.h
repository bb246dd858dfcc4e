// What every host of the intro needs around one run: the machine's
// configuration from the options, the run itself with Ctrl+C and fatal
// errors handled, the outputs' names, the offline picture and the frame
// hashes.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/io/output.h"
#include "app/run/options.h"
#include "platform/machine.h"

namespace app {

platform::MachineConfig MachineConfigFor(const Options& options);

// A picture of `frame` as the offline outputs and the window's screenshot
// key write it: --native, or --size (1600x1200 by default).
Image OfflinePicture(const Options& options, const platform::Frame& frame);

// The text of --frame-hashes: one line per frame ("N SECONDS HASH"), then
// "audio HASH"; FNV-1a (64 bits) of each frame's pixels as 0x00RRGGBB words
// and of the whole sound.
class FrameHashes {
 public:
  void AddSound(std::span<const std::int16_t> samples) {
    audio_ = Fnv(audio_, samples.data(), samples.size_bytes());
  }
  std::string FrameLine(const platform::Frame& frame, double seconds);
  std::string AudioLine() const;
  std::uint64_t frames() const { return frames_; }

 private:
  static constexpr std::uint64_t kFnvBasis = 0xcbf29ce484222325ull;
  static std::uint64_t Fnv(std::uint64_t h, const void* data, std::size_t n) {
    auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
  }
  std::uint64_t audio_ = kFnvBasis;
  std::uint64_t frames_ = 0;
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
// from it (or from a host during the run) leaves RunIntro as it came.
IntroResult RunIntro(platform::Machine& machine, double tail_seconds = 0,
                     const std::function<void()>& at_end = {});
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
