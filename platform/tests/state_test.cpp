// Saved machine states: a machine made from a state goes on exactly as the
// machine it was saved from, its devices, memory, interrupts, card and the
// program's variables alike.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/gf1.h"
#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/program_data.h"
#include "platform/vga.h"

namespace platform {
namespace {

constexpr std::uint16_t B = 0x220;  // the card's port

// A variable of the program, kept with each machine.
std::uint32_t Ticks = 0;
FarPtr BiosClock;
const ProgramData kTestData{Ticks, BiosClock};

// The program's timer handler: counts, and chains to the BIOS clock.
void CountingTick() {
  ++Ticks;
  CallAsInterrupt(BiosClock);
}

void CardRegister(std::uint8_t reg, std::uint16_t value) {
  Out8(B + 0x103, reg);
  Out16(B + 0x104, value);
}
void CardAddress(std::uint8_t high, std::uint8_t low, std::uint32_t a) {
  CardRegister(high, std::uint16_t(a >> 7));
  CardRegister(low, std::uint16_t((a & 0x7F) << 9));
}
void CardPoke(std::uint32_t a, std::uint8_t b) {
  CardRegister(0x43, std::uint16_t(a));
  CardRegister(0x44, std::uint16_t((a >> 16) << 8));
  Out8(B + 0x107, b);
}
std::uint8_t CardPeek(std::uint32_t a) {
  CardRegister(0x43, std::uint16_t(a));
  CardRegister(0x44, std::uint16_t((a >> 16) << 8));
  return In8(B + 0x107);
}

// A little of everything a run keeps: mode 13h, the timer at 1 kHz with the
// program's handler, heap and DOS blocks, and the card listened to, playing
// a looped sample with a bouncing volume ramp.
void StartProgram(Machine& m) {
  Regs mode13;
  mode13.ax = 0x0013;
  Int10(mode13);
  BiosClock = DosGetVector(8);
  DosSetVector(8, CodeAddress(&CountingTick));
  Out8(0x43, 0x36);
  Out8(0x40, 1193 & 0xFF);
  Out8(0x40, 1193 >> 8);
  HeapAlloc(1000);
  DosAllocate(100);
  CardRegister(0x4C, 0x0100);  // run
  CardRegister(0x0E, std::uint16_t((0xC0 + 19) << 8));
  for (std::uint32_t a = 0; a < 4096; ++a) CardPoke(a, std::uint8_t(a * 37));
  Out8(B + 0x102, 0);
  CardAddress(0x0A, 0x0B, 0);
  CardAddress(0x02, 0x03, 1024);
  CardAddress(0x04, 0x05, 4000);
  CardRegister(0x01, 700);
  CardRegister(0x09, 0x8000);
  CardRegister(0x06, 0x0500);  // ramp rate 5 each frame
  CardRegister(0x07, 0x4000);
  CardRegister(0x08, 0xF000);
  CardRegister(0x0D, 0x0C00);  // looped both ways
  CardRegister(0x00, 0x0800);  // looped voice
  CardRegister(0x4C, 0x0300);  // run, output on
  Out8(B, 0);
  Gf1::Output out;
  m.gf1()->TakeOutput(m.Now(), out);
}

std::uint64_t Digest(const void* data, std::size_t bytes, std::uint64_t h = 1469598103934665603u) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < bytes; ++i) h = (h ^ p[i]) * 1099511628211u;
  return h;
}

