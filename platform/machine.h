// The emulated PC as a host sees it: one object holding the clock, the
// devices on the port bus, the memory and the firmware state.
//
// A host (the window, the recorder, a test) creates a Machine, makes it
// current with a MachineScope, and runs the intro's entry point; the intro
// reaches the machine only through the free functions of pc.h.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/frame.h"
#include "platform/pc.h"

namespace platform {

class Vga;
class Pit;
class Gf1;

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

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineConfig& config() const { return config_; }

  // Virtual time, in interval-timer input clocks.
  Clocks Now() const { return now_; }

  Vga& vga() { return *vga_; }
  Pit& pit() { return *pit_; }
  Gf1* gf1() { return gf1_.get(); }  // null without a sound card

  // Port bus: `device` answers ports first .. first + count - 1.
  void Attach(std::uint16_t first, std::uint32_t count, Device* device);

  // Host hooks.
  using FrameSink = std::function<void(const Frame&, Clocks)>;
  // `sink` is called at the start of every vertical retrace, with the
  // picture scanned out then; without `scan_out`, only with the retrace's
  // number (a host that wants the moments of the frames, not their pictures).
  void SetFrameSink(FrameSink sink, bool scan_out = true);
  void SetPacer(Pacer* pacer) { pacer_ = pacer; }
  using SceneSink = std::function<void(std::string_view, Clocks)>;
  void SetSceneSink(SceneSink sink) { scene_sink_ = std::move(sink); }
  void Announce(std::string_view scene) {
    if (scene_sink_) scene_sink_(scene, now_);
  }
  void RequestStop(int exit_code);  // thread-safe
  bool StopRequested() const { return stop_requested_.load(std::memory_order_relaxed); }

  // Memory and firmware state, for tests and hosts.
  std::uint8_t* ram() { return ram_.data(); }
  std::uint16_t timer_reload() const;  // channel 0 reload, 0 for 65,536
  FarPtr vector(std::uint8_t n) const;
  std::uint32_t heap_in_use() const { return heap_in_use_; }
  std::uint32_t heap_peak() const { return heap_peak_; }
  std::uint32_t dos_in_use() const;

  // --- Used by the platform layer and the devices ---------------------
  void Advance(Clocks cost);  // time passes; due events run in order
  void Reschedule();          // a device's NextEvent may have changed
  void CheckStop();           // throws StopRequest when asked to stop
  std::uint8_t PortIn8(std::uint16_t port);
  void PortOut8(std::uint16_t port, std::uint8_t value);
  std::uint16_t PortIn16(std::uint16_t port);
  void PortOut16(std::uint16_t port, std::uint16_t value);
  std::uint8_t PollPort(std::uint16_t port, std::uint8_t mask, std::uint8_t expect);
  void Spin(Clocks clocks);
  void EndFrame();

  void Cli() { interrupt_flag_ = false; }
  void Sti();
  bool interrupt_flag() const { return interrupt_flag_; }
  bool in_interrupt() const { return interrupt_depth_ > 0; }
  void RaiseIrq0();       // the timer's output edge
  void EndOfInterrupt();  // port 20h
  void CallAsInterrupt(FarPtr address);
  FarPtr CodeAddress(Routine routine);

  std::uint8_t MemRead8(std::uint32_t linear);
  void MemWrite8(std::uint32_t linear, std::uint8_t value);
  void MemRead(std::uint32_t linear, void* dst, std::size_t count);
  void MemWrite(std::uint32_t linear, const void* src, std::size_t count);
  void MemFill(std::uint32_t linear, std::uint8_t value, std::size_t count);
  std::uint8_t* RamPtr(std::uint32_t linear, std::size_t count);

  FarPtr HeapAlloc(std::uint32_t bytes);
  void HeapFree(FarPtr block, std::uint32_t bytes);
  std::optional<std::uint16_t> DosAllocate(std::uint16_t paragraphs);
  void DosFree(std::uint16_t segment);
  std::optional<std::string> GetEnv(std::string_view name) const;
  void ConsoleWrite(std::string_view text);
  TickTiming ReadTickTiming();
  void Int10(Regs& regs);

 private:
  struct HeapBlock {
    std::uint32_t start, size;  // paragraphs from the arena's start
  };
  void RunDueEvents(Clocks until);
  void DeliverIrq0();
  void BiosTimerHandler();
  static void BiosTimerEntry();
  void Pace();

  MachineConfig config_;
  Clocks now_ = 0;
  Clocks next_event_ = kNever;
  std::vector<Device*> event_devices_;
  std::array<std::uint8_t, 65536> port_map_{};  // index into port_devices_, 0 = none
  std::vector<Device*> port_devices_{nullptr};

  std::vector<std::uint8_t> ram_;
  std::unique_ptr<Pit> pit_;
  std::unique_ptr<Vga> vga_;
  std::unique_ptr<Gf1> gf1_;
  std::unique_ptr<Device> pic_;
  std::unique_ptr<Device> frame_events_;

  bool interrupt_flag_ = true;
  int interrupt_depth_ = 0;
  bool irq0_pending_ = false;
  bool irq0_in_service_ = false;
  bool irq0_masked_ = false;

  std::vector<Routine> routines_;  // code addresses 1000:0100 + 16 i

  std::vector<HeapBlock> heap_blocks_;  // sorted by start
  std::uint32_t heap_in_use_ = 0, heap_peak_ = 0;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> dos_blocks_;  // segment, paragraphs
  std::uint16_t dos_first_ = 0, dos_end_ = 0;

  Clocks last_tick_at_ = 0, tick_length_ = 65536;

  Clocks frame_budget_ = 0;  // EndFrame budget, or 0 for one refresh
  Clocks frame_started_ = 0;
  std::int64_t frame_budget_count_ = 0;

  SceneSink scene_sink_;
  Pacer* pacer_ = nullptr;
  std::atomic<bool> stop_requested_{false};
  std::atomic<int> stop_code_{0};
  bool stop_thrown_ = false;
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

class MachineScope {
 public:
  explicit MachineScope(Machine& machine);
  ~MachineScope();
  MachineScope(const MachineScope&) = delete;
  MachineScope& operator=(const MachineScope&) = delete;

 private:
  Machine* previous_;
};

}  // namespace platform
