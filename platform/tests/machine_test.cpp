/*
 * Checks an emulated PC by programming it as real-mode software would, through ports, interrupt
 * vectors and memory, and comparing the results with the machine's own clock. Each test builds a
 * Machine and then a MachineScope, which makes it the current machine that the free functions act
 * on. Time moves on through calls such as Spin, PollPort and EndFrame, and timer handlers run
 * inside them. Handlers take no arguments, so they report through globals that a test resets
 * before use.
 */
#include "platform/machine.h"

#include <gtest/gtest.h>

#include "platform/pc.h"
#include "platform/pit.h"
#include "platform/vga.h"

namespace platform {
namespace {

int g_interrupts = 0;
void CountingHandler() {
  ++g_interrupts;
  // End of interrupt: until the controller gets it, IRQ 0 stays in service and no further tick is
  // delivered.
  Out8(0x20, 0x20);
}

TEST(Pit, InterruptRatesFollowTheReload) {
  // A reload of 0 counts as 65536, so 1193182 / 65536 gives 18.2065 interrupts a second.
  struct Case {
    std::uint16_t reload;
    double per_second;
  } cases[] = {{1193, 1000.15}, {0, 18.2065}};
  for (const Case& c : cases) {
    Machine m;
    MachineScope scope(m);
    g_interrupts = 0;
    DosSetVector(8, CodeAddress(&CountingHandler));
    Out8(0x43, 0x36);
    Out8(0x40, std::uint8_t(c.reload));
    Out8(0x40, std::uint8_t(c.reload >> 8));
    Spin(FromSeconds(10.0));
    // One interrupt more or less in ten seconds shifts the rate by 0.1, which the tolerance just
    // admits.
    EXPECT_NEAR(g_interrupts / 10.0, c.per_second, 0.11) << c.reload;
  }
}

TEST(Pit, LatchedCountRunsDownInModeThree) {
  Machine m;
  MachineScope scope(m);
  Out8(0x43, 0x36);
  Out8(0x40, 0xA9);
  Out8(0x40, 0x04);  // 1193
  Spin(100);
  // Latching freezes the count, so the low and high bytes read next belong to the same moment.
  Out8(0x43, 0x00);  // latch
  std::uint16_t a = In8(0x40);
  a |= std::uint16_t(In8(0x40) << 8);
  EXPECT_LE(a, 1192);
  EXPECT_EQ(a % 2, 0);
  // Mode 3 counts down by two per clock: 100 clocks take off about 200, and the bound leaves ten
  // more for the port accesses.
  EXPECT_GT(a, 1192 - 2 * 110);
}

TEST(Bios, TickCountWrapsAtMidnight) {
  MachineConfig cfg;
  cfg.time_of_day_seconds = 86400.0 - 0.2;  // 0.2 s before midnight
  Machine m(cfg);
  MachineScope scope(m);
  std::uint32_t before = BiosData32(kBiosTickCount);
  EXPECT_GT(before, kTicksPerDay - 5);
  Spin(FromSeconds(0.5));
  // 0.3 s past midnight is about 5.5 ticks.
  EXPECT_LT(BiosData32(kBiosTickCount), 8u);
  EXPECT_EQ(Peek8(0x470), 1);
}

TEST(Vga, PollingReturnsAtTheStartOfARetrace) {
  Machine m;
  MachineScope scope(m);
  for (int i = 0; i < 3; ++i) {
    // Leaves any retrace already under way; otherwise the second poll could return in the middle
    // of one.
    PollPort(0x3DA, 8, 0);
    PollPort(0x3DA, 8, 8);
    std::int64_t k = Vga::FrameIndexAt(m.Now());
    EXPECT_EQ(m.Now(), Vga::RetraceStart(k));
  }
}

TEST(Machine, UnclaimedPortsReadFF) {
  Machine m;
  MachineScope scope(m);
  EXPECT_EQ(In8(0x300), 0xFF);
  Out8(0x300, 0x12);
  EXPECT_EQ(In8(0x300), 0xFF);
}

TEST(Heap, ArenaHoldsThreePagesButNotFour) {
  Machine m;
  MachineScope scope(m);
  FarPtr a = HeapAlloc(64000), b = HeapAlloc(64000), c = HeapAlloc(64000);
  EXPECT_THROW(HeapAlloc(64000), FatalError);
  HeapFree(b, 64000);
  FarPtr d = HeapAlloc(64000);
  // The arena is full but for the gap b left, so the new block must land there.
  EXPECT_EQ(d, b);
  HeapFree(a, 64000);
  HeapFree(c, 64000);
  HeapFree(d, 64000);
  EXPECT_EQ(CurrentMachine().heap_in_use(), 0u);
}

TEST(Dos, AllocatorFailsWhenMemoryIsShrunk) {
  MachineConfig cfg;
  cfg.dos_paragraphs = 1000;
  Machine m(cfg);
  MachineScope scope(m);
  auto a = DosAllocate(576);
  ASSERT_TRUE(a);
  EXPECT_FALSE(DosAllocate(4096));
  DosFree(*a);
  EXPECT_EQ(DosParagraphsInUse(), 0u);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

std::vector<std::pair<char, Clocks>> g_calls;
FarPtr g_next;
void Outer() {
  g_calls.push_back({'o', CurrentMachine().Now()});
  // Outer sends no end of interrupt itself and relies on Inner for it.
  CallAsInterrupt(g_next);
}
void Inner() {
  g_calls.push_back({'i', CurrentMachine().Now()});
  Out8(0x20, 0x20);
}

TEST(Interrupts, ChainRunsInOrderAtTheirOwnTime) {
  Machine m;
  MachineScope scope(m);
  g_calls.clear();
  DosSetVector(8, CodeAddress(&Inner));
  // Must be read before Outer is installed, or Outer would chain to itself.
  g_next = DosGetVector(8);
  DosSetVector(8, CodeAddress(&Outer));
  Out8(0x43, 0x36);
  Out8(0x40, 0xA9);
  Out8(0x40, 0x04);
  Clocks start = m.Now();
  // The third interrupt is due at clock 3580 and the fourth at 4773, so 3589 clocks hold exactly
  // three.
  Spin(3 * 1193 + 10);
  ASSERT_EQ(g_calls.size(), 6u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(g_calls[2 * k].first, 'o');
    EXPECT_EQ(g_calls[2 * k + 1].first, 'i');
    // Each interrupt runs at its due time: one clock after the count was
    // written, then every period.
    EXPECT_EQ(g_calls[2 * k].second, start + 1 + 1193 * (k + 1));
  }
}

TEST(Interrupts, MaskedInterruptWaitsForSti) {
  Machine m;
  MachineScope scope(m);
  g_calls.clear();
  DosSetVector(8, CodeAddress(&Inner));
  Out8(0x43, 0x36);
  Out8(0x40, 0xA9);
  Out8(0x40, 0x04);
  DisableInterrupts();
  Spin(5000);
  EXPECT_TRUE(g_calls.empty());
  Clocks sti_at = m.Now();
  EnableInterrupts();
  ASSERT_EQ(g_calls.size(), 1u);  // the controller holds one request, not four
  // The held request is delivered inside EnableInterrupts, with no clock passing first.
  EXPECT_EQ(g_calls[0].second, sti_at);

  // The controller's mask register holds IRQ 0 off as well.
  g_calls.clear();
  Out8(0x21, 0x01);
  Spin(5000);
  EXPECT_TRUE(g_calls.empty());
  Out8(0x21, 0x00);
  Spin(1200);
  EXPECT_FALSE(g_calls.empty());
}

TEST(Interrupts, VectorWithoutARoutineIsFatal) {
  Machine m;
  MachineScope scope(m);
  DosSetVector(8, FarPtr{0x1234, 0x5678});
  // 70000 clocks exceed the longest timer period, 65536, so a tick must come due.
  EXPECT_THROW(Spin(70000), FatalError);
}

TEST(Machine, EndFrameSpendsTheRestOfOneRefresh) {
  for (double fps : {0.0, 35.0}) {
    MachineConfig cfg;
    cfg.frame_rate_hz = fps;
    Machine m(cfg);
    MachineScope scope(m);
    // This call ends on the first boundary, so the 70 in the loop finish on the 71st.
    EndFrame();
    Clocks first = m.Now();
    for (int i = 0; i < 70; ++i) {
      Out8(0x300, 0);  // a little work in every frame
      EndFrame();
    }
    double per_frame = ToSeconds(m.Now() - first) / 70;
    EXPECT_NEAR(per_frame, fps == 0 ? 1 / 70.086 : 1 / 35.0, 1e-5) << fps;
    // The frame boundaries lie on the exact rational period from the first.
    EXPECT_EQ(m.Now(), fps == 0 ? RationalPeriods(71, Vga::kFramePeriodNum, Vga::kFramePeriodDen)
                                : RationalPeriods(71, kPitRateNum, kPitRateDen * 35))
        << fps;
  }
}

struct StopAt : Pacer {
  Machine& m;
  Clocks at;
  StopAt(Machine& machine, Clocks t) : m(machine), at(t) {}
  void Pace(Clocks now) override {
    if (now >= at) m.RequestStop(130);
  }
};

void StopProbe() {
  In8(0x300);  // a platform call inside the handler must not throw
  Out8(0x20, 0x20);
}

TEST(Machine, StopIsThrownOnceAndOnlyOutsideHandlers) {
  Machine m;
  MachineScope scope(m);
  StopAt pacer(m, FromSeconds(1.0));
  m.SetPacer(&pacer);
  DosSetVector(8, CodeAddress(&StopProbe));
  int code = -1;
  try {
    // Only the StopRequest exception ends this loop.
    for (;;) PollPort(0x3DA, 8, 8), PollPort(0x3DA, 8, 0);
  } catch (const StopRequest& s) {
    code = s.exit_code;
  }
  EXPECT_EQ(code, 130);
  // A poll can skip most of a refresh, about 0.014 s, so the stop may land slightly late.
  EXPECT_NEAR(ToSeconds(m.Now()), 1.0, 0.02);
  EXPECT_NO_THROW(In8(0x300));  // clean-up after the stop runs normally
}

}  // namespace
}  // namespace platform