// The program goes on for a while, and what it leaves is written down
// after each step.
std::vector<std::uint64_t> GoOn(Machine& m) {
  std::vector<std::uint64_t> trace;
  // Saved with interrupts off and one held, inside a frame of the budget.
  trace.push_back(InterruptsEnabled());
  EnableInterrupts();  // the interrupt held is taken
  const TickTiming first = ReadTickTiming();
  EndFrame();
  trace.insert(trace.end(), {Ticks, first.clocks_per_tick, std::uint64_t(m.Now())});
  std::vector<std::pair<FarPtr, std::uint32_t>> blocks;
  for (int i = 0; i < 24; ++i) {
    FillBlock(0xA0000 + 320u * std::uint32_t(i), std::uint8_t(7 * i), 320);
    Out8(kDacWriteIndex, std::uint8_t(i));
    for (int c = 0; c < 3; ++c) Out8(kDacData, std::uint8_t((i + 5 * c) & 63));
    const std::uint32_t bytes = 16u * std::uint32_t(i + 1);
    blocks.push_back({HeapAlloc(bytes), bytes});
    if (i % 3 == 2) {
      HeapFree(blocks.front().first, blocks.front().second);
      blocks.erase(blocks.begin());
    }
    Out8(B + 0x102, 0);
    CardRegister(0x01, std::uint16_t(600 + 40 * i));
    Spin(FromSeconds(0.004 * i));
    EndFrame();

    Frame frame;
    m.vga().ScanOut(frame);
    Gf1::Output out;
    m.gf1()->TakeOutput(m.Now(), out);
    const TickTiming tick = ReadTickTiming();
    trace.insert(trace.end(), {tick.clocks_into_tick, tick.clocks_per_tick});
    Out8(0x43, 0x00);  // the timer's count, latched
    std::uint16_t count = In8(0x40);
    count = std::uint16_t(count | In8(0x40) << 8);
    trace.insert(trace.end(),
                 {std::uint64_t(m.Now()), Ticks, count, m.heap_in_use(), m.dos_in_use(),
                  Digest(frame.pixels.data(), frame.pixels.size(), Digest(&frame.rgb, 1024)),
                  Digest(m.ram(), 0xA0000), Digest(out.left.data(), 2 * out.left.size()),
                  Digest(out.right.data(), 2 * out.right.size()), out.left.size()});
  }
  return trace;
}

TEST(SavedState, AMachineMadeFromItGoesOnAsTheOneSaved) {
  Machine original;
  std::shared_ptr<const MachineState> state;
  std::vector<std::uint64_t> want;
  {
    MachineScope scope(original);
    StartProgram(original);
    Spin(FromSeconds(0.3));
    EndFrame();
    DisableInterrupts();
    Spin(1500);  // an interrupt is held
    state = original.Save();
    EXPECT_EQ(state->time(), original.Now());
    want = GoOn(original);
  }
  EXPECT_GT(want.back(), 0u);  // the card played
  Machine resumed(state, MachineConfig{});
  MachineScope scope(resumed);
  EXPECT_EQ(resumed.Now(), state->time());
  EXPECT_EQ(GoOn(resumed), want);
}

// The fuzz targets' use: one machine taken back to one state again and
// again, with memory, card memory and the program's variables changed in
// between; restored while it is current, and while it is not.
TEST(SavedState, AMachineTakenBackInPlaceGoesOnAsTheOneSaved) {
  Machine m;
  std::shared_ptr<const MachineState> state;
  std::vector<std::uint64_t> want;
  {
    MachineScope scope(m);
    StartProgram(m);
    Spin(FromSeconds(0.3));
    EndFrame();
    DisableInterrupts();
    Spin(1500);  // an interrupt is held
    state = m.Save();
    want = GoOn(m);
  }
  for (bool current : {true, false}) {
    {
      MachineScope scope(m);
      for (std::uint32_t a = 1024; a < 4000; a += 5) CardPoke(a, 0x55);  // the sample played
      const std::uint8_t junk[64] = {9, 9, 9};
      m.gf1()->WriteMemory(0xFFFE0, junk, sizeof junk);  // wraps to the start
      FillBlock(0x30000, 0xAA, 0x20000);
      Ticks = 1234;
      if (current) m.Restore(state);
    }
    if (!current) m.Restore(state);
    MachineScope scope(m);
    EXPECT_EQ(m.Now(), state->time()) << current;
    EXPECT_EQ(GoOn(m), want) << current;
  }
  // The state kept its own memory throughout.
  Machine fresh(state, MachineConfig{});
  MachineScope scope(fresh);
  EXPECT_EQ(GoOn(fresh), want);
}

