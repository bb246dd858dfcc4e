#include "platform/vga.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine.h"
#include "platform/pc.h"
#include "platform/text_fonts.h"
#include "tools/textfont/text_font.h"

namespace platform {
namespace {

void SetMode(std::uint16_t ax) {
  Regs r;
  r.ax = ax;
  Int10(r);
}

void Crtc(std::uint8_t index, std::uint8_t value) {
  Out8(0x3D4, index);
  Out8(0x3D5, value);
}
std::uint8_t ReadCrtc(std::uint8_t index) {
  Out8(0x3D4, index);
  return In8(0x3D5);
}
void Seq(std::uint8_t index, std::uint8_t value) {
  Out8(0x3C4, index);
  Out8(0x3C5, value);
}

Frame Scan(Machine& m, std::uint64_t number = 0) {
  Frame f;
  f.number = number;
  m.vga().ScanOut(f);
  return f;
}

TEST(VgaDac, StoresSixBitsAndAdvancesAfterEachEntry) {
  Machine m;
  MachineScope scope(m);
  Out8(0x3C8, 254);
  const std::uint8_t values[] = {1, 2, 3, 64, 69, 127, 63, 255, 0};  // entries 254, 255, 0
  OutString8(0x3C9, values, sizeof values);
  EXPECT_EQ(m.vga().DacEntry(254), (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(m.vga().DacEntry(255), (std::array<std::uint8_t, 3>{0, 5, 63}));
  EXPECT_EQ(m.vga().DacEntry(0), (std::array<std::uint8_t, 3>{63, 63, 0}));
  EXPECT_EQ(In8(0x3C8), 1);  // write index wrapped past 255
  Out8(0x3C7, 255);
  EXPECT_EQ(In8(0x3C7), 3);  // DAC state: reading
  std::uint8_t back[6];
  for (auto& b : back) b = In8(0x3C9);
  EXPECT_EQ(std::vector<std::uint8_t>(back, back + 6),
            (std::vector<std::uint8_t>{0, 5, 63, 63, 63, 0}));
}

TEST(VgaDac, PelMaskAppliesToEveryPixel) {
  Machine m;
  MachineScope scope(m);
  SetMode(0x13);
  Poke8(0xA0000, 0x1F);  // white in the default palette
  Out8(0x3C6, 0x0F);     // pixel 1Fh shows entry 0Fh
  Frame f = Scan(m);
  EXPECT_EQ(f.Rgb(0, 0), 0xFFFFFFu);  // entry 0Fh, white as well
  EXPECT_EQ(f.Rgb(1, 0), 0x000000u);
  Poke8(0xA0001, 0x17);  // grey 7 shows entry 07h, light grey
  EXPECT_EQ(Scan(m).Rgb(1, 0), 0xAAAAAAu);
}

TEST(VgaStatus, RetraceWaitReturnsAtARetraceStart) {
  Machine m;
  MachineScope scope(m);
  for (int i = 0; i < 4; ++i) {
    Spin(1000 * i);  // from anywhere in the frame, inside a retrace too
    PollPort(0x3DA, 8, 0);
    std::uint8_t v = PollPort(0x3DA, 8, 8);
    EXPECT_EQ(v & 8, 8);
    EXPECT_EQ(m.Now(), Vga::RetraceStart(Vga::FrameIndexAt(m.Now())));
  }
}

TEST(VgaStatus, StableUntilIsTheLastClockOfTheValue) {
  Machine m;
  MachineScope scope(m);
  auto status = [](Clocks t) {
    return (Vga::InRetrace(t) ? 8 : 0) | (Vga::DisplayDisabled(t) ? 1 : 0);
  };
  std::int64_t k = 5;
  struct Case {
    Clocks at;
    int value;
  } cases[] = {{Vga::FrameStart(k), 0},        {Vga::DisplayEnd(k) - 1, 0}, {Vga::DisplayEnd(k), 1},
               {Vga::RetraceStart(k), 9},      {Vga::RetraceEnd(k) - 1, 9}, {Vga::RetraceEnd(k), 1},
               {Vga::FrameStart(k + 1) - 1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(status(c.at), c.value) << c.at;
    Clocks s = m.vga().StableUntil(0x3DA, c.at);
    EXPECT_EQ(status(s), c.value);
    EXPECT_NE(status(s + 1), c.value);
  }
  // 400 of the 449 lines are displayed; the retrace is two lines.
  double line = double(Vga::FrameStart(k + 1) - Vga::FrameStart(k)) / 449;
  EXPECT_NEAR(double(Vga::DisplayEnd(k) - Vga::FrameStart(k)) / line, 400, 0.1);
  EXPECT_NEAR(double(Vga::RetraceEnd(k) - Vga::RetraceStart(k)) / line, 2, 0.1);
}

TEST(VgaStatus, ReadingResetsTheAttributeFlipFlop) {
  Machine m;
  MachineScope scope(m);
  Out8(0x3C0, 0x31);  // index 11h (overscan), PAS set; the next write is data
  In8(0x3DA);         // back to index
  Out8(0x3C0, 0x31);
  Out8(0x3C0, 0x05);
  Out8(0x3C0, 0x31);
  EXPECT_EQ(In8(0x3C1), 0x05);
}

TEST(VgaBios, ModeSetClearsMemoryAndLoadsThePalette) {
  Machine m;
  MachineScope scope(m);
  SetMode(0x13);
  FillBlock(0xA0000, 0x5A, 64000);
  Out8(0x3C8, 0);
  Out8(0x3C9, 9), Out8(0x3C9, 9), Out8(0x3C9, 9);
  SetMode(0x93);  // bit 7: keep memory
  EXPECT_EQ(Peek8(0xA0000 + 12345), 0x5A);
  SetMode(0x13);
  std::vector<std::uint8_t> screen(64000, 1);
  ReadBlock(0xA0000, screen.data(), screen.size());
  EXPECT_EQ(std::count(screen.begin(), screen.end(), 0), 64000);
  struct Entry {
    int index;
    std::array<std::uint8_t, 3> rgb;
  } entries[] = {{0, {0, 0, 0}},    {1, {0, 0, 42}},    {6, {42, 21, 0}}, {7, {42, 42, 42}},
                 {9, {21, 21, 63}}, {15, {63, 63, 63}}, {16, {0, 0, 0}},  {31, {63, 63, 63}},
                 {32, {0, 0, 63}},  {36, {63, 0, 63}},  {40, {63, 0, 0}}, {44, {63, 63, 0}},
                 {48, {0, 63, 0}},  {52, {0, 63, 63}},  {255, {0, 0, 0}}};
  for (const Entry& e : entries) EXPECT_EQ(m.vga().DacEntry(e.index), e.rgb) << e.index;
  // Greys rise; each later hue circle is paler or darker than the first.
  for (int i = 17; i < 32; ++i) EXPECT_GT(m.vga().DacEntry(i)[0], m.vga().DacEntry(i - 1)[0]);
  EXPECT_GT(m.vga().DacEntry(32 + 24)[0], 0);   // second circle: less saturated
  EXPECT_LT(m.vga().DacEntry(32 + 72)[2], 63);  // fourth circle: darker
  EXPECT_EQ(m.ram()[0x449], 0x13);
  EXPECT_EQ(m.ram()[0x44A], 40);

  SetMode(0x03);
  EXPECT_EQ(Peek16(0xB8000 + 2 * 1000), 0x0720);
  EXPECT_EQ(m.vga().DacEntry(20), (std::array<std::uint8_t, 3>{42, 21, 0}));  // AR06 -> brown
  EXPECT_EQ(m.vga().DacEntry(0x3F), (std::array<std::uint8_t, 3>{63, 63, 63}));
  EXPECT_EQ(m.ram()[0x449], 3);
  EXPECT_EQ(m.ram()[0x484], 24);
  EXPECT_EQ(m.ram()[0x485], 16);
  EXPECT_EQ(m.ram()[0x463] | (m.ram()[0x464] << 8), 0x3D4);
  Regs r;
  r.ax = 0x0F00;
  Int10(r);
  EXPECT_EQ(r.ax, 0x5003);
}

TEST(VgaBios, AdapterProbeSeesAColourVga) {
  Machine m;
  MachineScope scope(m);
  Regs r;
  r.ax = 0x1A00;
  Int10(r);
  EXPECT_EQ(r.al(), 0x1A);
  EXPECT_EQ(r.bl(), 0x08);
  r = Regs{};
  r.ax = 0x1200;
  r.bx = 0x0010;
  Int10(r);
  EXPECT_EQ(r.bh(), 0);  // colour
  EXPECT_EQ(r.bl(), 3);  // 256 KB
  r = Regs{};
  r.ax = 0x1130;
  r.bx = 0x0600;
  Int10(r);
  EXPECT_EQ(r.cx, 16);
  EXPECT_EQ(r.dx & 0xFF, 24);
  EXPECT_EQ(Peek8(FarPtr{std::uint16_t(r.bp + 'A' * 16 + 5), r.es}.Linear()),
            kTextFont8x16['A' * 16 + 5]);
}

TEST(VgaMemory, CpuWritesReachThePlanesTheSequencerSelects) {
  Machine m;
  MachineScope scope(m);
  Vga& v = m.vga();
  SetMode(0x13);  // chain-4: plane = offset & 3, plane address = offset & ~3
  Poke8(0xA0000 + 1000 + 2, 0x11);
  EXPECT_EQ(v.PlaneByte(2, 1000), 0x11);
  EXPECT_EQ(Peek8(0xA0000 + 1002), 0x11);
  EXPECT_EQ(Peek8(0xB8000), 0xFF);  // outside the 64 KB window at A0000h

  Seq(0x04, 0x06);  // unchained: every plane in the map mask, at the offset itself
  Seq(0x02, 0x05);
  Poke8(0xA0000 + 7, 0x22);
  EXPECT_EQ(v.PlaneByte(0, 7), 0x22);
  EXPECT_EQ(v.PlaneByte(1, 7), 0x00);
  EXPECT_EQ(v.PlaneByte(2, 7), 0x22);
  Out8(0x3CE, 0x04);  // read map select
  Out8(0x3CF, 0x02);
  EXPECT_EQ(Peek8(0xA0007), 0x22);
  Out8(0x3CF, 0x01);
  EXPECT_EQ(Peek8(0xA0007), 0x00);

  SetMode(0x03);  // odd/even: even offsets to plane 0, odd to plane 1, both at offset & ~1
  Poke16(0xB8000 + 2 * 81, 0x1E41);
  EXPECT_EQ(v.PlaneByte(0, 162), 0x41);
  EXPECT_EQ(v.PlaneByte(1, 162), 0x1E);
  EXPECT_EQ(Peek16(0xB8000 + 162), 0x1E41);
  EXPECT_EQ(Peek8(0xA0000), 0xFF);  // only B8000h..BFFFFh answers
}

TEST(VgaMemory, GraphicsControllerWriteModesUseTheLatches) {
  Machine m;
  MachineScope scope(m);
  Vga& v = m.vga();
  SetMode(0x13);
  Seq(0x04, 0x06);
  Seq(0x02, 0x0F);
  Poke8(0xA0010, 0xF0);  // all four planes
  Peek8(0xA0010);        // load the latches
  Out8(0x3CE, 0x05);
  Out8(0x3CF, 0x41);  // write mode 1: latches
  Poke8(0xA0020, 0x00);
  EXPECT_EQ(v.PlaneByte(3, 0x20), 0xF0);
  Out8(0x3CF, 0x40);  // write mode 0 with a bit mask and XOR
  Out8(0x3CE, 0x08), Out8(0x3CF, 0x0F);
  Out8(0x3CE, 0x03), Out8(0x3CF, 0x18);
  Poke8(0xA0010, 0xFF);
  EXPECT_EQ(v.PlaneByte(1, 0x10), 0xFF);  // low nibble 0 ^ 1, high nibble kept from the latch
  Out8(0x3CE, 0x03), Out8(0x3CF, 0x00);
  Out8(0x3CE, 0x08), Out8(0x3CF, 0x00);
  Poke8(0xA0010, 0x00);  // bit mask 0: the latches
  EXPECT_EQ(v.PlaneByte(0, 0x10), 0xF0);
}

TEST(VgaCrtc, EveryRegisterReadsBackAndCr11ProtectsTheFirstEight) {
  Machine m;
  MachineScope scope(m);
  Crtc(0x11, 0x0E);  // protection off
  for (std::uint8_t i = 0; i <= 0x18; ++i) {
    if (i == 0x11) continue;
    Crtc(i, std::uint8_t(0xA5 ^ i));
    EXPECT_EQ(ReadCrtc(i), std::uint8_t(0xA5 ^ i)) << int(i);
  }
  Crtc(0x11, 0x8E);
  EXPECT_EQ(ReadCrtc(0x11), 0x8E);
  Crtc(0x01, 0x33);
  EXPECT_EQ(ReadCrtc(0x01), 0xA5 ^ 0x01);
  Crtc(0x07, 0x00);  // only the line compare bit 8 gets through
  EXPECT_EQ(ReadCrtc(0x07), (0xA5 ^ 0x07) & ~0x10);
  Crtc(0x09, 0x47);
  EXPECT_EQ(ReadCrtc(0x09), 0x47);
}

TEST(VgaScanOut, Mode13hIsLinear) {
  Machine m;
  MachineScope scope(m);
  SetMode(0x13);
  std::vector<std::uint8_t> picture(64000);
  for (int i = 0; i < 64000; ++i) picture[i] = std::uint8_t((i % 320) ^ (i / 320) * 7);
  WriteBlock(0xA0000, picture.data(), 3);  // unaligned start and end, then the rest
  WriteBlock(0xA0003, picture.data() + 3, 64000 - 3);
  Frame f = Scan(m);
  ASSERT_EQ(f.width, 320);
  ASSERT_EQ(f.height, 200);
  EXPECT_EQ(f.pixels, picture);
  EXPECT_EQ(f.rgb[15], 0xFFFFFFu);
}

TEST(VgaScanOut, BlockModeShowsEightyByFiftyCells) {
  Machine m;
  MachineScope scope(m);
  SetMode(0x13);
  Seq(0x04, 0x06);  // chain-4 off, odd/even off
  Seq(0x02, 0x0F);
  Crtc(0x14, 0x00);  // doubleword off
  Crtc(0x17, 0xE3);  // byte addressing
  Crtc(0x09, std::uint8_t((ReadCrtc(0x09) & 0xE0) | 7));
  std::vector<std::uint8_t> cells(4000);
  for (int i = 0; i < 4000; ++i) cells[i] = std::uint8_t(i * 13 + i / 80);
  WriteBlock(0xA0000, cells.data(), cells.size());
  Frame f = Scan(m);
  ASSERT_EQ(f.width, 320);
  ASSERT_EQ(f.height, 200);
  int wrong = 0;
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 320; ++x) wrong += f.pixels[y * 320 + x] != cells[(y / 4) * 80 + x / 4];
  }
  EXPECT_EQ(wrong, 0);

  SetMode(0x13);  // the standard registers again: linear and cleared
  Poke8(0xA0000 + 321, 9);
  f = Scan(m);
  EXPECT_EQ(f.pixels[321], 9);
  EXPECT_EQ(f.pixels[1], 0);
}

TEST(VgaScanOut, StartAddressAndOffsetMoveTheGraphicsPicture) {
  Machine m;
  MachineScope scope(m);
  SetMode(0x13);
  for (int i = 0; i < 64000; ++i) Poke8(0xA0000 + i, std::uint8_t(i / 320));
  Crtc(0x0C, 0x00);
  Crtc(0x0D, 80);  // one row down (80 doublewords)
  Frame f = Scan(m);
  EXPECT_EQ(f.pixels[0], 1);
  EXPECT_EQ(f.pixels[320 * 10], 11);
}

// Pixels of text cell (col, row): 8 dots by `height` lines.
std::vector<std::uint8_t> Cell(const Frame& f, int col, int row, int height) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 8; ++x) out.push_back(f.pixels[(row * height + y) * 640 + col * 8 + x]);
  }
  return out;
}
std::vector<std::uint8_t> Glyph(const unsigned char* font, int height, std::uint8_t ch,
                                std::uint8_t fg, std::uint8_t bg) {
  std::vector<std::uint8_t> out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < 8; ++x) out.push_back((font[ch * height + y] & (0x80 >> x)) ? fg : bg);
  }
  return out;
}

