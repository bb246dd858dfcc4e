#include "platform/machine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/gf1.h"
#include "platform/pit.h"
#include "platform/vga.h"

namespace platform {
namespace {

constexpr std::uint32_t kMemoryBytes = 0x100000;
// Conventional memory layout: the program (code and data) from segment 0800h,
// its heap arena at 2000:0000, DOS's free memory above the arena up to 640 KB.
constexpr std::uint16_t kCodeSegment = 0x1000;
constexpr std::uint16_t kHeapSegment = 0x2000;
constexpr std::uint16_t kHeapParagraphs = (kHeapBytes + 15) / 16;
constexpr std::uint16_t kConventionalEnd = 0xA000;
constexpr FarPtr kBiosTimerAddress{0xFEA5, 0xF000};  // the BIOS's int 8 entry point

// Interrupt controller (8259A), ports 20h and 21h: end of interrupt and the
// mask register. IRQ 0 is the only line wired.
class Pic : public Device {
 public:
  explicit Pic(Machine& m) : m_(m) {}
  std::uint8_t In8(std::uint16_t port) override { return port == 0x21 ? imr_ : 0; }
  void Out8(std::uint16_t port, std::uint8_t value) override {
    if (port == 0x20) {
      if ((value & 0xE0) == 0x20) m_.EndOfInterrupt();  // non-specific or specific EOI
    } else {
      imr_ = value;
    }
  }
  std::uint8_t imr_ = 0;

 private:
  Machine& m_;
};

// Calls the frame sink at the start of every vertical retrace.
class FrameEvents : public Device {
 public:
  explicit FrameEvents(Vga& vga) : vga_(vga) {}
  std::uint8_t In8(std::uint16_t) override { return 0xFF; }
  void Out8(std::uint16_t, std::uint8_t) override {}
  Clocks NextEvent() const override { return sink_ ? Vga::RetraceStart(next_) : kNever; }
  void RunEvent(Clocks now) override {
    frame_.number = std::uint64_t(next_);
    ++next_;
    if (scan_out_) vga_.ScanOut(frame_);
    if (sink_) sink_(frame_, now);
  }
  void SetSink(Machine::FrameSink sink, bool scan_out, Clocks now) {
    sink_ = std::move(sink);
    scan_out_ = scan_out;
    next_ = Vga::FrameIndexAt(now);
    while (Vga::RetraceStart(next_) < now) ++next_;
  }