// A frame sink set before the machine is taken back gets the frames from
// there on, as after the state was saved: none twice, none left out.
TEST(SavedState, AFrameSinkGoesOnFromTheStateRestored) {
  Machine m;
  MachineScope scope(m);
  std::vector<std::pair<std::uint64_t, Clocks>> frames;
  m.SetFrameSink([&](const Frame& f, Clocks t) { frames.push_back({f.number, t}); }, false);
  Spin(FromSeconds(0.1));
  std::shared_ptr<const MachineState> state = m.Save();
  frames.clear();
  Spin(FromSeconds(0.1));
  const auto want = frames;
  ASSERT_GE(want.size(), 6u);
  Spin(FromSeconds(0.5));
  m.Restore(state);
  frames.clear();
  Spin(FromSeconds(0.1));
  EXPECT_EQ(frames, want);
}

TEST(SavedState, ProgramDataIsTheMachinesOwn) {
  Machine m;
  std::shared_ptr<const MachineState> current, kept;
  {
    MachineScope scope(m);
    Ticks = 5;
    current = m.Save();  // from the variables while the machine is current
    Ticks = 6;
  }
  kept = m.Save();  // from what the machine keeps while it is not
  Ticks = 99;       // the values outside any machine
  for (const auto& [state, ticks] : {std::pair{current, 5u}, std::pair{kept, 6u}}) {
    Machine resumed(state, MachineConfig{});
    MachineScope scope(resumed);
    EXPECT_EQ(Ticks, ticks);
  }
  EXPECT_EQ(Ticks, 99u);
  Ticks = 0;
}

TEST(SavedState, ConsecutiveStatesShareWhatDidNotChange) {
  Machine m;
  MachineScope scope(m);
  CardRegister(0x4C, 0x0100);
  CardPoke(100, 0x11);
  std::shared_ptr<const MachineState> a = m.Save(), b = m.Save();
  std::vector<const MachineState*> ab{a.get(), b.get()};
  // Memory and card memory once: b adds about its VGA alone.
  EXPECT_GT(a->bytes(), 2u * Gf1::kMemoryBytes);
  EXPECT_LT(MachineState::Bytes(ab), a->bytes() + 400'000);

  // A write to the card copies its memory; the states keep theirs.
  CardPoke(100, 0x22);
  std::shared_ptr<const MachineState> c = m.Save();
  std::vector<const MachineState*> bc{b.get(), c.get()};
  EXPECT_GT(MachineState::Bytes(bc), b->bytes() + Gf1::kMemoryBytes);
  {
    Machine from_b(b, MachineConfig{});
    MachineScope in_b(from_b);
    EXPECT_EQ(CardPeek(100), 0x11);
    CardPoke(100, 0x33);  // its own copy
  }
  EXPECT_EQ(CardPeek(100), 0x22);
  Machine from_c(c, MachineConfig{});
  MachineScope in_c(from_c);
  EXPECT_EQ(CardPeek(100), 0x22);
}

TEST(SavedState, GoesOnOnlyOnAMachineMadeAlike) {
  Machine m;
  std::shared_ptr<const MachineState> state = m.Save();
  MachineConfig console;  // where the console goes does not matter
  console.console = [](std::string_view) {};
  EXPECT_NO_THROW(Machine(state, console));
  MachineConfig cases[4];
  cases[0].coprocessor = false;
  cases[1].sound_card = false;
  cases[2].frame_rate_hz = 35;
  cases[3].environment = {{"ULTRASND", "240,1,1,5,5"}};
  for (const MachineConfig& other : cases) {
    EXPECT_THROW(Machine(state, other), std::invalid_argument);
    Machine made_otherwise(other);
    EXPECT_THROW(made_otherwise.Restore(state), std::invalid_argument);
  }
}

void SavingTick() {
  CurrentMachine().Save();
  Out8(0x20, 0x20);
}

TEST(SavedState, IsNotTakenInAnInterruptHandler) {
  Machine m;
  MachineScope scope(m);
  DosSetVector(8, CodeAddress(&SavingTick));
  EXPECT_THROW(Spin(70000), std::logic_error);
}

}  // namespace
}  // namespace platform
