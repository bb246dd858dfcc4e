#include "platform/board.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/bios.h"
#include "platform/dos.h"
#include "platform/gf1.h"
#include "platform/heap.h"
#include "platform/machine.h"
#include "platform/pic.h"
#include "platform/pit.h"
#include "platform/vga.h"
#include "platform/video_bios.h"

namespace platform {

namespace detail {
Board* current_board = nullptr;
}  // namespace detail

Board::Board(Machine& owner, const MachineConfig& config)
    : owner_(owner), config_(config), ram_(kMemoryBytes + 16, 0) {
  pic_ = std::make_unique<Pic>();
  pit_ = std::make_unique<Pit>(*this);
  vga_ = std::make_unique<Vga>(*this);
  bios_ = std::make_unique<Bios>(*this);
  video_bios_ = std::make_unique<VideoBios>(*this, *vga_);
  dos_ = std::make_unique<Dos>(*this, config_.dos_paragraphs);
  heap_ = std::make_unique<Heap>(*this);
  Attach(0x20, 2, pic_.get());
  Attach(0x40, 4, pit_.get());
  Attach(kVgaPorts, kVgaPortCount, vga_.get());
  AddEventDevice(pit_.get());
  if (config_.frame_rate_hz > 0) {
    // 1 / rate seconds, the rate taken to a millionth of a hertz; at least
    // one clock.
    auto micro_hz = std::max<std::int64_t>(1, std::llround(config_.frame_rate_hz * 1e6));
    frame_period_num_ = kPitRateNum * 1'000'000;
    frame_period_den_ = std::min(kPitRateDen * micro_hz, frame_period_num_);
  }
}

Board::~Board() = default;

void Board::PowerOn() {
  if (config_.sound_card) gf1_ = std::make_unique<Gf1>(*this, config_.gus_port);
  // The vector table and the BIOS clock; the BIOS has set text mode 3; the
  // timer runs at the BIOS rate.
  bios_->PowerOn(config_.time_of_day_seconds);
  {
    MachineScope scope(owner_);
    video_bios_->SetMode(0x03);
  }
  pit_->Out8(0x43, 0x36);
  pit_->Out8(0x40, 0);
  pit_->Out8(0x40, 0);
  Reschedule();
}

void Board::AddEventDevice(Device* device) {
  event_devices_.push_back(device);
  Reschedule();
}

void Board::Attach(std::uint16_t first, std::uint32_t count, Device* device) {
  auto it = std::find(port_devices_.begin(), port_devices_.end(), device);
  std::size_t index = std::size_t(it - port_devices_.begin());
  if (it == port_devices_.end()) port_devices_.push_back(device);
  for (std::uint32_t p = first; p < std::uint32_t(first) + count && p < 65536; ++p) {
    port_map_[p] = std::uint8_t(index);
  }
}

void Board::RequestStop(int exit_code) {
  stop_code_.store(exit_code, std::memory_order_relaxed);
  stop_requested_.store(true, std::memory_order_relaxed);
}

void Board::CheckStop() {
  if (stop_requested_.load(std::memory_order_relaxed) && !stop_thrown_ && interrupt_depth_ == 0) {
    stop_thrown_ = true;
    throw StopRequest{stop_code_.load(std::memory_order_relaxed)};
  }
}

FarPtr Board::Vector(std::uint8_t n) const {
  FarPtr p;
  std::memcpy(&p.offset, &ram_[4 * n], 2);
  std::memcpy(&p.segment, &ram_[4 * n + 2], 2);
  return p;
}

void Board::SetVector(std::uint8_t n, FarPtr p) {
  std::memcpy(&ram_[4 * n], &p.offset, 2);
  std::memcpy(&ram_[4 * n + 2], &p.segment, 2);
}

// --- Clock and events ------------------------------------------------------

void Board::Reschedule() {
  Clocks next = kNever;
  for (Device* d : event_devices_) next = std::min(next, d->NextEvent());
  next_event_ = next;
}

void Board::Pace() {
  if (pacer_) pacer_->Pace(now_);
}

void Board::RunDueEvents(Clocks until) {
  while (next_event_ <= until) {
    Clocks t = next_event_;
    if (t > now_) now_ = t;
    for (Device* d : event_devices_) {
      if (d->NextEvent() <= t) {
        d->RunEvent(t);
        break;
      }
    }
    Reschedule();
    Pace();
    if (pic_->requested()) DeliverIrq0();
    CheckStop();  // a long spin ends at once when the host asks
  }
}

void Board::Advance(Clocks cost) {
  Clocks until = now_ + cost;
  if (until < next_event_) {  // the common case: nothing falls due
    now_ = until;
    CheckStop();
    return;
  }
  RunDueEvents(until);
  if (until > now_) now_ = until;
  CheckStop();
}

void Board::Spin(Clocks clocks) {
  Clocks until = now_ + clocks;
  RunDueEvents(until);
  if (until > now_) now_ = until;
  Pace();
  CheckStop();
}

void Board::EndFrame() {
  // Frame boundaries run on the exact rational period of the budget; a frame
  // that started late starts a new series.
  auto boundary = [&](std::int64_t k) {
    return frame_started_ + RationalPeriods(k, frame_period_num_, frame_period_den_);
  };
  Clocks deadline = boundary(frame_budget_count_ + 1);
  if (deadline <= now_) {
    frame_started_ = now_;
    frame_budget_count_ = 0;
    deadline = boundary(1);
  }
  ++frame_budget_count_;
  Spin(deadline - now_);
}

std::uint8_t Board::PollPort(std::uint16_t port, std::uint8_t mask, std::uint8_t expect) {
  Device* d = port_devices_[port_map_[port]];
  for (;;) {
    Advance(kIoCost);
    std::uint8_t v = d ? d->In8(port) : 0xFF;
    if ((v & mask) == expect) return v;
    if (!d) continue;  // an unclaimed port never changes: spins until stopped
    // Every read up to `stable` returns v; none of the reads before the next
    // event can see a change made by an interrupt handler.
    Clocks stable = std::min(d->StableUntil(port, now_), next_event_ - 1);
    if (stable > now_) {
      now_ += (stable - now_) / kIoCost * kIoCost;
      Pace();
    }
  }
}

// --- Interrupts --------------------------------------------------------------

void Board::Sti() {
  interrupt_flag_ = true;
  if (pic_->requested()) DeliverIrq0();
}

void Board::RaiseIrq0() { pic_->Raise(); }

void Board::DeliverIrq0() {
  if (!interrupt_flag_ || !pic_->Acknowledge()) return;
  bool saved_if = interrupt_flag_;
  interrupt_flag_ = false;
  ++interrupt_depth_;
  struct Leave {
    Board& b;
    bool saved;
    ~Leave() {
      --b.interrupt_depth_;
      b.interrupt_flag_ = saved;  // iret
    }
  } leave{*this, saved_if};
  CallAsInterrupt(Vector(8));
}

void Board::AddRomRoutine(FarPtr address, Routine routine) {
  rom_routines_.emplace_back(address, routine);
}

FarPtr Board::CodeAddress(Routine routine) {
  for (const auto& [address, rom] : rom_routines_) {
    if (rom == routine) return address;
  }
  auto it = std::find(routines_.begin(), routines_.end(), routine);
  std::size_t i = std::size_t(it - routines_.begin());
  if (it == routines_.end()) routines_.push_back(routine);
  return FarPtr{std::uint16_t(0x0100 + 16 * i), kCodeSegment};
}

void Board::CallAsInterrupt(FarPtr address) {
  Routine routine = nullptr;
  for (const auto& [rom_address, rom] : rom_routines_) {
    if (rom_address == address) routine = rom;
  }
  if (!routine && address.segment == kCodeSegment && address.offset >= 0x100 &&
      (address.offset - 0x100) % 16 == 0 &&
      std::size_t((address.offset - 0x100) / 16) < routines_.size()) {
    routine = routines_[(address.offset - 0x100) / 16];
  }
  if (!routine) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "call to %04X:%04X, where no routine lies", address.segment,
                  address.offset);
    throw FatalError(buf);
  }
  bool saved_if = interrupt_flag_;  // pushf ... iret
  routine();
  interrupt_flag_ = saved_if;
}

