/*
 * Checks the triangle filler pixel by pixel, and the block clear and copy at their edges. Each
 * test starts with a cleared off-screen page as TargetPage; Fill draws into it and Drawn turns the
 * page into rows of colours that can be compared with a literal. Tests that need the real screen,
 * or a background other than 0, set that up themselves. The expected rows pin the filler's integer
 * stepping, including the extra row below the bottom vertex.
 */
#include "scene3d/graphics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <map>
#include <vector>

#include "driver/video_mode.h"
#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"

namespace scene3d {
namespace {

struct Row {
  int first_column;
  std::vector<int> colours;  // left to right
  friend bool operator==(const Row&, const Row&) = default;
};
using Rows = std::map<int, Row>;  // by screen row

// Lets a failed comparison print readable rows instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Row& r) {
  os << "from " << r.first_column << ":";
  for (int c : r.colours) os << ' ' << c;
  return os;
}

// A machine with an off-screen page (cleared) as the drawing target.
class Graphics : public ::platform::testing::MachineFixture<> {
 protected:
  void SetUp() override {
    page_ = platform::HeapAlloc(64000);
    ClearBytes(page_, 64000);
    TargetPage = page_;
  }

  // The pixels that differ from 0, row by row; each row must be one run.
  Rows Drawn(platform::FarPtr page) {
    Rows rows;
    for (int y = 0; y < 200; ++y) {
      for (int x = 0; x < 320; ++x) {
        std::uint8_t c = platform::Peek8(page.Linear() + std::uint32_t(y * 320 + x));
        // Colour 0 counts as background, so a triangle that shades through 0 would be reported as
        // a gap; such a test has to read the page directly.
        if (c == 0) continue;
        // try_emplace leaves an existing row alone, so first_column stays at the leftmost pixel.
        // The next pixel must lie at first_column plus the colours collected so far.
        auto [it, fresh] = rows.try_emplace(y, Row{x, {}});
        EXPECT_EQ(it->second.first_column + int(it->second.colours.size()), x)
            << "gap in row " << y;
        it->second.colours.push_back(c);
      }
    }
    return rows;
  }
  Rows Drawn() { return Drawn(page_); }

