// Display and palette primitives of the 320x200, 256-colour mode: the
// retrace wait, the colour table (DAC), whole-page clears and copies, and the
// two steps the sequence puts between scenes.
#pragma once

#include <array>
#include <cstdint>

#include "platform/pc.h"

namespace driver {

// A 64,000-byte page of 320 x 200 colour indices, row stride 320, handed
// around by its base; pixel (x, y) is byte y * 320 + x.
using FrameBuffer = platform::FarPtr;
inline constexpr std::uint32_t kPageBytes = 64000;
inline constexpr int kPageWidth = 320;
inline constexpr int kPageHeight = 200;
inline constexpr FrameBuffer kScreen = platform::kVgaWindow;  // A000:0000 in mode 13h

// The sequence's two off-screen pages (allocated and freed by the sequence).
extern FrameBuffer WorkPage;
extern FrameBuffer FacePage;

// A page from the program heap, and its release.
FrameBuffer AllocatePage();
void FreePage(FrameBuffer page);

// The page's whole 64 KB segment as host memory, when it lies in
// conventional memory (an off-screen page); null for video memory, which
// goes through the machine byte by byte.
std::uint8_t* SegmentInRam(FrameBuffer page);

// DAC entries in index order, three 6-bit values (red, green, blue) each.
using Palette = std::array<std::uint8_t, 768>;
extern const Palette BasePalette;  // entries 0..31 are the pink-to-white ramp
inline constexpr std::uint8_t CaptionColour = 30;

void WaitRetrace();                            // returns at the start of the next vertical retrace
void SetPalette(const std::uint8_t* palette);  // WaitRetrace, then DAC 0..31 := palette 0..31
void SetColor(std::uint16_t index, std::uint16_t red, std::uint16_t green, std::uint16_t blue);
void ClearPage(FrameBuffer page);
void ShowPage();  // WaitRetrace, then screen := WorkPage
void CopyPage(FrameBuffer source, FrameBuffer destination);
void PalettePulse();   // all 256 entries up through magenta and back to black
void PauseAndClear();  // WaitSeconds(0.5), then ClearPage(screen)

}  // namespace driver