// --- Ports -----------------------------------------------------------------

std::uint8_t Board::PortIn8(std::uint16_t port) {
  Advance(kIoCost);
  Device* d = port_devices_[port_map_[port]];
  return d ? d->In8(port) : 0xFF;
}

void Board::PortOut8(std::uint16_t port, std::uint8_t value) {
  Advance(kIoCost);
  if (Device* d = port_devices_[port_map_[port]]) d->Out8(port, value);
}

std::uint16_t Board::PortIn16(std::uint16_t port) {
  Advance(kIoCost);
  Device* d = port_devices_[port_map_[port]];
  return d ? d->In16(port) : 0xFFFF;
}

void Board::PortOut16(std::uint16_t port, std::uint16_t value) {
  Advance(kIoCost);
  if (Device* d = port_devices_[port_map_[port]]) d->Out16(port, value);
}

// --- Memory ----------------------------------------------------------------

namespace {
constexpr bool IsVideo(std::uint32_t linear) { return linear >= 0xA0000 && linear < 0xC0000; }
}  // namespace

std::uint8_t Board::MemRead8(std::uint32_t linear) {
  linear &= 0xFFFFF;
  return IsVideo(linear) ? vga_->CpuRead(linear) : ram_[linear];
}

void Board::MemWrite8(std::uint32_t linear, std::uint8_t value) {
  linear &= 0xFFFFF;
  if (IsVideo(linear)) {
    vga_->CpuWrite(linear, value);
  } else if (linear < 0xC0000) {
    ram_[linear] = value;
  }  // ROM above C0000h ignores writes
}

