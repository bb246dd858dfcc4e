// The Julia-set backdrop: the filled Julia set of c = 0.3 - 0.5i by escape
// time, one colour index per pixel of the WorkPage, with its blue-grey ramp
// in DAC entries 1..64.
#pragma once

namespace effects {

// Writes all 64,000 bytes of driver::WorkPage (0: never escaped within 63
// iterations; n: escaped after n) and DAC entries 1..64. Entry 0 and every
// in-memory palette are left alone; nothing is shown.
void DrawFractalBackdrop();

}  // namespace effects