TEST(VgaScanOut, TextModeDrawsGlyphsInAttributeColours) {
  struct Case {
    bool eight_line_font;
    int rows, height;
    const unsigned char* font;
  } cases[] = {{false, 25, 16, kTextFont8x16}, {true, 50, 8, kTextFont8x8}};
  for (const Case& c : cases) {
    Machine m;
    MachineScope scope(m);
    SetMode(0x03);
    if (c.eight_line_font) {
      Regs r;
      r.ax = 0x1112;
      Int10(r);
      EXPECT_EQ(m.ram()[0x484], 49);
      EXPECT_EQ(m.vga().crtc(0x09) & 0x1F, 7);
    }
    Crtc(0x0A, 0x20);  // cursor off
    int last = c.rows - 1;
    Poke16(0xB8000 + 2 * (last * 80 + 79), 0x1E41);  // 'A', yellow on blue, bottom right
    Poke16(0xB8000 + 2 * 5, 0xC76B);                 // 'k', grey on red with the blink bit
    Frame f = Scan(m);
    ASSERT_EQ(f.width, 640);
    ASSERT_EQ(f.height, 400);
    // Colour 0Eh goes through AR0E = 3Eh, 01h through AR01 = 01h.
    EXPECT_EQ(Cell(f, 79, last, c.height), Glyph(c.font, c.height, 'A', 0x3E, 0x01)) << c.rows;
    EXPECT_EQ(Cell(f, 5, 0, c.height), Glyph(c.font, c.height, 'k', 0x07, 0x04)) << c.rows;
    EXPECT_EQ(f.rgb[0x3E], 0xFFFF55u);
    Frame off = Scan(m, 16);  // blink phase off: the blinking cell shows its background
    EXPECT_EQ(Cell(off, 5, 0, c.height), std::vector<std::uint8_t>(8 * c.height, 0x04));
  }
}

