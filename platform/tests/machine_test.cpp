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
  Out8(0x20, 0x20);
}

TEST(Pit, InterruptRatesFollowTheReload) {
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
  Out8(0x43, 0x00);  // latch
  std::uint16_t a = In8(0x40);
  a |= std::uint16_t(In8(0x40) << 8);
  EXPECT_LE(a, 1192);
  EXPECT_EQ(a % 2, 0);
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
  EXPECT_LT(BiosData32(kBiosTickCount), 8u);
  EXPECT_EQ(Peek8(0x470), 1);
}

TEST(Vga, PollingReturnsAtTheStartOfARetrace) {
  Machine m;
  MachineScope scope(m);
  for (int i = 0; i < 3; ++i) {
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
  EXPECT_EQ(d, b);
  HeapFree(a, 64000);
  HeapFree(c, 64000);
  HeapFree(d, 64000);
  EXPECT_EQ(HeapBytesInUse(), 0u);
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
