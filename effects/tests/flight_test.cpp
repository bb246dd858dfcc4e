#include "effects/flight.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "assets/assets.h"
#include "driver/caption.h"
#include "driver/display.h"
#include "driver/frame_clock.h"
#include "driver/video_mode.h"
#include "effects/terrain.h"
#include "platform/machine.h"
#include "platform/testing/dac_log.h"
#include "platform/testing/machine_fixture.h"
#include "platform/vga.h"
#include "scene3d/graphics.h"

namespace effects {
namespace {

using Picture = std::vector<std::uint8_t>;

std::uint32_t Fnv(const std::uint8_t* p, std::size_t n) {
  std::uint32_t h = 0x811C9DC5u;
  for (std::size_t k = 0; k < n; ++k) h = (h ^ p[k]) * 0x01000193u;
  return h;
}

// A machine with a HeightMap page and a cleared off-screen target.
class Landscape : public ::platform::testing::MachineFixture<> {
 protected:
  void SetUp() override {
    map_ = driver::AllocatePage();
    target_ = driver::AllocatePage();
    scene3d::TargetPage = target_;
    heights_ = platform::RamPtr(map_, 64000);
    std::fill(heights_, heights_ + 64000, 0);
  }

  Picture Render(std::uint16_t z, std::uint16_t h) {
    scene3d::ClearBytes(target_, 64000);
    RenderLandscape(map_, 130, z, h);
    const std::uint8_t* p = platform::RamPtr(target_, 64000);
    return Picture(p, p + 64000);
  }
  // The terrain of the intro, halved as the flight halves it.
  void LoadTerrain() {
    driver::WorkPage = target_;
    driver::ClearPage(target_);
    TerrainRandom = 0;
    MakeTerrain();
    const std::uint8_t* t = platform::RamPtr(target_, 64000);
    for (int k = 0; k < 64000; ++k) heights_[k] = std::uint8_t(t[k] / 2);
  }
  int FirstPaintedRow(const Picture& p) {
    auto it = std::find_if(p.begin(), p.end(), [](std::uint8_t c) { return c != 0; });
    return it == p.end() ? 200 : int(it - p.begin()) / 320;
  }

