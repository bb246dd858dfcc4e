// The inspector's snapshot and panel: the stored module's cells, the rows
// around the current one, and what a whole run's frames carry (the row the
// player read, across the song's jump; the video modes; the timer).
#include "app/viewer/inspector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run/harness.h"
#include "platform/machine.h"

namespace app {
namespace {

TEST(Inspector, DecodesTheStoredModulesCells) {
  // Pattern 0's first row: "C-1 07 C2C | --- .. F03 | A-1 04 C06 | D-1 05 C02".
  const char* expected[] = {"C-1 07 C2C", "--- .. F03", "A-1 04 C06", "D-1 05 C02"};
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(CellText(ModuleCell(0, 0, ch)), expected[ch]);
  EXPECT_EQ(CellText(ModuleCell(0, 1, 0)), "--- .. ...");
  // Outside the module: an empty cell, no read past its end.
  EXPECT_EQ(CellText(ModuleCell(200, 0, 0)), "--- .. ...");
  EXPECT_EQ(CellText(ModuleCell(0, 64, 0)), "--- .. ...");
  EXPECT_EQ(ModulePattern(0), 0);
  EXPECT_EQ(ModulePattern(12), 7);
  EXPECT_EQ(ModulePattern(13), -1);
}

TEST(Inspector, CentresTheCurrentRowAndLeavesPastThePatternBlank) {
  struct Case {
    int row;
    int first_shown, last_shown;  // lines with a row (0..8), -1 for none
  };
  const Case cases[] = {{-1, -1, -1}, {0, 4, 8}, {2, 2, 8}, {30, 0, 8}, {63, 0, 4}};
  for (const Case& c : cases) {
    Inspection in;
    in.pattern = 0;
    in.row = c.row;
    std::vector<std::string> lines = PatternLines(in);
    ASSERT_EQ(lines.size(), std::size_t(2 * kPatternRowsAround + 1));
    for (int i = 0; i < int(lines.size()); ++i) {
      const bool shown = c.first_shown >= 0 && i >= c.first_shown && i <= c.last_shown;
      EXPECT_EQ(!lines[std::size_t(i)].empty(), shown) << "row " << c.row << " line " << i;
      if (shown) {
        EXPECT_EQ(std::stoi(lines[std::size_t(i)].substr(0, 2)), c.row - kPatternRowsAround + i);
      }
    }
  }
  Inspection in;
  in.pattern = 0;
  in.row = 0;
  EXPECT_EQ(PatternLines(in)[kPatternRowsAround], "00 C-1 07 C2C --- .. F03 A-1 04 C06 D-1 05 C02");
}

// A whole run's frames and what each carries.
class Recorder : public Host {
 public:
  explicit Recorder(Harness*& harness) : harness_(harness) {}
  bool WantsSound() const override { return false; }
  void OnFrame(const platform::Frame&, platform::Clocks t) override {
    frames.push_back({t, Inspect(*harness_->machine())});
  }
  struct Shot {
    platform::Clocks at;
    Inspection in;
  };
  std::vector<Shot> frames;