 private:
  Vga& vga_;
  Machine::FrameSink sink_;
  bool scan_out_ = true;
  std::int64_t next_ = 0;
  Frame frame_;
};

}  // namespace

namespace detail {
Machine* current_machine = nullptr;
void NoCurrentMachine() { throw FatalError("no emulated machine is current"); }
}  // namespace detail

MachineScope::MachineScope(Machine& machine) : previous_(detail::current_machine) {
  detail::current_machine = &machine;
}
MachineScope::~MachineScope() { detail::current_machine = previous_; }

Machine::Machine(MachineConfig config) : config_(std::move(config)), ram_(kMemoryBytes + 16, 0) {
  pit_ = std::make_unique<Pit>(*this);
  vga_ = std::make_unique<Vga>(*this);
  pic_ = std::make_unique<Pic>(*this);
  frame_events_ = std::make_unique<FrameEvents>(*vga_);
  Attach(0x20, 2, pic_.get());
  Attach(0x40, 4, pit_.get());
  Attach(0x3C0, 0x20, vga_.get());
  if (config_.sound_card) {
    gf1_ = std::make_unique<Gf1>(*this, config_.gus_port);
  }
  event_devices_ = {pit_.get(), frame_events_.get()};

  // Firmware state at power-on: the vector table points every vector at an
  // iret, vector 8 at the BIOS clock handler; the BIOS tick count holds the
  // time of day; the BIOS has set text mode 3.
  auto set_vector = [&](int n, FarPtr p) {
    std::memcpy(&ram_[4 * n], &p.offset, 2);
    std::memcpy(&ram_[4 * n + 2], &p.segment, 2);
  };
  for (int n = 0; n < 256; ++n) set_vector(n, FarPtr{0xFF53, 0xF000});
  set_vector(8, kBiosTimerAddress);
  double tod = std::clamp(config_.time_of_day_seconds, 0.0, 86399.999);
  auto ticks = std::uint32_t(tod * double(kTicksPerDay) / 86400.0);
  std::memcpy(&ram_[kBiosDataLinear + kBiosTickCount], &ticks, 4);
  last_tick_at_ = 0;
  tick_length_ = 65536;

  dos_first_ = kHeapSegment + kHeapParagraphs;
  std::uint32_t end = kConventionalEnd;
  if (config_.dos_paragraphs != 0)
    end = std::min<std::uint32_t>(end, dos_first_ + config_.dos_paragraphs);
  dos_end_ = std::uint16_t(end);

  if (config_.frame_rate_hz > 0) {
    frame_budget_ = std::max<Clocks>(1, Clocks(kPitHz / config_.frame_rate_hz));
  }

  {
    MachineScope scope(*this);
    Regs r;
    r.ax = 0x0003;  // the BIOS's own mode set at boot
    Int10(r);
  }
  pit_->Out8(0x43, 0x36);
  pit_->Out8(0x40, 0);
  pit_->Out8(0x40, 0);
  Reschedule();
}

Machine::~Machine() = default;

void Machine::Attach(std::uint16_t first, std::uint32_t count, Device* device) {
  auto it = std::find(port_devices_.begin(), port_devices_.end(), device);
  std::size_t index = std::size_t(it - port_devices_.begin());
  if (it == port_devices_.end()) port_devices_.push_back(device);
  for (std::uint32_t p = first; p < std::uint32_t(first) + count && p < 65536; ++p) {
    port_map_[p] = std::uint8_t(index);
  }
}

void Machine::SetFrameSink(FrameSink sink, bool scan_out) {
  static_cast<FrameEvents*>(frame_events_.get())->SetSink(std::move(sink), scan_out, now_);
  Reschedule();
}

void Machine::RequestStop(int exit_code) {
  stop_code_.store(exit_code, std::memory_order_relaxed);
  stop_requested_.store(true, std::memory_order_relaxed);
}

void Machine::CheckStop() {
  if (stop_requested_.load(std::memory_order_relaxed) && !stop_thrown_ && interrupt_depth_ == 0) {
    stop_thrown_ = true;
    throw StopRequest{stop_code_.load(std::memory_order_relaxed)};
  }
}

std::uint16_t Machine::timer_reload() const { return pit_->reload(); }

FarPtr Machine::vector(std::uint8_t n) const {
  FarPtr p;
  std::memcpy(&p.offset, &ram_[4 * n], 2);
  std::memcpy(&p.segment, &ram_[4 * n + 2], 2);
  return p;
}

// --- Clock and events ------------------------------------------------------

void Machine::Reschedule() {
  Clocks next = kNever;
  for (Device* d : event_devices_) next = std::min(next, d->NextEvent());
  next_event_ = next;
}

void Machine::Pace() {
  if (pacer_) pacer_->Pace(now_);
}

void Machine::RunDueEvents(Clocks until) {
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
    if (irq0_pending_) DeliverIrq0();
    CheckStop();  // a long spin ends at once when the host asks
  }
}

