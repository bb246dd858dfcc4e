// The emulated PC as its devices and firmware see it: the one clock and its
// events, the port bus, memory, the processor's interrupt flag and the IRQ 0
// line, code addresses, and the host's pacing and stop request.
//
// Private to platform/: the intro sees pc.h, hosts see machine.h. Each
// device and each firmware service lives in a file of its own (pic, pit,
// vga, gf1, bios, video_bios, dos, heap) and reaches the others through here.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/machine_config.h"
#include "platform/pc.h"
#include "platform/vga.h"

namespace platform {

class Bios;
struct BoardState;
class Gf1;
class Machine;
class Dos;
class Heap;
class Pic;
class Pit;
class Vga;
class VideoBios;

// Conventional memory layout: the program (code and data) from segment 0800h,
// its heap arena at 2000:0000, DOS's free memory above the arena up to 640 KB.
inline constexpr std::uint32_t kMemoryBytes = 0x100000;
inline constexpr std::uint16_t kCodeSegment = 0x1000;
inline constexpr std::uint16_t kHeapSegment = 0x2000;
inline constexpr std::uint16_t kHeapParagraphs = (kHeapBytes + 15) / 16;
inline constexpr std::uint16_t kConventionalEnd = 0xA000;

class Board {
 public:
  // The devices on the bus and the firmware; the sound card comes with
  // PowerOn, once the owning Machine is complete.
  Board(Machine& owner, const MachineConfig& config);
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // The firmware's state at power-on: the vector table, the BIOS clock, the
  // BIOS's own mode set, the timer at the BIOS rate.
  void PowerOn();
  // The state of every device and service, memory, the clock and the
  // interrupt flag (board_state.h), its memory sharing the blocks of
  // `earlier` that hold the same bytes; between two of the program's calls,
  // never in an interrupt handler.
  std::unique_ptr<const BoardState> Save(const BoardState* earlier) const;
  // In place of PowerOn, or later: the board as `state` holds it, its sound
  // card included, on a board made with the configuration of the board
  // saved; between two of the program's calls. Only the memory blocks that
  // differ from the state's are copied.
  void Restore(const BoardState& state);

  const MachineConfig& config() const { return config_; }
  Machine& owner() { return owner_; }

  Pic& pic() { return *pic_; }
  Pit& pit() { return *pit_; }
  Vga& vga() { return *vga_; }
  Gf1* gf1() { return gf1_.get(); }
  Bios& bios() { return *bios_; }
  VideoBios& video_bios() { return *video_bios_; }
  Dos& dos() { return *dos_; }
  Heap& heap() { return *heap_; }

  // --- Clock and events -------------------------------------------------
  Clocks Now() const { return now_; }
  // `device` has events of its own (NextEvent); ties run in the order added.
  void AddEventDevice(Device* device);
  void Advance(Clocks cost);  // time passes; due events run in order
  void Reschedule();          // a device's NextEvent may have changed
  void Spin(Clocks clocks);
  void EndFrame();

  // --- Port bus ---------------------------------------------------------
  void Attach(std::uint16_t first, std::uint32_t count, Device* device);
  std::uint8_t PortIn8(std::uint16_t port);
  void PortOut8(std::uint16_t port, std::uint8_t value);
  std::uint16_t PortIn16(std::uint16_t port);
  void PortOut16(std::uint16_t port, std::uint16_t value);
  std::uint8_t PollPort(std::uint16_t port, std::uint8_t mask, std::uint8_t expect);

  // --- Processor and interrupts -----------------------------------------
  void Cli() { interrupt_flag_ = false; }
  void Sti();
  bool interrupt_flag() const { return interrupt_flag_; }
  void RaiseIrq0();  // the timer's output edge, to the interrupt controller
  // A routine of the firmware at a fixed ROM address (the BIOS clock
  // handler, the bare iret every other vector points at).
  void AddRomRoutine(FarPtr address, Routine routine);
  FarPtr CodeAddress(Routine routine);
  void CallAsInterrupt(FarPtr address);
  FarPtr Vector(std::uint8_t n) const;  // the vector table's entry n
  void SetVector(std::uint8_t n, FarPtr handler);

  // --- Memory -----------------------------------------------------------
  std::uint8_t* ram() { return ram_.data(); }
  std::uint8_t MemRead8(std::uint32_t linear);
  void MemWrite8(std::uint32_t linear, std::uint8_t value);
  void MemRead(std::uint32_t linear, void* dst, std::size_t count);
  void MemWrite(std::uint32_t linear, const void* src, std::size_t count);
  void MemFill(std::uint32_t linear, std::uint8_t value, std::size_t count);
  std::uint8_t* RamPtr(std::uint32_t linear, std::size_t count);

  // --- Host -------------------------------------------------------------
  void SetPacer(Pacer* pacer) { pacer_ = pacer; }
  void SetSceneSink(SceneSink sink) { scene_sink_ = std::move(sink); }
  void Announce(std::string_view scene) {
    if (scene_sink_) scene_sink_(scene, now_);
  }
  void SetResumePointSink(ResumePointSink sink) { resume_point_sink_ = std::move(sink); }
  void AnnounceResumePoint() {
    if (resume_point_sink_) resume_point_sink_(now_);
  }
  void RequestStop(int exit_code);  // thread-safe
  bool StopRequested() const { return stop_requested_.load(std::memory_order_relaxed); }
  void CheckStop();  // throws StopRequest when asked to stop, outside handlers

 private:
  void RunDueEvents(Clocks until);
  void DeliverIrq0();
  void Pace();

  friend struct BoardState;
  Machine& owner_;
  const MachineConfig& config_;
  Clocks now_ = 0;
  Clocks next_event_ = kNever;
  std::vector<Device*> event_devices_;
  std::array<std::uint8_t, 65536> port_map_{};  // index into port_devices_, 0 = none
  std::vector<Device*> port_devices_{nullptr};
  std::vector<std::uint8_t> ram_;

  std::unique_ptr<Pic> pic_;
  std::unique_ptr<Pit> pit_;
  std::unique_ptr<Vga> vga_;
  std::unique_ptr<Gf1> gf1_;
  std::unique_ptr<Bios> bios_;
  std::unique_ptr<VideoBios> video_bios_;
  std::unique_ptr<Dos> dos_;
  std::unique_ptr<Heap> heap_;

  bool interrupt_flag_ = true;
  int interrupt_depth_ = 0;
  std::vector<std::pair<FarPtr, Routine>> rom_routines_;
  std::vector<Routine> routines_;  // code addresses 1000:0100 + 16 i

  // EndFrame's budget, exactly frame_period_num_ / frame_period_den_ clocks:
  // one refresh, or the configured frame rate's period.
  std::int64_t frame_period_num_ = Vga::kFramePeriodNum;
  std::int64_t frame_period_den_ = Vga::kFramePeriodDen;
  Clocks frame_started_ = 0;
  std::int64_t frame_budget_count_ = 0;

  SceneSink scene_sink_;
  ResumePointSink resume_point_sink_;
  Pacer* pacer_ = nullptr;
  std::atomic<bool> stop_requested_{false};
  std::atomic<int> stop_code_{0};
  bool stop_thrown_ = false;
};

// The board of the current machine (MachineScope sets it), which pc.h acts
// on.
namespace detail {
extern Board* current_board;
[[noreturn]] void NoCurrentMachine();
}  // namespace detail
inline Board& CurrentBoard() {
  if (!detail::current_board) detail::NoCurrentMachine();
  return *detail::current_board;
}

}  // namespace platform
