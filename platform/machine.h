// The emulated PC as a host sees it: one object holding the clock, the
// devices on the port bus, the memory and the firmware state.
//
// A host (the window, the recorder, a test) creates a Machine, configures
// it, sets its hooks, makes it current with a MachineScope, and runs the
// intro's entry point; the intro reaches the machine only through the free
// functions of pc.h. The devices and the firmware behind it are private to
// the platform layer (board.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/frame.h"
#include "platform/machine_config.h"
#include "platform/pc.h"
#include "platform/program_data.h"

namespace platform {

class Board;
struct BoardState;
class Gf1;
class Vga;

// A saved state of a run (Machine::Save): the devices and the firmware
// (every register, video and card memory, the DAC, the voices, the BIOS,
// DOS's and the heap's blocks), memory, the clock and the interrupts due,
// the interrupt flag, the program's code addresses, and the program's
// variables, at one moment between two of the program's platform calls. A
// machine made from it goes on exactly as the machine it was saved from
// went on from there. Not the host's hooks (frame sink, pacer, scene and
// resume-point sinks) nor a stop request. Never changed once made: states
// may be kept and shared between threads.
class MachineState {
 public:
  ~MachineState();
  MachineState(const MachineState&) = delete;
  MachineState& operator=(const MachineState&) = delete;

  Clocks time() const;
  // The configuration of the machine saved, without its console.
  const MachineConfig& config() const { return config_; }
  // The bytes it holds, the blocks it shares with other states included.
  std::size_t bytes() const;
  // The bytes of `states` together, each block they share counted once.
  static std::size_t Bytes(std::span<const MachineState* const> states);

 private:
  friend class Machine;
  MachineState();
  MachineConfig config_;
  ProgramImage program_data_;
  std::int64_t next_frame_ = 0;  // the frame events' position
  std::unique_ptr<const BoardState> board_;
};

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  // A machine that goes on from `state`, made with `config`, which must be
  // the state's but for its console (SameMachine; std::invalid_argument
  // otherwise). Its hooks are unset, as a new machine's.
  Machine(std::shared_ptr<const MachineState> state, MachineConfig config);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }

  // --- Saved states -------------------------------------------------------
  // The state of the run now, from between two of the program's calls (in a
  // hook such as the scene sink, or with the program not running): the
  // program's variables are taken from the variables themselves while the
  // machine is current. Memory blocks that the state saved last (or the
  // state this machine was made from) holds unchanged are shared with it.
  std::shared_ptr<const MachineState> Save();
  // Takes this machine back (or on) to `state`, in place: from then on it
  // goes on as a machine made from `state` would. `state` must be of a
  // machine made as this one (SameMachine; std::invalid_argument
  // otherwise), and the program between two of its calls. The hooks and a
  // stop request stay as they are. Only what differs is copied: memory and
  // card memory block by block, so that a machine taken back again and again
  // to one state (a fuzz target's power-on) costs little more than what its
  // runs changed.
  void Restore(std::shared_ptr<const MachineState> state);

  // --- Time -------------------------------------------------------------
  // Virtual time, in interval-timer input clocks.
  Clocks Now() const;
  // The machine runs on for `clocks` with the program idle (interrupts at
  // their times), as after the program's end.
  void Spin(Clocks clocks);

  // --- Configuration ----------------------------------------------------
  // Port bus: `device` answers ports first .. first + count - 1 (a test's
  // own device in front of one of the machine's).
  void Attach(std::uint16_t first, std::uint32_t count, Device* device);

  // --- Host hooks -------------------------------------------------------
  using FrameSink = std::function<void(const Frame&, Clocks)>;
  // `sink` is called at the start of every vertical retrace, with the
  // picture scanned out then; without `scan_out`, only with the retrace's
  // number (a host that wants the moments of the frames, not their pictures).
  void SetFrameSink(FrameSink sink, bool scan_out = true);
  void SetPacer(Pacer* pacer);
  using SceneSink = platform::SceneSink;
  void SetSceneSink(SceneSink sink);  // the intro announces a scene
  using ResumePointSink = platform::ResumePointSink;
  void SetResumePointSink(ResumePointSink sink);  // a resume point inside a scene
  void RequestStop(int exit_code);                // thread-safe
  bool StopRequested() const;

  // --- Inspection, for hosts and tests -----------------------------------
  Vga& vga();
  Gf1* gf1();  // null without a sound card
  std::uint8_t* ram();
  std::uint16_t timer_reload() const;  // channel 0 reload, 0 for 65,536
  FarPtr vector(std::uint8_t n) const;
  std::uint32_t heap_in_use() const;  // bytes of the program heap
  std::uint32_t heap_peak() const;
  std::uint32_t dos_in_use() const;  // paragraphs of DOS memory

  // The devices' side of the machine (platform/board.h, private to the
  // platform layer).
  Board& board() { return *board_; }
  const Board& board() const { return *board_; }

 private:
  friend class MachineScope;
  class FrameEvents;
  MachineConfig config_;
  // The program's variables as this machine's run has them: the load image
  // until the machine first becomes current.
  ProgramImage program_data_;
  std::unique_ptr<Board> board_;
  std::unique_ptr<FrameEvents> frame_events_;
  std::shared_ptr<const MachineState> last_state_;  // saved or made from, for sharing
};

// The machine that pc.h acts on.
namespace detail {
extern Machine* current_machine;
[[noreturn]] void NoCurrentMachine();
}  // namespace detail
inline Machine& CurrentMachine() {
  if (!detail::current_machine) detail::NoCurrentMachine();
  return *detail::current_machine;
}
inline bool HasCurrentMachine() { return detail::current_machine != nullptr; }

// Makes `machine` current for the scope's lifetime, and with it its
// program data: the intro's and the player's variables (program_data.h) take
// the machine's values on entry and are kept with it on exit, the previous
// machine's (or, with none, the values outside any machine) coming back.
class MachineScope {
 public:
  explicit MachineScope(Machine& machine);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  // Hands the program's variables from `from` to `to` (null: no machine).
  static void SwitchProgramData(Machine* from, Machine* to);
  Machine* previous_;
};

}  // namespace platform