 private:
  Harness*& harness_;
};

TEST(Inspector, FollowsTheSongRowByRowThroughAWholeRun) {
  Options options;
  Harness* harness = nullptr;
  Recorder host(harness);
  Harness h(options, host, RunSettings{});
  harness = &h;
  ASSERT_TRUE(h.Run().complete);
  ASSERT_GT(host.frames.size(), 6000u);

  // Before the first row: nothing to centre.
  EXPECT_EQ(host.frames.front().in.row, -1);
  EXPECT_TRUE(PatternLines(host.frames.front().in)[kPatternRowsAround].empty());
  int previous_order = -1, previous_row = -1, jumps = 0;
  bool saw_13h = false, saw_blocks = false, saw_text = false;
  for (const Recorder::Shot& s : host.frames) {
    const Inspection& in = s.in;
    if (in.video == VideoKind::kChain4 && in.columns == 320 && in.rows == 200) saw_13h = true;
    if (in.video == VideoKind::kUnchained && in.columns == 80 && in.rows == 50) saw_blocks = true;
    if (in.video == VideoKind::kText && in.columns == 80 && in.rows == 25) saw_text = true;
    if (in.row < 0 || !in.playing) continue;
    // The music's interrupt: about 1000 a second.
    EXPECT_NEAR(platform::kPitHz / in.timer_period, 1000.0, 1.0);
    ASSERT_EQ(ModulePattern(in.order), in.pattern) << platform::ToSeconds(s.at);
    if (in.order == previous_order && in.row == previous_row) continue;
    // A frame lasts less than a row: each row is seen, one after the other.
    const bool next_row = in.order == previous_order && in.row == previous_row + 1;
    const bool next_pattern = previous_row == 63 && in.row == 0 &&
                              (in.order == previous_order + 1 || previous_order == 12);
    const bool first = previous_order < 0 && in.order == 0 && in.row == 0;
    EXPECT_TRUE(next_row || next_pattern || first)
        << platform::ToSeconds(s.at) << " s: " << previous_order << "/" << previous_row << " then "
        << in.order << "/" << in.row;
    // The last position's last row jumps back to position 2: that row is
    // still shown at position 12.
    if (previous_order == 12 && in.order == 2) ++jumps;
    previous_order = in.order;
    previous_row = in.row;
  }
  EXPECT_GE(jumps, 1);
  // Drawn frame after frame, only what changed each time, the panel is the
  // one drawn whole for the last frame.
  InspectorPanel panel, fresh;
  platform::Frame palette;
  InspectorFigures f;
  for (std::size_t i = 0; i < host.frames.size(); i += 7) {
    f.at = host.frames[i].at;
    f.inspection = host.frames[i].in;
    f.scene = i < host.frames.size() / 2 ? "face" : "cube";
    palette.rgb[i % 256] = std::uint32_t(i * 2654435761u) & 0xFFFFFF;
    panel.Update(f, palette);
  }
  fresh.Update(f, palette);
  EXPECT_TRUE(panel.pixels() == fresh.pixels());
  EXPECT_TRUE(saw_13h && saw_blocks && saw_text);
  // The channels and the card while the music plays.
  const Inspection& mid = host.frames[host.frames.size() / 2].in;
  EXPECT_GE(mid.card_voices, 14);
  EXPECT_GT(mid.voices_running, 0);
  int loud = 0;
  for (const ChannelInspection& c : mid.channels) loud += c.level > 0;
  EXPECT_GT(loud, 0);
}

TEST(Inspector, DrawsOnlyWhenWhatItShowsChanges) {
  InspectorPanel panel;
  platform::Frame frame;
  InspectorFigures f;
  f.inspection.taken = true;
  f.inspection.row = 5;
  EXPECT_TRUE(panel.Update(f, frame));
  EXPECT_FALSE(panel.Update(f, frame));
  frame.rgb[17] = 0x102030;  // a fade step
  EXPECT_TRUE(panel.Update(f, frame));
  const auto& px = panel.pixels();
  ASSERT_EQ(px.size(), std::size_t(InspectorPanel::kWidth) * InspectorPanel::kHeight);
  // The swatch of entry 17 shows its colour.
  EXPECT_NE(std::find(px.begin(), px.end(), 0xFF102030u), px.end());
  f.at += 1;
  EXPECT_TRUE(panel.Update(f, frame));
}

// The panel composited at each scale, whole and clipped on every side, is
// pixel for pixel the panel's pixel under each picture pixel over it.
TEST(Inspector, CompositesThePanelAtEveryScaleAndClip) {
  const int pw = InspectorPanel::kWidth, ph = InspectorPanel::kHeight;
  std::vector<std::uint32_t> panel(std::size_t(pw) * ph);
  for (std::size_t i = 0; i < panel.size(); ++i) {
    panel[i] = (i * 7919) % 5 ? InspectorPanel::kBackground : 0xFF000000u | std::uint32_t(i);
  }
  struct Case {
    int scale, x, y;
  } cases[] = {{1, 10, 5},  {2, 3, 8},    {3, 0, 0},      {4, 2, 1},    {5, 1, 2},
               {3, -7, -5}, {2, 900, 20}, {1, -100, 700}, {4, 5, -1000}};
  const int w = 1950, h = 2200;
  for (const Case& c : cases) {
    std::vector<std::uint32_t> base(std::size_t(w) * h), want;
    for (std::size_t i = 0; i < base.size(); ++i) base[i] = std::uint32_t(i * 2654435761u);
    want = base;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int px = x - c.x, py = y - c.y;
        if (px < 0 || py < 0 || px >= pw * c.scale || py >= ph * c.scale) continue;
        const std::uint32_t p = panel[std::size_t(py / c.scale) * pw + std::size_t(px / c.scale)];
        std::uint32_t& q = want[std::size_t(y) * w + x];
        q = p == InspectorPanel::kBackground ? (q >> 2) & 0x3F3F3F3Fu : p;
      }
    }
    CompositePanel(panel.data(), c.scale, base.data(), std::size_t(w), w, h, c.x, c.y);
    EXPECT_EQ(base, want) << "scale " << c.scale << " at " << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace app