void Machine::Advance(Clocks cost) {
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

void Machine::Spin(Clocks clocks) {
  Clocks until = now_ + clocks;
  RunDueEvents(until);
  if (until > now_) now_ = until;
  Pace();
  CheckStop();
}

void Machine::EndFrame() {
  // Frame boundaries run on the exact rational period of the budget; a frame
  // that started late starts a new series.
  auto boundary = [&](std::int64_t k) {
    if (frame_budget_ > 0) return frame_started_ + k * frame_budget_;
    return frame_started_ + RationalPeriods(k, Vga::kFramePeriodNum, Vga::kFramePeriodDen);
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

std::uint8_t Machine::PollPort(std::uint16_t port, std::uint8_t mask, std::uint8_t expect) {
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

void Machine::Sti() {
  interrupt_flag_ = true;
  if (irq0_pending_) DeliverIrq0();
}

void Machine::RaiseIrq0() { irq0_pending_ = true; }

void Machine::EndOfInterrupt() { irq0_in_service_ = false; }

void Machine::DeliverIrq0() {
  auto* pic = static_cast<Pic*>(pic_.get());
  if (!irq0_pending_ || !interrupt_flag_ || irq0_in_service_ || (pic->imr_ & 1)) return;
  irq0_pending_ = false;
  irq0_in_service_ = true;
  bool saved_if = interrupt_flag_;
  interrupt_flag_ = false;
  ++interrupt_depth_;
  struct Leave {
    Machine& m;
    bool saved;
    ~Leave() {
      --m.interrupt_depth_;
      m.interrupt_flag_ = saved;  // iret
    }
  } leave{*this, saved_if};
  FarPtr handler = vector(8);
  CallAsInterrupt(handler);
}

FarPtr Machine::CodeAddress(Routine routine) {
  if (routine == &Machine::BiosTimerEntry) return kBiosTimerAddress;
  auto it = std::find(routines_.begin(), routines_.end(), routine);
  std::size_t i = std::size_t(it - routines_.begin());
  if (it == routines_.end()) routines_.push_back(routine);
  return FarPtr{std::uint16_t(0x0100 + 16 * i), kCodeSegment};
}

void Machine::CallAsInterrupt(FarPtr address) {
  Routine routine = nullptr;
  if (address == kBiosTimerAddress) {
    routine = &Machine::BiosTimerEntry;
  } else if (address == FarPtr{0xFF53, 0xF000}) {
    return;  // the BIOS's bare iret
  } else if (address.segment == kCodeSegment && address.offset >= 0x100 &&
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

// The BIOS clock handler (int 8): counts the tick, wraps the count at
// midnight (setting the rollover flag at 0040:0070), acknowledges the
// interrupt.
void Machine::BiosTimerEntry() { CurrentMachine().BiosTimerHandler(); }

void Machine::BiosTimerHandler() {
  std::uint32_t ticks;
  std::memcpy(&ticks, &ram_[kBiosDataLinear + kBiosTickCount], 4);
  ++ticks;
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    ram_[kBiosDataLinear + 0x70] = 1;
  }
  std::memcpy(&ram_[kBiosDataLinear + kBiosTickCount], &ticks, 4);
  tick_length_ = now_ - last_tick_at_;
  last_tick_at_ = now_;
  PortOut8(0x20, 0x20);
}

TickTiming Machine::ReadTickTiming() {
  Advance(3 * kIoCost);
  return TickTiming{std::uint32_t(now_ - last_tick_at_), std::uint32_t(tick_length_)};
}

// --- Ports -----------------------------------------------------------------

std::uint8_t Machine::PortIn8(std::uint16_t port) {
  Advance(kIoCost);
  Device* d = port_devices_[port_map_[port]];
  return d ? d->In8(port) : 0xFF;
}

void Machine::PortOut8(std::uint16_t port, std::uint8_t value) {
  Advance(kIoCost);
  if (Device* d = port_devices_[port_map_[port]]) d->Out8(port, value);
}

std::uint16_t Machine::PortIn16(std::uint16_t port) {
  Advance(kIoCost);
  Device* d = port_devices_[port_map_[port]];
  return d ? d->In16(port) : 0xFFFF;
}

void Machine::PortOut16(std::uint16_t port, std::uint16_t value) {
  Advance(kIoCost);
  if (Device* d = port_devices_[port_map_[port]]) d->Out16(port, value);
}

// --- Memory ----------------------------------------------------------------

namespace {
constexpr bool IsVideo(std::uint32_t linear) { return linear >= 0xA0000 && linear < 0xC0000; }
}  // namespace

std::uint8_t Machine::MemRead8(std::uint32_t linear) {
  linear &= 0xFFFFF;
  return IsVideo(linear) ? vga_->CpuRead(linear) : ram_[linear];
}

void Machine::MemWrite8(std::uint32_t linear, std::uint8_t value) {
  linear &= 0xFFFFF;
  if (IsVideo(linear)) {
    vga_->CpuWrite(linear, value);
  } else if (linear < 0xC0000) {
    ram_[linear] = value;
  }  // ROM above C0000h ignores writes
}

void Machine::MemRead(std::uint32_t linear, void* dst, std::size_t count) {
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

void Machine::MemWrite(std::uint32_t linear, const void* src, std::size_t count) {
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

void Machine::MemFill(std::uint32_t linear, std::uint8_t value, std::size_t count) {
  linear &= 0xFFFFF;
  if (IsVideo(linear) && IsVideo(std::uint32_t(linear + count - 1))) {
    vga_->CpuFill(linear, value, count);
  } else if (linear + count <= 0xA0000) {
    std::memset(&ram_[linear], value, count);
  } else {
    for (std::size_t i = 0; i < count; ++i) MemWrite8(std::uint32_t(linear + i), value);
  }
}

std::uint8_t* Machine::RamPtr(std::uint32_t linear, std::size_t count) {
  if (linear >= 0xA0000 || linear + count > 0xA0000) {
    throw FatalError("direct access outside conventional memory");
  }
  return &ram_[linear];
}

// --- Program heap ----------------------------------------------------------

FarPtr Machine::HeapAlloc(std::uint32_t bytes) {
  std::uint32_t paras = (bytes + 15) / 16;
  std::uint32_t start = 0;
  auto it = heap_blocks_.begin();
  for (; it != heap_blocks_.end(); ++it) {
    if (it->start - start >= paras) break;
    start = it->start + it->size;
  }
  if (paras == 0 || start + paras > kHeapParagraphs) {
    throw FatalError("heap overflow: " + std::to_string(bytes) + " bytes requested with " +
                     std::to_string(heap_in_use_) + " of the " + std::to_string(kHeapBytes) +
                     "-byte heap in use");
  }
  heap_blocks_.insert(it, HeapBlock{start, paras});
  heap_in_use_ += paras * 16;
  heap_peak_ = std::max(heap_peak_, heap_in_use_);
  FarPtr p{0, std::uint16_t(kHeapSegment + start)};
  std::memset(&ram_[p.Linear()], 0xCC, paras * 16);  // fresh heap memory is not zeroed
  return p;
}

void Machine::HeapFree(FarPtr block, std::uint32_t bytes) {
  std::uint32_t paras = (bytes + 15) / 16;
  auto it = std::find_if(heap_blocks_.begin(), heap_blocks_.end(), [&](const HeapBlock& b) {
    return block.offset == 0 && b.start + kHeapSegment == block.segment;
  });
  if (it == heap_blocks_.end() || it->size != paras) {
    throw FatalError("invalid pointer operation: heap block freed twice or with a wrong size");
  }
  heap_in_use_ -= paras * 16;
  heap_blocks_.erase(it);
}

// --- DOS memory --------------------------------------------------------------
// Blocks are laid out as DOS does, each behind a one-paragraph arena header;
// allocation is first fit.

std::optional<std::uint16_t> Machine::DosAllocate(std::uint16_t paragraphs) {
  std::uint32_t need = std::uint32_t(paragraphs) + 1;
  std::uint32_t start = dos_first_;
  auto it = dos_blocks_.begin();
  for (; it != dos_blocks_.end(); ++it) {
    if (std::uint32_t(it->first - 1) - start >= need) break;
    start = std::uint32_t(it->first) + it->second;
  }
  if (start + need > dos_end_) return std::nullopt;
  std::uint16_t segment = std::uint16_t(start + 1);
  dos_blocks_.insert(it, {segment, paragraphs});
  return segment;
}

void Machine::DosFree(std::uint16_t segment) {
  auto it = std::find_if(dos_blocks_.begin(), dos_blocks_.end(),
                         [&](const auto& b) { return b.first == segment; });
  if (it != dos_blocks_.end()) dos_blocks_.erase(it);  // DOS reports error 9 otherwise
}

std::uint32_t Machine::dos_in_use() const {
  std::uint32_t n = 0;
  for (const auto& b : dos_blocks_) n += b.second;
  return n;
}

std::optional<std::string> Machine::GetEnv(std::string_view name) const {
  for (const auto& [k, v] : config_.environment) {
    if (k == name) return v;
  }
  return std::nullopt;
}

void Machine::ConsoleWrite(std::string_view text) {
  if (config_.console) config_.console(text);
  for (char c : text) {
    Regs r;
    r.ax = std::uint16_t(0x0E00 | std::uint8_t(c));
    r.bx = 0x0007;
    Int10(r);
  }
}

}  // namespace platform