// A whole screen of cells, most pairs of character and attribute repeated,
// against the cell-by-cell rule: glyph dots in the foreground, the rest in
// the background, blinking cells blank in the off phase, the underline on
// its scan line, the cursor over its cell. Twice, with the screen and the
// colours changed in between: nothing is kept from an earlier frame.
TEST(VgaScanOut, TextModeMatchesTheCellRuleOnEveryPixel) {
  Machine m;
  MachineScope scope(m);
  SetMode(0x03);
  Crtc(0x14, 0x0E);  // underline on scan line 14
  Crtc(0x0A, 0x0C);  // cursor lines 12..15
  Crtc(0x0B, 0x0F);
  Crtc(0x0E, 0x03);  // at cell 1000
  Crtc(0x0F, 0xE8);
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 80 * 25; ++i) {
      int k = round ? (i * 7) % 61 : (i * 13) % 97;
      std::uint8_t ch = std::uint8_t(0x20 + k), at = std::uint8_t(k * 37 + round);
      if (i % 17 == 0) at = 0x01;  // underlined
      if (i % 23 == 0) at = 0x89;  // underlined and blinking
      Poke16(0xB8000 + 2 * i, std::uint16_t(at << 8 | ch));
    }
    if (round) {  // another colour for attribute 1
      In8(0x3DA);
      Out8(0x3C0, 0x01);
      Out8(0x3C0, 0x2A);
      Out8(0x3C0, 0x20);
    }
    // Both phases on; the cursor's off; the blink's off; both off.
    for (std::uint64_t number : {0u, 8u, 16u, 24u}) {
      Frame f = Scan(m, number);
      ASSERT_EQ(f.width, 640);
      int wrong = 0;
      for (int i = 0; i < 80 * 25; ++i) {
        std::uint16_t cell = Peek16(0xB8000 + 2 * i);
        std::uint8_t ch = std::uint8_t(cell), at = std::uint8_t(cell >> 8);
        std::uint8_t fg = m.vga().attribute(at & 0x0F), bg = m.vga().attribute((at >> 4) & 7);
        std::vector<std::uint8_t> want = Glyph(kTextFont8x16, 16, ch, fg, bg);
        for (int y = 0; y < 16; ++y) {
          bool blank = (at & 0x80) && (number & 16);
          bool underline = y == 14 && (at & 0x77) == 0x01;
          bool cursor = i == 1000 && !(number & 8) && y >= 12;
          for (int x = 0; x < 8; ++x) {
            std::uint8_t& p = want[std::size_t(y * 8 + x)];
            if (blank) p = bg;
            if (underline && !blank) p = fg;
            if (cursor) p = fg;
          }
        }
        wrong += Cell(f, i % 80, i / 80, 16) != want;
      }
      EXPECT_EQ(wrong, 0) << "round " << round << ", frame " << number;
    }
  }
}

