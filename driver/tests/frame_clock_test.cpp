#include "driver/frame_clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/tests/timer_fixtures.h"
#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"

namespace driver {
namespace {

using testing::DacLog;
using testing::TimerRate;

int g_chained = 0;
void ChainStub() { ++g_chained; }

// The scene handlers run straight from the test, with a counting stub as the
// vector they chain to.
class SceneHandler : public ::platform::testing::MachineFixture<> {
 protected:
  void SetUp() override {
    g_chained = 0;
    SavedTimerVector = platform::CodeAddress(&ChainStub);
  }
  DacLog dac_{machine_};
};

std::string Shown(const Title& t) { return std::string(t.begin() + 1, t.begin() + 1 + t[0]); }

// The flight's timeline, interrupt by interrupt, written from the table of
// events rather than from the handler's rules.
struct FlightExpect {
  int length;
  bool typo_shown, typo_erased, corrected;
  int scroll_pos, scroll_step;
  int fade_write;  // level written to entry 30 at this interrupt, -1 for none
};
FlightExpect ExpectedFlight(int i) {
  FlightExpect e{};
  if (i < 4650)
    e.length = 1;
  else if (i < 5850)
    e.length = 1 + (i - 4500) / 150;  // 2 at 4,650 ... 9 at 5,700
  else if (i < 6000)
    e.length = 8;
  else if (i < 6150)
    e.length = 7;
  else if (i < 7200)
    e.length = 7 + (i - 6000) / 150;  // 8 at 6,150 ... 14 at 7,050
  else
    e.length = 15;
  e.typo_shown = i >= 5700;
  e.typo_erased = i >= 6000;
  e.corrected = i >= 6001;
  if (i <= 1025)
    e.scroll_pos = i - 1;
  else if (i <= 9901)
    e.scroll_pos = 1024;
  else if (i <= 10925)
    e.scroll_pos = 1024 - (i - 9901);
  else
    e.scroll_pos = 0;
  if (i < 1025)
    e.scroll_step = 1;
  else if (i < 9901)
    e.scroll_step = 0;
  else if (i < 10925)
    e.scroll_step = -1;
  else
    e.scroll_step = 0;
  e.fade_write = (i > 9000 && i % 4 == 0) ? std::max(0, 62 - (i - 9004) / 4) : -1;
  return e;
}

TEST_F(SceneHandler, FlightFollowsItsTimelineInterruptForInterrupt) {
  // The sequence's set-up for the flight; the face left ScrollStep at 0.
  ScrollStep = 0;
  StartFlightValues();

  const std::string typo = "BLUE@HOTEL";
  const std::string correct = "BLUE@HORIZONTAL";
  for (int i = 1; i <= 12000; ++i) {
    dac_.writes.clear();
    FlightTimerHandler();
    FlightExpect e = ExpectedFlight(i);
    ASSERT_EQ(TickCount, i);
    ASSERT_EQ(g_chained, i);
    ASSERT_EQ(TitleText[0], e.length) << "interrupt " << i;
    ASSERT_EQ(bool(TypoShown), e.typo_shown) << "interrupt " << i;
    ASSERT_EQ(bool(TypoErased), e.typo_erased) << "interrupt " << i;
    // The shown characters are a prefix of one title, never a NUL; the
    // hidden ones tell which title the text holds.
    const std::string& title = e.corrected ? correct : typo;
    ASSERT_EQ(Shown(TitleText), title.substr(0, e.length)) << "interrupt " << i;
    ASSERT_EQ(TitleText[8], e.corrected ? 'R' : 'T') << "interrupt " << i;
    ASSERT_EQ(ScrollPos, e.scroll_pos) << "interrupt " << i;
    ASSERT_EQ(ScrollStep, e.scroll_step) << "interrupt " << i;
    if (e.fade_write < 0) {
      ASSERT_TRUE(dac_.writes.empty()) << "interrupt " << i;
    } else {
      int v = e.fade_write;
      ASSERT_EQ(dac_.writes, (std::vector<DacLog::Write>{{30, v, v, v}})) << "interrupt " << i;
    }
  }
  EXPECT_EQ(Shown(TitleText), correct);
  EXPECT_EQ(CaptionFade, (std::array<std::uint8_t, 3>{0, 0, 0}));
  EXPECT_EQ(machine_.vga().DacEntry(30), (std::array<std::uint8_t, 3>{0, 0, 0}));
}

TEST_F(SceneHandler, FaceSlidesTheBadgeInAndOut) {
  TickCount = 0;
  ScrollPos = 0;
  ScrollStep = +1;
  for (int i = 1; i <= 12000; ++i) {
    FaceTimerHandler();
    int pos = i <= 1024 ? i : i <= 9901 ? 1024 : i <= 10925 ? 1024 - (i - 9901) : 0;
    int step = i < 1024 ? 1 : i < 9901 ? 0 : i < 10925 ? -1 : 0;
    ASSERT_EQ(ScrollPos, pos) << "interrupt " << i;
    ASSERT_EQ(ScrollStep, step) << "interrupt " << i;
  }
  EXPECT_EQ(TickCount, 12000);
  EXPECT_EQ(g_chained, 12000);
  EXPECT_TRUE(dac_.writes.empty());  // the face handler never touches the DAC
}

TEST_F(SceneHandler, SlideStepsAroundTheTurn) {
  // One interrupt from the given state: at 9,900 neither slide runs; below
  // it the early slide stops at 1024 and turns back up at 0; above it the
  // late slide turns down at 1024 and stops at 0.
  struct Case {
    std::int32_t tick_before;
    std::uint16_t pos;
    std::int16_t step;
    std::uint16_t pos_after;
    std::int16_t step_after;
  } cases[] = {
      {9898, 500, +1, 501, +1},   {9899, 500, +1, 500, +1}, {9899, 500, -1, 500, -1},
      {9900, 500, +1, 501, +1},   {9900, 500, -1, 499, -1}, {0, 1023, +1, 1024, 0},
      {0, 1, -1, 0, +1},          {0, 0, 0, 0, +1},         {9900, 1024, 0, 1024, -1},
      {9900, 1023, +1, 1024, -1}, {9900, 1, -1, 0, 0},      {9900, 0, 0, 0, 0},
  };
  for (auto handler : {&FaceTimerHandler, &FlightTimerHandler}) {
    for (const Case& c : cases) {
      TickCount = c.tick_before;
      ScrollPos = c.pos;
      ScrollStep = c.step;
      TitleText = {};
      TitleText[0] = 1;
      TypoShown = 0;
      TypoErased = 0;
      handler();
      EXPECT_EQ(ScrollPos, c.pos_after) << c.tick_before + 1 << " from " << c.pos << ", " << c.step;
      EXPECT_EQ(ScrollStep, c.step_after)
          << c.tick_before + 1 << " from " << c.pos << ", " << c.step;
    }
  }
}

// --- The elapsed-time clock -------------------------------------------------

class Clock : public ::platform::testing::MachineFixture<::testing::TestWithParam<TimerRate>> {
 protected:
  void SetUp() override { testing::StartTimer(GetParam()); }
};

TEST_P(Clock, ElapsedSecondsReadsVirtualTime) {
  for (double span : {0.0004, 0.003, 0.05, 0.0549, 0.5, 3.0, 61.7}) {
    MarkTime();
    platform::Clocks start = machine_.Now();
    platform::Spin(platform::FromSeconds(span));
    double elapsed = ElapsedSeconds();
    EXPECT_NEAR(elapsed, platform::ToSeconds(machine_.Now() - start), 0.001) << span;
  }
}

TEST_P(Clock, WaitSecondsEndsJustPastItsArgument) {
  for (double t : {0.05, 0.5, 1.0}) {
    platform::Clocks start = machine_.Now();
    WaitSeconds(t);
    EXPECT_GT(ElapsedSeconds(), t);  // the origin is where the wait began
    double took = platform::ToSeconds(machine_.Now() - start);
    EXPECT_GT(took, t);
    EXPECT_LT(took, t + 0.001) << t;
  }
}

TEST_P(Clock, WaitSecondsEndsOnTimeAcrossMidnight) {
  platform::MachineConfig config;
  config.time_of_day_seconds = 86400.0 - 0.4;
  platform::Machine machine(config);
  platform::MachineScope scope(machine);
  testing::StartTimer(GetParam());
  platform::Clocks start = machine.Now();
  WaitSeconds(1.0);
  double took = platform::ToSeconds(machine.Now() - start);
  EXPECT_LT(platform::BiosData32(platform::kBiosTickCount), 20u);  // the count restarted
  EXPECT_GT(took, 1.0);
  EXPECT_LT(took, 1.001);
}

INSTANTIATE_TEST_SUITE_P(Rates, Clock, ::testing::Values(TimerRate::kBios, TimerRate::kPlayer),
                         driver::testing::RateName);

}  // namespace
}  // namespace driver
