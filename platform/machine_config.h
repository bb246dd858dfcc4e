// What a machine is made with (its configuration) and how its run reports
// to its host: the pacing hook, the scene announcements, a stop and a fatal
// error. Shared by the host's view of the machine (machine.h) and the
// devices' (board.h).
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"

namespace platform {

// The host asked the run to end (a closed window, Ctrl+C). Thrown by a
// platform call outside an interrupt handler; the intro restores what it
// changed and the host exits with `exit_code`.
struct StopRequest {
  int exit_code = 0;
};

// An unrecoverable condition of the emulated program (out of heap memory, a
// jump through a vector that holds no routine).
class FatalError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Real-time pacing: the machine calls Pace(now) at its idle points and at
// every interrupt; a real-time host sleeps there until its own clock has
// reached virtual time `now` and may request a stop.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual void Pace(Clocks now) = 0;
};

struct MachineConfig {
  bool coprocessor = true;         // false: a machine without a numeric coprocessor
  double frame_rate_hz = 0;        // EndFrame budget; 0: one display refresh
  bool sound_card = true;          // a GF1 on the bus
  std::uint16_t gus_port = 0x220;  // its base port
  // Free conventional memory for DOS allocations, in paragraphs; 0 for all
  // that lies above the program and its heap.
  std::uint32_t dos_paragraphs = 0;
  double time_of_day_seconds = 12 * 3600.0;  // BIOS clock at power-on
  // The program's environment (NAME, value), in order.
  std::vector<std::pair<std::string, std::string>> environment;
  // Where console output goes besides the text screen; null: discarded.
  std::function<void(std::string_view)> console;
};

// Whether machines made with `a` and `b` run the program alike: every
// setting but where the console output goes.
inline bool SameMachine(const MachineConfig& a, const MachineConfig& b) {
  return a.coprocessor == b.coprocessor && a.frame_rate_hz == b.frame_rate_hz &&
         a.sound_card == b.sound_card && a.gus_port == b.gus_port &&
         a.dos_paragraphs == b.dos_paragraphs && a.time_of_day_seconds == b.time_of_day_seconds &&
         a.environment == b.environment;
}

// The intro announces a scene (its name) at a virtual time.
using SceneSink = std::function<void(std::string_view, Clocks)>;
// The intro says that a run could go on from this moment (a resume point
// inside a scene, pc.h), at a virtual time.
using ResumePointSink = std::function<void(Clocks)>;

}  // namespace platform
