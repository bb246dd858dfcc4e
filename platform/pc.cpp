#include "platform/pc.h"

#include "platform/machine.h"
#include "platform/vga.h"

namespace platform {

std::uint8_t In8(std::uint16_t port) { return CurrentMachine().PortIn8(port); }
void Out8(std::uint16_t port, std::uint8_t value) { CurrentMachine().PortOut8(port, value); }
std::uint16_t In16(std::uint16_t port) { return CurrentMachine().PortIn16(port); }
void Out16(std::uint16_t port, std::uint16_t value) { CurrentMachine().PortOut16(port, value); }
void OutString8(std::uint16_t port, const std::uint8_t* data, std::size_t count) {
  Machine& m = CurrentMachine();
  for (std::size_t i = 0; i < count; ++i) m.PortOut8(port, data[i]);
}
std::uint8_t PollPort(std::uint16_t port, std::uint8_t mask, std::uint8_t expect) {
  return CurrentMachine().PollPort(port, mask, expect);
}

void DisableInterrupts() { CurrentMachine().Cli(); }
void EnableInterrupts() { CurrentMachine().Sti(); }
bool InterruptsEnabled() { return CurrentMachine().interrupt_flag(); }
bool InInterrupt() { return CurrentMachine().in_interrupt(); }
bool CoprocessorPresent() { return CurrentMachine().config().coprocessor; }
void Spin(Clocks clocks) { CurrentMachine().Spin(clocks); }
void EndFrame() { CurrentMachine().EndFrame(); }
void Compute(Clocks clocks) {
  Machine& m = CurrentMachine();
  double fps = m.config().frame_rate_hz;
  double refresh = double(Vga::kFramePeriodDen) * kPitHz / double(Vga::kFramePeriodNum);
  m.Spin(fps > 0 ? Clocks(double(clocks) * refresh / fps) : clocks);
}

std::uint8_t Peek8(std::uint32_t linear) { return CurrentMachine().MemRead8(linear); }
void Poke8(std::uint32_t linear, std::uint8_t value) { CurrentMachine().MemWrite8(linear, value); }
std::uint16_t Peek16(std::uint32_t linear) {
  Machine& m = CurrentMachine();
  return std::uint16_t(m.MemRead8(linear) | (m.MemRead8(linear + 1) << 8));
}
void Poke16(std::uint32_t linear, std::uint16_t value) {
  Machine& m = CurrentMachine();
  m.MemWrite8(linear, std::uint8_t(value));
  m.MemWrite8(linear + 1, std::uint8_t(value >> 8));
}
std::uint32_t Peek32(std::uint32_t linear) {
  return Peek16(linear) | (std::uint32_t(Peek16(linear + 2)) << 16);
}
void Poke32(std::uint32_t linear, std::uint32_t value) {
  Poke16(linear, std::uint16_t(value));
  Poke16(linear + 2, std::uint16_t(value >> 16));
}
void ReadBlock(std::uint32_t linear, void* dst, std::size_t count) {
  CurrentMachine().MemRead(linear, dst, count);
}
void WriteBlock(std::uint32_t linear, const void* src, std::size_t count) {
  CurrentMachine().MemWrite(linear, src, count);
}
void FillBlock(std::uint32_t linear, std::uint8_t value, std::size_t count) {
  CurrentMachine().MemFill(linear, value, count);
}
void CopyBlock(std::uint32_t src_linear, std::uint32_t dst_linear, std::size_t count) {
  Machine& m = CurrentMachine();
  bool src_ram = src_linear + count <= 0xA0000;
  bool dst_ram = dst_linear + count <= 0xA0000;
  if (src_ram) {
    m.MemWrite(dst_linear, m.RamPtr(src_linear, count), count);
  } else if (dst_ram) {
    m.MemRead(src_linear, m.RamPtr(dst_linear, count), count);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      m.MemWrite8(std::uint32_t(dst_linear + i), m.MemRead8(std::uint32_t(src_linear + i)));
    }
  }
}
std::uint8_t* RamPtr(std::uint32_t linear, std::size_t count) {
  return CurrentMachine().RamPtr(linear, count);
}

FarPtr HeapAlloc(std::uint32_t bytes) { return CurrentMachine().HeapAlloc(bytes); }
void HeapFree(FarPtr block, std::uint32_t bytes) { CurrentMachine().HeapFree(block, bytes); }
std::uint32_t HeapBytesInUse() { return CurrentMachine().heap_in_use(); }
std::uint32_t HeapPeakBytes() { return CurrentMachine().heap_peak(); }

FarPtr CodeAddress(Routine routine) { return CurrentMachine().CodeAddress(routine); }
void CallAsInterrupt(FarPtr address) { CurrentMachine().CallAsInterrupt(address); }

FarPtr DosGetVector(std::uint8_t vector) {
  Machine& m = CurrentMachine();
  m.Advance(kIoCost);
  return m.vector(vector);
}
void DosSetVector(std::uint8_t vector, FarPtr handler) {
  Machine& m = CurrentMachine();
  m.Advance(kIoCost);
  // DOS writes the entry with interrupts disabled.
  Poke16(4u * vector, handler.offset);
  Poke16(4u * vector + 2, handler.segment);
}

std::uint8_t BiosData8(std::uint16_t offset) {
  Machine& m = CurrentMachine();
  m.Advance(kIoCost);
  return m.MemRead8(kBiosDataLinear + offset);
}
std::uint16_t BiosData16(std::uint16_t offset) {
  Machine& m = CurrentMachine();
  m.Advance(kIoCost);
  const std::uint8_t* p = m.ram() + kBiosDataLinear + offset;
  return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t BiosData32(std::uint16_t offset) {
  Machine& m = CurrentMachine();
  m.Advance(kIoCost);
  const std::uint8_t* p = m.ram() + kBiosDataLinear + offset;
  return std::uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24));
}
TickTiming ReadTickTiming() { return CurrentMachine().ReadTickTiming(); }
void Int10(Regs& regs) {
  Machine& m = CurrentMachine();
  m.Advance(kIoCost);
  m.Int10(regs);
}

std::optional<std::uint16_t> DosAllocate(std::uint16_t paragraphs) {
  Machine& m = CurrentMachine();
  m.Advance(kIoCost);
  return m.DosAllocate(paragraphs);
}
void DosFree(std::uint16_t segment) {
  Machine& m = CurrentMachine();
  m.Advance(kIoCost);
  m.DosFree(segment);
}
std::uint32_t DosParagraphsInUse() { return CurrentMachine().dos_in_use(); }
std::optional<std::string> DosGetEnv(std::string_view name) {
  return CurrentMachine().GetEnv(name);
}
void DosWrite(std::string_view text) {
  Machine& m = CurrentMachine();
  m.Advance(kIoCost);
  m.ConsoleWrite(text);
}

void AnnounceScene(std::string_view name) { CurrentMachine().Announce(name); }

}  // namespace platform
