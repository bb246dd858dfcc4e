#include "driver/display.h"

#include "driver/frame_clock.h"
#include "platform/program_data.h"

namespace driver {

FrameBuffer WorkPage;
FrameBuffer FacePage;
const platform::ProgramData kPagesData{WorkPage, FacePage};

std::uint8_t* SegmentInRam(FrameBuffer page) {
  std::uint32_t base = std::uint32_t(page.segment) << 4;
  if (base + 0x10000 > platform::kVgaWindow.Linear()) return nullptr;
  return platform::RamPtr(base, 0x10000);
}

// Entries 0..31 as (red, green, blue); the stored entries above are never sent.
const Palette BasePalette = [] {
  static constexpr std::uint8_t kRamp[32][3] = {
      {0, 0, 0},    {4, 1, 2},    {9, 4, 5},    {14, 6, 8},   {19, 8, 11},  {24, 11, 15},
      {27, 12, 17}, {31, 13, 19}, {34, 15, 21}, {38, 16, 23}, {41, 17, 24}, {45, 18, 26},
      {48, 19, 28}, {52, 19, 30}, {56, 20, 32}, {59, 21, 33}, {63, 22, 35}, {63, 24, 36},
      {63, 27, 38}, {63, 30, 40}, {63, 32, 42}, {63, 35, 44}, {63, 38, 46}, {63, 41, 48},
      {63, 43, 49}, {63, 46, 51}, {63, 49, 53}, {63, 52, 55}, {63, 54, 57}, {63, 57, 59},
      {63, 60, 61}, {63, 63, 63}};
  Palette p{};
  for (int i = 0; i < 32; ++i) {
    for (int c = 0; c < 3; ++c) p[3 * i + c] = kRamp[i][c];
  }
  return p;
}();

FrameBuffer AllocatePage() { return platform::HeapAlloc(kPageBytes); }
void FreePage(FrameBuffer page) { platform::HeapFree(page, kPageBytes); }

// Input status 1 (3DAh), bit 3: vertical retrace. The first loop lets a
// retrace already under way pass, so the call returns at the start of one.
void WaitRetrace() {
  platform::PollPort(platform::kInputStatus1, platform::kVerticalRetrace, 0x00);
  platform::PollPort(platform::kInputStatus1, platform::kVerticalRetrace,
                     platform::kVerticalRetrace);
}

void SetPalette(const std::uint8_t* palette) {
  WaitRetrace();
  platform::Out8(platform::kDacWriteIndex, 0);
  platform::OutString8(platform::kDacData, palette, 32 * 3);  // one string output
}

void SetColor(std::uint16_t index, std::uint16_t red, std::uint16_t green, std::uint16_t blue) {
  platform::Out8(platform::kDacWriteIndex, std::uint8_t(index));
  platform::Out8(platform::kDacData, std::uint8_t(red));
  platform::Out8(platform::kDacData, std::uint8_t(green));
  platform::Out8(platform::kDacData, std::uint8_t(blue));
}

void ClearPage(FrameBuffer page) { platform::FillBlock(page.Linear(), 0, kPageBytes); }

void ShowPage() {
  WaitRetrace();
  platform::CopyBlock(WorkPage.Linear(), kScreen.Linear(), kPageBytes);
}

void CopyPage(FrameBuffer source, FrameBuffer destination) {
  platform::CopyBlock(source.Linear(), destination.Linear(), kPageBytes);
}

void PalettePulse() {
  auto level = [](int i) {
    for (int j = 0; j < 256; ++j) SetColor(std::uint16_t(j), std::uint16_t(i), 0, std::uint16_t(i));
    WaitSeconds(0.05);
  };
  for (int i = 0; i <= 63; ++i) level(i);
  for (int i = 63; i >= 0; --i) level(i);
}

void PauseAndClear() {
  WaitSeconds(0.5);
  ClearPage(kScreen);
}

}  // namespace driver
