// The elapsed-time clock and the two scene timer handlers with the values
// they animate.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc.h"

namespace driver {

// --- Elapsed-time clock ---------------------------------------------------
// One time origin for the whole program: WaitSeconds moves it.
extern std::uint32_t MarkTicks;  // BIOS tick count at the last MarkTime
extern std::uint32_t MarkCount;  // timer clocks into that tick at the last MarkTime

void MarkTime();
double ElapsedSeconds();                // real (virtual) seconds since the last MarkTime
void WaitSeconds(double seconds);       // returns once more than `seconds` have passed
void WaitUntilElapsed(double seconds);  // the same, counted from the last MarkTime

// --- Timer-shared values (written by the handlers, read by the scenes) ----
extern volatile std::int32_t TickCount;   // interrupts since the sequence last set it to 0
extern volatile std::uint16_t ScrollPos;  // 0..1024; the badge shows ScrollPos / 16 columns
extern volatile std::int16_t ScrollStep;  // -1, 0 or +1, added at every interrupt
// Length-prefixed strings: a length byte and room for 17 characters.
using Title = std::array<std::uint8_t, 18>;
extern Title TitleText;
extern const Title TitleCorrect;                     // "BLUE@HORIZONTAL"
extern const Title TitleTypo;                        // "BLUE@HOTEL", then NULs; length byte 15
extern volatile std::uint8_t TypoShown, TypoErased;  // 0 or 1
extern std::array<std::uint8_t, 3> CaptionFade;      // red, green, blue, 0..63
extern platform::FarPtr SavedTimerVector;

// The flight handler's values as the flight begins: ScrollPos and TickCount
// 0, the title typing itself from its first character (TitleText the typo's
// first character, nothing typed wrong or erased yet), the caption white.
// ScrollStep stays as the face left it (0); the handler's first interrupt
// turns it to +1.
void StartFlightValues();

// IRQ 0 handlers for the dot-cloud face and the voxel flight; each chains to
// SavedTimerVector as an interrupt.
void FaceTimerHandler();
void FlightTimerHandler();

}  // namespace driver
