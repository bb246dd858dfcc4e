#include "driver/frame_clock.h"

#include <algorithm>

#include "driver/display.h"
#include "platform/program_data.h"

namespace driver {

std::uint32_t MarkTicks = 0;
std::uint32_t MarkCount = 0;

// The position within the current BIOS tick comes from the machine's timer
// hardware as clocks since the tick (see platform::ReadTickTiming): the
// channel-0 count alone tells only the position within one timer period,
// which while the music runs at 1 kHz is a millisecond, not the 55 ms tick.
// Whole ticks are counted at their real length, so the clock reads real
// seconds at any timer rate. Both readings are taken with interrupts off so
// that a tick cannot fall between them.
void MarkTime() {
  platform::DisableInterrupts();
  MarkCount = platform::ReadTickTiming().clocks_into_tick;
  MarkTicks = platform::BiosData32(platform::kBiosTickCount);
  platform::EnableInterrupts();
}

double ElapsedSeconds() {
  platform::DisableInterrupts();
  platform::TickTiming timing = platform::ReadTickTiming();
  std::uint32_t now = platform::BiosData32(platform::kBiosTickCount);
  platform::EnableInterrupts();
  std::int32_t whole = std::int32_t(now - MarkTicks);
  if (std::int32_t(MarkTicks) > std::int32_t(now)) {
    whole = std::int32_t(platform::kTicksPerDay - MarkTicks + now);  // passed midnight
  }
  std::int32_t clocks = std::int32_t(std::int64_t(whole) * timing.clocks_per_tick +
                                     std::int64_t(timing.clocks_into_tick) - MarkCount);
  return double(clocks) / platform::kPitHz;
}

namespace {

// Polls the clock until more than `until` seconds have passed since the
// mark; the processor's time until just before the end (`left` seconds from
// now) is spent in one step.
void SpinAndPoll(double until, double left) {
  platform::Clocks idle = platform::FromSeconds(left) - 16;
  if (idle > 0) platform::Spin(idle);
  while (ElapsedSeconds() <= until) {
  }
}

}  // namespace

void WaitSeconds(double seconds) {
  MarkTime();
  SpinAndPoll(seconds, seconds);
}

void WaitUntilElapsed(double seconds) { SpinAndPoll(seconds, seconds - ElapsedSeconds()); }

}  // namespace driver

// --- Timer-shared values and the two scene handlers -------------------------

namespace driver {

volatile std::int32_t TickCount = 0;
volatile std::uint16_t ScrollPos = 0;
volatile std::int16_t ScrollStep = 0;
Title TitleText{};
const Title TitleCorrect = {15,  'B', 'L', 'U', 'E', '@', 'H', 'O', 'R',
                            'I', 'Z', 'O', 'N', 'T', 'A', 'L', 0,   0};
// Characters 11 to 15 are NULs; the typing stops at nine characters and the
// erase takes it back to the seven it shares with TitleCorrect.
const Title TitleTypo = {15, 'B', 'L', 'U', 'E', '@', 'H', 'O', 'T', 'E', 'L', 0, 0, 0, 0, 0, 0, 0};
volatile std::uint8_t TypoShown = 0;
volatile std::uint8_t TypoErased = 0;
std::array<std::uint8_t, 3> CaptionFade{};
platform::FarPtr SavedTimerVector;
const platform::ProgramData kFrameClockData{MarkTicks,   MarkCount,       TickCount, ScrollPos,
                                            ScrollStep,  TitleText,       TypoShown, TypoErased,
                                            CaptionFade, SavedTimerVector};

namespace {

// Tick counts of the timeline (at about 1000 interrupts a second they read
// as milliseconds).
constexpr std::int32_t kTypingPeriod = 150;  // interrupts between typing steps
constexpr std::int32_t kTypingFrom = 4500;   // typing after this count (first step 4,650)
constexpr std::int32_t kFadeFrom = 9000;     // caption fade after this count (first step 9,004)
constexpr std::int32_t kSlideTurn = 9900;    // early slide below, late slide above
constexpr std::uint16_t kScrollFull = 1024;  // the badge fully shown

// Late slide: once past the turn, the badge runs out and stops at 0.
void LateSlide() {
  if (TickCount <= kSlideTurn) return;
  ScrollPos = std::uint16_t(ScrollPos + ScrollStep);
  if (ScrollPos == kScrollFull) {
    ScrollStep = -1;
  } else if (ScrollPos == 0) {
    ScrollStep = 0;
  }
}

// Early slide: before the turn, the badge runs in and rests at 1024.
void EarlySlide() {
  if (TickCount >= kSlideTurn) return;
  ScrollPos = std::uint16_t(ScrollPos + ScrollStep);
  if (ScrollPos == kScrollFull) {
    ScrollStep = 0;
  } else if (ScrollPos == 0) {
    ScrollStep = +1;
  }
}

}  // namespace

// Neither handler acknowledges the interrupt controller: the chained
// PlayerTimerHandler does.
void StartFlightValues() {
  ScrollPos = 0;
  TickCount = 0;
  std::copy_n(TitleTypo.begin(), 17, TitleText.begin());  // length byte, 16 characters
  TitleText[0] = 1;
  TypoShown = 0;
  TypoErased = 0;
  CaptionFade = {63, 63, 63};
}

void FaceTimerHandler() {
  TickCount = TickCount + 1;
  LateSlide();
  EarlySlide();
  platform::CallAsInterrupt(SavedTimerVector);
}

void FlightTimerHandler() {
  TickCount = TickCount + 1;
  std::uint8_t& length = TitleText[0];

  // The correction, tested before the typing: one interrupt after the erase
  // reached seven characters, the correct title's characters take their place.
  if (TypoShown && TypoErased && length == 7) {
    std::copy_n(TitleCorrect.begin(), 17, TitleText.begin());  // length byte, 16 characters
    length = 7;
  }

  if (TickCount % kTypingPeriod == 0) {
    if (TickCount > kTypingFrom && !TypoShown && !TypoErased) {
      if (++length == 9) TypoShown = 1;  // "BLUE@HOTE": the slip shows
    } else if (TypoShown && !TypoErased) {
      if (--length == 7) TypoErased = 1;  // back to "BLUE@HO"
    } else if (TypoErased && length < 15) {
      ++length;
    }
  }

  LateSlide();

  if (TickCount > kFadeFrom && TickCount % 4 == 0) {
    for (std::uint8_t& c : CaptionFade) {
      if (c != 0) --c;
    }
    SetColor(CaptionColour, CaptionFade[0], CaptionFade[1], CaptionFade[2]);
  }

  EarlySlide();
  platform::CallAsInterrupt(SavedTimerVector);
}

}  // namespace driver