  platform::FarPtr page_;
};

struct V {
  std::uint16_t x, y, c;
};
void Fill(const V& a, const V& b, const V& c) {
  FillTriangle(a.x, a.y, a.c, b.x, b.y, b.c, c.x, c.y, c.c);
}

// The vertices are (10, 10), (14, 12) and (12, 16). The middle vertex's column 14 is first reached
// in row 13, one row below the vertex, and row 17 is the extra one.
const Rows kFirstTriangle = {
    {10, {10, {1}}},          {11, {10, {2, 2}}},       {12, {10, {3, 3, 3, 3}}},
    {13, {11, {4, 4, 3, 3}}}, {14, {11, {6, 6, 5, 4}}}, {15, {12, {7, 6}}},
    {16, {12, {8, 7}}},       {17, {12, {8, 9}}},
};

TEST_F(Graphics, FillsTheShadedTriangleInEveryArgumentOrder) {
  std::array<V, 3> v = {V{10, 10, 1}, V{14, 12, 3}, V{12, 16, 9}};
  std::array<int, 3> order = {0, 1, 2};
  do {
    // Without this, pixels of the previous order would remain and could hide missing ones.
    ClearBytes(page_, 64000);
    Fill(v[order[0]], v[order[1]], v[order[2]]);
    // The order starts sorted, so next_permutation runs through all six arrangements.
    EXPECT_EQ(Drawn(), kFirstTriangle) << order[0] << order[1] << order[2];
  } while (std::next_permutation(order.begin(), order.end()));
}

TEST_F(Graphics, DrawsTheSamePixelsOnTheScreen) {
  driver::SetMode(0x0013);
  TargetPage = platform::kVgaWindow;
  Fill({10, 10, 1}, {14, 12, 3}, {12, 16, 9});
  EXPECT_EQ(Drawn(platform::kVgaWindow), kFirstTriangle);
}

TEST_F(Graphics, FlatTopStartsAtTheFirstTopVertexGiven) {
  struct Case {
    V a, b;
    int top_column, top_colour;
    bool check_last_row;
  } cases[] = {
      {{10, 10, 1}, {20, 10, 5}, 10, 1, true},
      {{20, 10, 5}, {10, 10, 1}, 20, 5, false},
  };
  for (const Case& c : cases) {
    ClearBytes(page_, 64000);
    Fill(c.a, c.b, {15, 20, 9});
    Rows rows = Drawn();
    ASSERT_EQ(rows.begin()->first, 10);
    ASSERT_EQ(rows.rbegin()->first, 21);  // one row below the bottom vertex
    // The top row is a single pixel at whichever top vertex came first; the full width appears
    // only in row 11.
    EXPECT_EQ(rows[10], (Row{c.top_column, {c.top_colour}}));
    EXPECT_EQ(rows[11].first_column, 10);
    EXPECT_EQ(rows[11].colours.size(), 11u);  // columns 10..20
    if (c.check_last_row) {
      EXPECT_EQ(rows[21], (Row{15, {9, 10}}));
    }
  }
}

TEST_F(Graphics, FlatBottomRunsOneRowPastTheVertices) {
  Fill({10, 10, 1}, {20, 20, 5}, {5, 20, 9});
  Rows rows = Drawn();
  ASSERT_EQ(rows.begin()->first, 10);
  ASSERT_EQ(rows.rbegin()->first, 21);
  EXPECT_EQ(rows[20].first_column, 5);
  EXPECT_EQ(rows[20].colours.size(), 16u);  // columns 5..20
  const Row& last = rows[21];
  // Both edges take one more step after row 20: the left goes from column 5 to 4 and its colour
  // from 9 to 10, the right from column 20 to 21.
  EXPECT_EQ(last.first_column, 4);
  ASSERT_EQ(last.colours.size(), 18u);  // columns 4..21
  EXPECT_EQ(last.colours.front(), 10);
  EXPECT_EQ(last.colours.back(), 5);
}

TEST_F(Graphics, ThreeEqualVerticesDrawTwoPixels) {
  Fill({10, 10, 7}, {10, 10, 7}, {10, 10, 7});
  // Even with no height the filler draws its extra row, with column and colour each one step
  // further.
  EXPECT_EQ(Drawn(), (Rows{{10, {10, {7}}}, {11, {11, {8}}}}));
}

TEST_F(Graphics, ColoursWrapWithinAByte) {
  // The extra row runs one colour past the vertices: 255 + 1 shows as 0.
  platform::FillBlock(page_.Linear(), 0x11, 64000);
  // The background is 0x11 because 0 is the result under test.
  Fill({10, 10, 255}, {10, 10, 255}, {10, 10, 255});
  const std::uint8_t* ram = platform::RamPtr(page_, 64000);
  EXPECT_EQ(ram[10 * 320 + 10], 255);
  EXPECT_EQ(ram[11 * 320 + 11], 0);
  // Exactly two bytes have lost the background, so nothing else was written.
  EXPECT_EQ(std::count(ram, ram + 64000, 0x11), 64000 - 2);
}

TEST_F(Graphics, InitGraphicsRecordsTheStartupModeAndTargetsTheScreen) {
  driver::SetMode(0x3103);
  InitGraphics();
  EXPECT_EQ(driver::StartupMode, 0x3103);
  // SetUp had pointed TargetPage at page_, so equality here shows that InitGraphics moved it.
  EXPECT_EQ(TargetPage, platform::kVgaWindow);
}

TEST_F(Graphics, BlockOperationsTouchExactlyTheirBytes) {
  std::uint8_t* ram = platform::RamPtr(page_, 64000);
  // Neighbouring bytes differ by 7, so a copy shifted by one byte cannot match.
  for (int i = 0; i < 64000; ++i) ram[i] = std::uint8_t(i * 7 + 1);
  std::vector<std::uint8_t> before(ram, ram + 64000);

  ClearBytes({100, page_.segment}, 6);
  // Two untouched bytes on either side of the cleared six guard both ends.
  for (int i = 98; i < 108; ++i) EXPECT_EQ(ram[i], i >= 100 && i < 106 ? 0 : before[i]) << i;

  driver::SetMode(0x0013);
  CopyBytes(page_, platform::kVgaWindow, 64000);
  std::vector<std::uint8_t> screen(64000);
  platform::ReadBlock(platform::kVgaWindow.Linear(), screen.data(), screen.size());
  EXPECT_TRUE(std::equal(screen.begin(), screen.end(), ram));

  // Overlapping, destination two bytes up: ascending words repeat the first.
  CopyBytes({1000, page_.segment}, {1002, page_.segment}, 8);
  // Each word read is the one just written, so the word at 1000 spreads through offset 1009; a
  // copy that buffered its source would differ.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ram[1000 + i], before[1000 + i % 2]) << i;
}

TEST_F(Graphics, BlocksWrapWithinTheirSegment) {
  // A block running past offset FFFFh continues at offset 0 of its segment.
  platform::FarPtr seg{0, 0x7000};
  std::uint8_t* ram = platform::RamPtr(seg.Linear(), 16);
  std::fill(ram, ram + 16, 0xAB);
  platform::Poke16(seg.Linear() + 0xFFFE, 0xABAB);
  // The four bytes are FFFEh, FFFFh, 0 and 1. The byte at offset 2 must keep its 0xAB, which shows
  // that the count still holds after the wrap.
  ClearBytes({0xFFFE, seg.segment}, 4);
  EXPECT_EQ(platform::Peek16(seg.Linear() + 0xFFFE), 0);
  EXPECT_EQ(ram[0], 0);
  EXPECT_EQ(ram[1], 0);
  EXPECT_EQ(ram[2], 0xAB);
}

}  // namespace
}  // namespace scene3d
