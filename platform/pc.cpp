#include "platform/pc.h"

#include "platform/bios.h"
#include "platform/board.h"
#include "platform/dos.h"
#include "platform/heap.h"
#include "platform/vga.h"
#include "platform/video_bios.h"

namespace platform {

std::uint8_t In8(std::uint16_t port) { return CurrentBoard().PortIn8(port); }
void Out8(std::uint16_t port, std::uint8_t value) { CurrentBoard().PortOut8(port, value); }
std::uint16_t In16(std::uint16_t port) { return CurrentBoard().PortIn16(port); }
void Out16(std::uint16_t port, std::uint16_t value) { CurrentBoard().PortOut16(port, value); }
void OutString8(std::uint16_t port, const std::uint8_t* data, std::size_t count) {
  Board& b = CurrentBoard();
  for (std::size_t i = 0; i < count; ++i) b.PortOut8(port, data[i]);
}
std::uint8_t PollPort(std::uint16_t port, std::uint8_t mask, std::uint8_t expect) {
  return CurrentBoard().PollPort(port, mask, expect);
}

void DisableInterrupts() { CurrentBoard().Cli(); }
void EnableInterrupts() { CurrentBoard().Sti(); }
bool InterruptsEnabled() { return CurrentBoard().interrupt_flag(); }
bool CoprocessorPresent() { return CurrentBoard().config().coprocessor; }
void Spin(Clocks clocks) { CurrentBoard().Spin(clocks); }
void EndFrame() { CurrentBoard().EndFrame(); }
void Compute(Clocks clocks) {
  Board& b = CurrentBoard();
  double fps = b.config().frame_rate_hz;
  double refresh = double(Vga::kFramePeriodDen) * kPitHz / double(Vga::kFramePeriodNum);
  b.Spin(fps > 0 ? Clocks(double(clocks) * refresh / fps) : clocks);
}

std::uint8_t Peek8(std::uint32_t linear) { return CurrentBoard().MemRead8(linear); }
void Poke8(std::uint32_t linear, std::uint8_t value) { CurrentBoard().MemWrite8(linear, value); }
std::uint16_t Peek16(std::uint32_t linear) {
  Board& b = CurrentBoard();
  return std::uint16_t(b.MemRead8(linear) | (b.MemRead8(linear + 1) << 8));
}
void Poke16(std::uint32_t linear, std::uint16_t value) {
  Board& b = CurrentBoard();
  b.MemWrite8(linear, std::uint8_t(value));
  b.MemWrite8(linear + 1, std::uint8_t(value >> 8));
}
std::uint32_t Peek32(std::uint32_t linear) {
  return Peek16(linear) | (std::uint32_t(Peek16(linear + 2)) << 16);
}
void ReadBlock(std::uint32_t linear, void* dst, std::size_t count) {
  CurrentBoard().MemRead(linear, dst, count);
}
void WriteBlock(std::uint32_t linear, const void* src, std::size_t count) {
  CurrentBoard().MemWrite(linear, src, count);
}
void FillBlock(std::uint32_t linear, std::uint8_t value, std::size_t count) {
  CurrentBoard().MemFill(linear, value, count);
}
void CopyBlock(std::uint32_t src_linear, std::uint32_t dst_linear, std::size_t count) {
  Board& b = CurrentBoard();
  bool src_ram = src_linear + count <= 0xA0000;
  bool dst_ram = dst_linear + count <= 0xA0000;
  if (src_ram) {
    b.MemWrite(dst_linear, b.RamPtr(src_linear, count), count);
  } else if (dst_ram) {
    b.MemRead(src_linear, b.RamPtr(dst_linear, count), count);
  } else {
    for (std::size_t i = 0; i < count; ++i) {
      b.MemWrite8(std::uint32_t(dst_linear + i), b.MemRead8(std::uint32_t(src_linear + i)));
    }
  }
}
std::uint8_t* RamPtr(std::uint32_t linear, std::size_t count) {
  return CurrentBoard().RamPtr(linear, count);
}

FarPtr HeapAlloc(std::uint32_t bytes) { return CurrentBoard().heap().Alloc(bytes); }
void HeapFree(FarPtr block, std::uint32_t bytes) { CurrentBoard().heap().Free(block, bytes); }

FarPtr CodeAddress(Routine routine) { return CurrentBoard().CodeAddress(routine); }
void CallAsInterrupt(FarPtr address) { CurrentBoard().CallAsInterrupt(address); }

FarPtr DosGetVector(std::uint8_t vector) {
  Board& b = CurrentBoard();
  b.Advance(kIoCost);
  return b.dos().GetVector(vector);
}
void DosSetVector(std::uint8_t vector, FarPtr handler) {
  Board& b = CurrentBoard();
  b.Advance(kIoCost);
  b.dos().SetVector(vector, handler);
}

std::uint8_t BiosData8(std::uint16_t offset) {
  Board& b = CurrentBoard();
  b.Advance(kIoCost);
  return b.MemRead8(kBiosDataLinear + offset);
}
std::uint16_t BiosData16(std::uint16_t offset) {
  Board& b = CurrentBoard();
  b.Advance(kIoCost);
  const std::uint8_t* p = b.ram() + kBiosDataLinear + offset;
  return std::uint16_t(p[0] | (p[1] << 8));
}
std::uint32_t BiosData32(std::uint16_t offset) {
  Board& b = CurrentBoard();
  b.Advance(kIoCost);
  const std::uint8_t* p = b.ram() + kBiosDataLinear + offset;
  return std::uint32_t(p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24));
}
TickTiming ReadTickTiming() { return CurrentBoard().bios().ReadTickTiming(); }
void Int10(Regs& regs) {
  Board& b = CurrentBoard();
  b.Advance(kIoCost);
  b.video_bios().Int10(regs);
}

std::optional<std::uint16_t> DosAllocate(std::uint16_t paragraphs) {
  Board& b = CurrentBoard();
  b.Advance(kIoCost);
  return b.dos().Allocate(paragraphs);
}
void DosFree(std::uint16_t segment) {
  Board& b = CurrentBoard();
  b.Advance(kIoCost);
  b.dos().Free(segment);
}
std::uint32_t DosParagraphsInUse() { return CurrentBoard().dos().ParagraphsInUse(); }
std::optional<std::string> DosGetEnv(std::string_view name) {
  return CurrentBoard().dos().GetEnv(name);
}
void DosWrite(std::string_view text) {
  Board& b = CurrentBoard();
  b.Advance(kIoCost);
  b.dos().Write(text);
}

void AnnounceScene(std::string_view name) { CurrentBoard().Announce(name); }
void AnnounceResumePoint() { CurrentBoard().AnnounceResumePoint(); }

}  // namespace platform