TEST(VgaBios, ConsoleTextShowsOnTheScreenAndScrolls) {
  Machine m;
  MachineScope scope(m);
  SetMode(0x03);
  std::string lines;
  for (int i = 0; i < 26; ++i) lines += "line " + std::to_string(i) + "\r\n";
  DosWrite(lines + "Hi");
  // 27 lines on 25 rows: "line 2" is on top, "Hi" at the bottom with the cursor after it.
  EXPECT_EQ(Peek8(0xB8000 + 0), 'l');
  EXPECT_EQ(Peek8(0xB8000 + 2 * 5), '2');
  EXPECT_EQ(Peek16(0xB8000 + 2 * (24 * 80)), 0x0748);
  EXPECT_EQ(Peek8(0xB8000 + 2 * (24 * 80 + 1)), 'i');
  EXPECT_EQ(m.vga().crtc(0x0E) * 256 + m.vga().crtc(0x0F), 24 * 80 + 2);
  Frame f = Scan(m, 0);
  EXPECT_EQ(Cell(f, 0, 24, 16), Glyph(kTextFont8x16, 16, 'H', 7, 0));
  // The cursor blinks in the cell after the text, on scan lines 13 and 14.
  EXPECT_EQ(f.pixels[(24 * 16 + 13) * 640 + 2 * 8], 7);
  EXPECT_EQ(Scan(m, 8).pixels[(24 * 16 + 13) * 640 + 2 * 8], 0);
}

