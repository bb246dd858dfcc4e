#include "effects/terrain.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "driver/display.h"
#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"

namespace effects {
namespace {

// A machine with a zero-filled WorkPage and the generator at its start.
class Terrain : public ::platform::testing::MachineFixture<> {
 protected:
  void SetUp() override {
    driver::WorkPage = driver::AllocatePage();
    driver::ClearPage(driver::WorkPage);
    page_ = platform::RamPtr(driver::WorkPage, driver::kPageBytes);
    TerrainRandom = 0;
  }
  int Cell(int x, int y) const { return page_[y * 320 + x]; }

  std::uint8_t* page_ = nullptr;
};

TEST_F(Terrain, DrawsFromTheFixedGenerator) {
  const int first[] = {0, 27, 743, 174, 235};
  for (int d : first) EXPECT_EQ(TerrainDraw(863), d);
  std::uint32_t before = TerrainRandom;
  EXPECT_EQ(TerrainDraw(0), 0);
  EXPECT_EQ(TerrainRandom, before * 134775813u + 1u);  // n = 0 still advances
}

TEST(TerrainIndex, ClampsToRow198Column121) {
  struct Case {
    std::int32_t v, clamped;
  } cases[] = {{-1, 0},        {0, 0},         {63480, 63480}, {63481, 63481},
               {63482, 63481}, {63999, 63481}, {65535, 63481}};
  for (const Case& c : cases) EXPECT_EQ(ClampIndex(c.v), c.clamped) << c.v;
}

TEST_F(Terrain, SubdivisionStartsWithTheFiveMidpointsOfThePage) {
  page_[0] = page_[319] = page_[63680] = page_[63999] = 128;
  SubdivideTerrain(0, 0, 319, 199);
  // Top, left, right, bottom edge and centre of the first rectangle, from
  // the draws 0, 27, 743, 174, 235 below 863; nothing writes them again.
  EXPECT_EQ(Cell(159, 0), 79);
  EXPECT_EQ(Cell(0, 99), 66);
  EXPECT_EQ(Cell(319, 99), 92);
  EXPECT_EQ(Cell(159, 199), 88);
  EXPECT_EQ(Cell(159, 99), 93);
  // An independent evaluation of the recursion: 87,510 draws, two cells
  // still 0 (results of 0 that no neighbour recomputed), nothing above 128.
  EXPECT_EQ(TerrainRandom, 2289138418u);
  EXPECT_EQ(std::count(page_, page_ + 64000, 0), 2);
  EXPECT_EQ(*std::max_element(page_, page_ + 64000), 128);
}

TEST_F(Terrain, SmoothingReadsOffThePageAtRow198Column121) {
  // A single raised cell at 63481: the cells of rows 0 and 199 that reach
  // off the page all read it, already smoothed or not as the order says.
  page_[63481] = 100;
  SmoothTerrain();
  struct Case {
    int index, value;
  } cases[] = {
      {0, 50},                              // both clamped terms: (100 + 100 + 0 + 0) / 4
      {1, 37},                              // (100 + 50) / 4, the left neighbour already smoothed
      {2, 34},     {319, 33},   {320, 20},  // row 1 starts below the new row 0
      {63161, 25}, {63480, 25}, {63481, 12},
      {63482, 4},  {63680, 15},  // (12 + P[0] = 50 + 0 + 0) / 4
      {63681, 16}, {63999, 15},
  };
  for (const Case& c : cases) EXPECT_EQ(page_[c.index], c.value) << c.index;
}

TEST_F(Terrain, MakesTheSameLandscapeEveryRun) {
  platform::Clocks start = machine_.Now();
  MakeTerrain();
  // The generation takes its time, well inside the backdrop's 3 s.
  double seconds = platform::ToSeconds(machine_.Now() - start);
  EXPECT_GT(seconds, 0.1);
  EXPECT_LT(seconds, 1.0);
  // The corners are smoothed like every other cell.
  EXPECT_EQ(Cell(0, 0), 41);
  EXPECT_EQ(Cell(319, 0), 42);
  EXPECT_EQ(Cell(0, 199), 44);
  EXPECT_EQ(Cell(319, 199), 42);
  EXPECT_EQ(*std::min_element(page_, page_ + 64000), 9);
  EXPECT_EQ(*std::max_element(page_, page_ + 64000), 89);
  // FNV-1a of the whole field, from an independent evaluation.
  std::uint32_t h = 0x811C9DC5u;
  for (int k = 0; k < 64000; ++k) h = (h ^ page_[k]) * 0x01000193u;
  EXPECT_EQ(h, 0xBC401F11u);
}

}  // namespace
}  // namespace effects
