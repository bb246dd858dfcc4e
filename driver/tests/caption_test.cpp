#include "driver/caption.h"

#include <gtest/gtest.h>

#include <vector>

#include "assets/assets.h"
#include "platform/machine.h"
#include "platform/testing/machine_fixture.h"

namespace driver {
namespace {

// A machine in mode 13h with a page to draw into: the screen, or an
// off-screen page from the heap. Both pages start filled with a pattern that
// no test draws with.
class CaptionTest : public ::platform::testing::Mode13hFixture<::testing::TestWithParam<bool>> {
 protected:
  void SetUp() override {
    page_ = GetParam() ? platform::HeapAlloc(kPageBytes) : kScreen;
    before_.resize(kPageBytes);
    for (std::size_t i = 0; i < before_.size(); ++i) before_[i] = std::uint8_t(0x80 + i % 61);
    platform::WriteBlock(page_.Linear(), before_.data(), before_.size());
  }

  std::vector<std::uint8_t> Page() const {
    std::vector<std::uint8_t> bytes(kPageBytes);
    platform::ReadBlock(page_.Linear(), bytes.data(), bytes.size());
    return bytes;
  }

  // What DrawCaption must leave: the font's lit bits in `ink`, all else as before.
  std::vector<std::uint8_t> Expected(const std::uint8_t* text, int x, int y,
                                     std::uint8_t ink) const {
    std::vector<std::uint8_t> out = before_;
    for (int n = 0; n < text[0]; ++n) {
      const std::uint8_t* glyph = assets::kCaptionFont + 30 * (text[1 + n] - '0');
      for (int r = 0; r < 15; ++r) {
        unsigned word = glyph[2 * r] | (glyph[2 * r + 1] << 8);
        for (int c = 0; c < 16; ++c) {
          if (word >> (15 - c) & 1) out[(y + r) * 320 + x + 16 * n + c] = ink;
        }
      }
    }
    return out;
  }

  FrameBuffer page_;
  std::vector<std::uint8_t> before_;
};

INSTANTIATE_TEST_SUITE_P(ScreenAndHeapPage, CaptionTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "HeapPage" : "Screen"; });

constexpr auto kMusic = MakeCaption("MUSIC@@HALVARD");
constexpr auto kAllReaders = MakeCaption("ALL@GAZETTE@READERS");
constexpr auto kPunctuation = MakeCaption("0123456789:;<=>?");
constexpr auto kDot = MakeCaption(":");

// Every lit bit of every glyph lands at (pen x + c, y + r) in the colour's
// low byte; every other pixel, between the strokes too, keeps its value.
TEST_P(CaptionTest, DrawsTheLitBitsOverTheBackground) {
  struct Case {
    const std::uint8_t* text;
    std::uint16_t x, y, colour;
  } cases[] = {
      {kAllReaders.data(), 10, 90, 30},       // the widest caption, columns 10..313
      {kPunctuation.data(), 0, 185, 0x121E},  // bottom rows; the colour's high byte is dropped
      {kMusic.data(), 60, 0, 60},
  };
  for (const Case& c : cases) {
    platform::WriteBlock(page_.Linear(), before_.data(), before_.size());
    DrawCaption(c.text, c.x, c.y, c.colour, page_);
    EXPECT_EQ(Page(), Expected(c.text, c.x, c.y, std::uint8_t(c.colour))) << c.x << "," << c.y;
  }
}

TEST_P(CaptionTest, BlankAdvancesSixteenPixelsAndDrawsNothing) {
  DrawCaption(kMusic.data(), 60, 90, 30, page_);
  std::vector<std::uint8_t> page = Page();
  // "MUSIC" ends at column 139 and "HALVARD" starts at 172: columns 140..171
  // (the two blanks and the empty last column of C) keep the background.
  int changed_in_gap = 0, changed_in_c = 0;
  for (int y = 90; y < 105; ++y) {
    for (int x = 140; x < 172; ++x) changed_in_gap += page[y * 320 + x] != before_[y * 320 + x];
    for (int x = 124; x < 140; ++x) changed_in_c += page[y * 320 + x] != before_[y * 320 + x];
  }
  EXPECT_EQ(changed_in_gap, 0);
  EXPECT_GT(changed_in_c, 0);
  EXPECT_EQ(page, Expected(kMusic.data(), 60, 90, 30));
}

// A length of 0 would have the 16-bit routine draw 256 characters from past
// the text; a code outside '0'..'Z' would read past the font. Neither draws.
TEST_P(CaptionTest, EmptyTextAndCodesOutsideTheFontDrawNothing) {
  const std::uint8_t empty[] = {0, 'A', 'B'};
  DrawCaption(empty, 10, 10, 30, page_);
  EXPECT_EQ(Page(), before_);
  const std::uint8_t outside[] = {4, ' ', '[', 0xFF, ':'};
  DrawCaption(outside, 10, 10, 30, page_);
  EXPECT_EQ(Page(), Expected(kDot.data(), 10 + 3 * 16, 10, 30));
}

TEST_P(CaptionTest, BlitStripCopiesTheRightmostColumnsToTheLeftEdge) {
  std::vector<std::uint8_t> picture(64 * 64);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = std::uint8_t(i * 7 + i / 64);
  struct Case {
    std::uint16_t width, y;
    int copied;  // columns expected on the page
  } cases[] = {{0, 0, 0}, {1, 135, 1}, {10, 0, 10}, {64, 135, 64}, {64, 0, 64}, {200, 10, 64}};
  for (const Case& c : cases) {
    platform::WriteBlock(page_.Linear(), before_.data(), before_.size());
    BlitStrip(picture.data(), page_, c.width, c.y);
    std::vector<std::uint8_t> want = before_;
    for (int r = 0; r < 64; ++r) {
      for (int x = 0; x < c.copied; ++x)
        want[(c.y + r) * 320 + x] = picture[r * 64 + 64 - c.copied + x];
    }
    EXPECT_EQ(Page(), want) << "width " << c.width << " at row " << c.y;
  }
  // The real badge, whole, at the face scene's row.
  BlitStrip(assets::kBadgePicture, page_, 64, 135);
  std::vector<std::uint8_t> page = Page();
  for (int r = 0; r < 64; ++r) {
    ASSERT_TRUE(std::equal(page.begin() + (135 + r) * 320, page.begin() + (135 + r) * 320 + 64,
                           assets::kBadgePicture + 64 * r))
        << r;
  }
}

}  // namespace
}  // namespace driver