void Board::MemRead(std::uint32_t linear, void* dst, std::size_t count) {
  auto* out = static_cast<std::uint8_t*>(dst);
  linear &= 0xFFFFF;
  if (IsVideo(linear) && IsVideo(std::uint32_t(linear + count - 1))) {
    vga_->CpuReadBlock(linear, out, count);
  } else if (linear + count <= 0xA0000) {
    std::memcpy(out, &ram_[linear], count);
  } else {
    for (std::size_t i = 0; i < count; ++i) out[i] = MemRead8(std::uint32_t(linear + i));
  }
}

void Board::MemWrite(std::uint32_t linear, const void* src, std::size_t count) {
  auto* in = static_cast<const std::uint8_t*>(src);
  linear &= 0xFFFFF;
  if (IsVideo(linear) && IsVideo(std::uint32_t(linear + count - 1))) {
    vga_->CpuWriteBlock(linear, in, count);
  } else if (linear + count <= 0xA0000) {
    std::memcpy(&ram_[linear], in, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) MemWrite8(std::uint32_t(linear + i), in[i]);
  }
}

void Board::MemFill(std::uint32_t linear, std::uint8_t value, std::size_t count) {
  linear &= 0xFFFFF;
  if (IsVideo(linear) && IsVideo(std::uint32_t(linear + count - 1))) {
    vga_->CpuFill(linear, value, count);
  } else if (linear + count <= 0xA0000) {
    std::memset(&ram_[linear], value, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) MemWrite8(std::uint32_t(linear + i), value);
  }
}

std::uint8_t* Board::RamPtr(std::uint32_t linear, std::size_t count) {
  if (linear >= 0xA0000 || linear + count > 0xA0000) {
    throw FatalError("direct access outside conventional memory");
  }
  return &ram_[linear];
}

}  // namespace platform