  platform::FarPtr map_, target_;
  std::uint8_t* heights_ = nullptr;
};

TEST_F(Landscape, TheFarthestSlicePaintsNothing) {
  // Flat ground of height 10: slice n paints colour 32 + 2n + 10 only. Slice
  // 40 would paint 122 and, from the clip start, rows far down the page;
  // instead the picture starts at the row where slice 40 ended (149), in the
  // colour of slice 39.
  std::fill(heights_, heights_ + 64000, 10);
  Picture p = Render(0, 0);
  EXPECT_EQ(std::count(p.begin(), p.end(), 122), 0);
  EXPECT_EQ(FirstPaintedRow(p), 149);
  for (int x = 0; x < 320; ++x) EXPECT_EQ(p[149 * 320 + x], 120) << x;
}

TEST_F(Landscape, NeverReachesTheTop84Rows) {
  // The highest ground possible, with the camera on the floor: slice 40 ends
  // on row 84 and slice 39 paints from there.
  std::fill(heights_, heights_ + 64000, 64);
  EXPECT_EQ(FirstPaintedRow(Render(0, 0)), 84);
  LoadTerrain();
  for (std::uint16_t z = 199, frame = 0; frame < 50; ++frame, z = std::uint16_t((z + 4) % 200)) {
    EXPECT_GE(FirstPaintedRow(Render(z, heights_[z * 320 + 130])), 84) << z;
  }
}

TEST_F(Landscape, SlicesReadTheFortyOneRowsAheadOfTheCamera) {
  // High ground everywhere (every slice shows a strip); dig one map row down
  // at a time: only the rows the slices read change the picture. With
  // Z = 199 they are 199, 0, 1, ..., 39.
  std::fill(heights_, heights_ + 64000, 64);
  Picture high = Render(199, 0);
  std::set<int> seen, expected = {199};
  for (int r = 0; r <= 39; ++r) expected.insert(r);
  for (int r = 0; r < 200; ++r) {
    std::fill(heights_ + r * 320, heights_ + r * 320 + 320, 0);
    if (Render(199, 0) != high) seen.insert(r);
    std::fill(heights_ + r * 320, heights_ + r * 320 + 320, 64);
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(Landscape, DrawsTheIntroTerrainAsAReferenceDoes) {
  // Frames of the intro's own terrain, hashed by an independent evaluation.
  LoadTerrain();
  struct Case {
    std::uint16_t z;
    int camera_height, first_row;
    std::uint32_t fnv;
  } cases[] = {{199, 23, 112, 0xB25E5B72u}, {3, 35, 114, 0xB9EE1D80u}, {103, 28, 116, 0xCCE7C1C9u}};
  for (const Case& c : cases) {
    std::uint16_t h = heights_[c.z * 320 + 130];
    EXPECT_EQ(h, c.camera_height);
    Picture p = Render(c.z, h);
    EXPECT_EQ(FirstPaintedRow(p), c.first_row) << c.z;
    EXPECT_EQ(Fnv(p.data(), p.size()), c.fnv) << c.z;
  }
}

TEST_F(Landscape, DrawsOnTheScreenAsOffScreen) {
  LoadTerrain();
  Picture off = Render(199, 23);
  driver::SetMode(0x0013);
  scene3d::TargetPage = platform::kVgaWindow;
  RenderLandscape(map_, 130, 199, 23);
  Picture screen(64000);
  platform::ReadBlock(platform::kVgaWindow.Linear(), screen.data(), screen.size());
  EXPECT_EQ(screen, off);
}

TEST_F(Landscape, FreesItsColumnClipEveryFrame) {
  std::uint32_t before = platform::CurrentMachine().heap_in_use();
  Render(0, 0);
  EXPECT_EQ(platform::CurrentMachine().heap_in_use(), before);
}

// The whole scene on a machine whose timer runs at 1 kHz with a handler that
// only counts, with the badge fully in and the whole title.
void CountingTimer() {
  driver::TickCount = driver::TickCount + 1;
  platform::Out8(0x20, 0x20);  // end of interrupt
}

class Flight : public ::platform::testing::MachineFixture<> {
 protected:
  void SetUp() override {
    driver::SetMode(0x0013);
    driver::WorkPage = driver::AllocatePage();
    driver::ClearPage(driver::WorkPage);
    TerrainRandom = 0;
    MakeTerrain();
    driver::TickCount = 0;
    driver::ScrollPos = 1024;
    std::copy_n(driver::TitleCorrect.begin(), 17, driver::TitleText.begin());
    platform::Out8(0x43, 0x36);  // channel 0, mode 3, reload 1193
    platform::Out8(0x40, 1193 & 0xFF);
    platform::Out8(0x40, 1193 >> 8);
    platform::DosSetVector(8, platform::CodeAddress(&CountingTimer));
  }

  platform::testing::DacLog spy_{machine_};
};

TEST_F(Flight, ProgramsItsRampAndNothingElse) {
  driver::TickCount = 20000;  // past the end: one frame
  FlyOverTerrain();
  std::set<int> entries;
  for (const auto& [n, rgb] : spy_.Sent()) entries.insert(n);
  EXPECT_EQ(entries.size(), 130u);
  EXPECT_EQ(*entries.begin(), 32);
  EXPECT_EQ(*entries.rbegin(), 161);
  using Rgb = std::array<int, 3>;
  EXPECT_EQ(spy_.Sent().at(161), (Rgb{4, 0, 2}));
  EXPECT_EQ(spy_.Sent().at(100), (Rgb{35, 10, 17}));
  EXPECT_EQ(spy_.Sent().at(42), (Rgb{64, 20, 32}));
  EXPECT_EQ(spy_.Sent().at(32), (Rgb{69, 21, 34}));  // sent as computed
  EXPECT_EQ(machine_.vga().DacEntry(32), (std::array<std::uint8_t, 3>{5, 21, 34}));
}

TEST_F(Flight, FliesFourRowsAFrameUntilTick11700) {
  // The landscapes for the camera rows 199, 3, 7, ... (50 of them), and the
  // top of the frame: the badge alone, then with the title from tick 3601.
  std::vector<Picture> landscapes;
  Picture badge(84 * 320), titled;
  {
    platform::FarPtr map = driver::AllocatePage(), page = driver::AllocatePage();
    std::uint8_t* m = platform::RamPtr(map, 64000);
    const std::uint8_t* w = platform::RamPtr(driver::WorkPage, 64000);
    for (int k = 0; k < 64000; ++k) m[k] = std::uint8_t(w[k] / 2);
    scene3d::TargetPage = page;
    const std::uint8_t* p = platform::RamPtr(page, 64000);
    for (std::uint16_t z = 199, i = 0; i < 50; ++i, z = std::uint16_t((z + 4) % 200)) {
      scene3d::ClearBytes(page, 64000);
      RenderLandscape(map, 130, z, m[z * 320 + 130]);
      landscapes.emplace_back(p + 84 * 320, p + 64000);
      EXPECT_TRUE(std::all_of(p, p + 84 * 320, [](std::uint8_t c) { return c == 0; })) << z;
    }
    scene3d::ClearBytes(page, 64000);
    driver::BlitStrip(assets::kBadgePicture, page, 64, 0);
    badge.assign(p, p + 84 * 320);
    driver::DrawCaption(driver::TitleText.data(), 65, 20, 30, page);
    titled.assign(p, p + 84 * 320);
    driver::FreePage(map);
    driver::FreePage(page);
  }
  ASSERT_NE(badge, titled);

  // Every retrace shows a frame: which camera row, which top?
  std::vector<int> rows, tops;
  machine_.SetFrameSink([&](const platform::Frame& f, platform::Clocks) {
    if (std::all_of(f.pixels.begin(), f.pixels.end(), [](std::uint8_t c) { return c == 0; })) {
      return;  // the blank screen before the first frame
    }
    Picture top(f.pixels.begin(), f.pixels.begin() + 84 * 320);
    Picture bottom(f.pixels.begin() + 84 * 320, f.pixels.end());
    auto it = std::find(landscapes.begin(), landscapes.end(), bottom);
    rows.push_back(it == landscapes.end() ? -1 : int(it - landscapes.begin()));
    tops.push_back(top == badge ? 0 : top == titled ? 1 : -1);
  });

  std::uint32_t heap_before = platform::CurrentMachine().heap_in_use();
  FlyOverTerrain();
  machine_.SetFrameSink(nullptr);

  EXPECT_GT(driver::TickCount, 11700);
  EXPECT_LE(driver::TickCount, 11700 + 16);  // left at the first frame past it
  EXPECT_EQ(platform::CurrentMachine().heap_in_use(), heap_before);
  // One frame per refresh for 11.7 s, each from the next camera row.
  ASSERT_GT(rows.size(), 800u);
  for (std::size_t k = 0; k < rows.size(); ++k) ASSERT_EQ(rows[k], int(k % 50)) << k;
  // The top rows hold the badge, and the title once 3.6 s have passed.
  std::size_t untitled = std::size_t(std::count(tops.begin(), tops.end(), 0));
  EXPECT_EQ(std::count(tops.begin(), tops.end(), -1), 0);
  EXPECT_TRUE(std::is_sorted(tops.begin(), tops.end()));
  EXPECT_NEAR(double(untitled), 3.6 * 70.086, 2.0);
}

}  // namespace
}  // namespace effects