std::string ReadSource(const std::string& path) {
  std::ifstream in(std::string(INTRO_SOURCE_DIR) + "/" + path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(TextFont, StoredGlyphsMatchTheirTextArt) {
  struct Case {
    const char* source;
    int height;
    const unsigned char* stored;
    std::size_t size;
  } cases[] = {{"assets/fonts/text8x16.txt", 16, kTextFont8x16, kTextFont8x16_size},
               {"assets/fonts/text8x8.txt", 8, kTextFont8x8, kTextFont8x8_size}};
  for (const Case& c : cases) {
    auto glyphs = textfont::ParseTextFont(ReadSource(c.source), c.height);
    EXPECT_EQ(glyphs, std::vector<std::uint8_t>(c.stored, c.stored + c.size)) << c.source;
    for (int ch = 0x21; ch < 0x7F; ++ch) {  // every printable character has dots
      int lit = 0;
      for (int y = 0; y < c.height; ++y) lit += glyphs[ch * c.height + y] != 0;
      EXPECT_GT(lit, 0) << c.source << " " << char(ch);
    }
  }
}

TEST(TextFont, RejectsMalformedArt) {
  const char* bad[] = {"char 41\n........\n",                      // too few rows
                       "char 1G\n",                                // bad code
                       "........\n",                               // dots outside a glyph
                       "char 41\n...x....\n",                      // not a dot
                       "char 41\n........\n........\nchar 41\n"};  // twice
  for (const char* text : bad)
    EXPECT_THROW(textfont::ParseTextFont(text, 2), textfont::ParseError) << text;
  EXPECT_EQ(textfont::ParseTextFont("# note\nchar 01\n#.......\n.......#\n", 2)[2], 0x80);
}

}  // namespace
}  // namespace platform
