/*
 * Compares the font and the two pictures compiled into the program with what the converters make
 * from their readable sources, byte for byte. Other tests check properties of the stored bytes
 * themselves: blank columns, palette ranges and mirrored rows. The last one feeds damaged sources
 * to the converters and expects each to be refused. Sources are read from disk under
 * INTRO_ASSETS_DIR while the tests run, so they need the source tree as well as the program.
 */
#include "assets/assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/assetgen/badge.h"
#include "tools/assetgen/font.h"
#include "tools/assetgen/source_text.h"
#include "tools/assetgen/title.h"

namespace assets {
namespace {

// A file that does not open is reported here but does not stop the test: the caller then gets an
// empty string. Binary mode hands the converters the line ends exactly as stored.
std::string ReadSource(const std::string& relative) {
  std::ifstream in(std::string(INTRO_ASSETS_DIR) + "/" + relative, std::ios::binary);
  EXPECT_TRUE(in) << relative;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Copies the bytes into a vector so that EXPECT_EQ compares length and contents together with a
// converter's result.
std::vector<std::uint8_t> Embedded(const std::uint8_t* bytes, std::size_t count) {
  return std::vector<std::uint8_t>(bytes, bytes + count);
}

// The other tests take their lengths from the constants, not from the arrays, so this is what ties
// the two together: 43 * 30 = 1290, 64 * 64 = 4096 and 50 * 160 = 8000.
TEST(StoredAssets, EmbeddedSizesAreTheStoredLayouts) {
  EXPECT_EQ(embedded_caption_font_size, kCaptionFontBytes);
  EXPECT_EQ(embedded_badge_picture_size, kBadgePictureBytes);
  EXPECT_EQ(embedded_title_picture_size, kTitlePictureBytes);
  EXPECT_EQ(kCaptionFontBytes, std::size_t(assetgen::kFontBytes));
  EXPECT_EQ(kBadgePictureBytes, std::size_t(assetgen::kBadgeBytes));
  EXPECT_EQ(kTitlePictureBytes, std::size_t(assetgen::kTitleBytes));
}

// The stored bytes are exactly what the converters make from the sources.
TEST(StoredAssets, MatchTheirSources) {
  EXPECT_EQ(Embedded(kCaptionFont, kCaptionFontBytes),
            assetgen::ConvertCaptionFont(ReadSource("caption_font/caption_font.txt")));
  EXPECT_EQ(Embedded(kTitlePicture, kTitlePictureBytes),
            assetgen::ConvertTitlePicture(ReadSource("title/sideways_mask.txt")));
  EXPECT_EQ(Embedded(kBadgePicture, kBadgePictureBytes), assetgen::MakeBadgePicture());
}

TEST(CaptionFont, KeepsColumnFifteenEmptyAndTheBlankBlank) {
  std::vector<std::uint8_t> font = Embedded(kCaptionFont, kCaptionFontBytes);
  for (int code = '0'; code <= 'Z'; ++code) {
    int lit = 0;
    for (int r = 0; r < 15; ++r) {
      EXPECT_FALSE(assetgen::GlyphPixel(font, code, 15, r)) << char(code) << " row " << r;
      for (int c = 0; c < 16; ++c) lit += assetgen::GlyphPixel(font, code, c, r);
    }
    // '@' lies inside the range '0'..'Z' and serves as the blank, so it is the one glyph that must
    // light nothing.
    if (code == '@') {
      EXPECT_EQ(lit, 0);
    } else {
      EXPECT_GT(lit, 0) << char(code) << " draws nothing";
    }
  }
}

// A font source with every glyph blank but two rows of '1'.
std::string BlankFontWith(const std::string& row0, const std::string& row1) {
  std::string source;
  for (char code = '0'; code <= 'Z'; ++code) {
    source += std::string("glyph ") + code + "\n";
    for (int r = 0; r < 15; ++r) {
      source += (code == '1' && r == 0   ? row0
                 : code == '1' && r == 1 ? row1
                                         : std::string(16, '.')) +
                "\n";
    }
  }
  return source;
}

// Rows are little-endian words and bit 15 is the leftmost column.
TEST(CaptionFont, StoresRowsAsLittleEndianWordsLeftColumnHigh) {
  // Row 0 lights column 0, bit 15, giving 0x8000. Row 1 lights columns 7 and 14, bits 8 and 1,
  // giving 0x0102. The low byte of each comes first.
  std::vector<std::uint8_t> font =
      assetgen::ConvertCaptionFont(BlankFontWith("#...............", ".......#......#."));
  ASSERT_EQ(font.size(), 1290u);
  const std::uint8_t* one = font.data() + 30;  // glyph 1
  EXPECT_EQ(one[0], 0x00);                     // 0x8000
  EXPECT_EQ(one[1], 0x80);
  EXPECT_EQ(one[2], 0x02);  // 0x0102
  EXPECT_EQ(one[3], 0x01);
  int lit = 0;
  // Counts bytes that are not zero, not pixels: 0x80, 0x02 and 0x01 make 3, which shows that
  // nothing else in the font was written.
  for (std::uint8_t b : font) lit += b != 0;
  EXPECT_EQ(lit, 3);
}

TEST(StoredPictures, UseTheirPaletteRanges) {
  int title_max = 0, badge_max = 0;
  for (std::size_t i = 0; i < kTitlePictureBytes; ++i)
    title_max = std::max<int>(title_max, kTitlePicture[i]);
  for (std::size_t i = 0; i < kBadgePictureBytes; ++i)
    badge_max = std::max<int>(badge_max, kBadgePicture[i]);
  EXPECT_LE(title_max, 19);
  EXPECT_LE(badge_max, 31);
  EXPECT_GE(badge_max, 28);  // the highlight reaches the white end of the ramp
  // Both sit on colour 0: the badge's corners and the title's border.
  EXPECT_EQ(kBadgePicture[0], 0);
  // Byte 4095 is row 63, column 63, the corner opposite byte 0.
  EXPECT_EQ(kBadgePicture[4095], 0);
  for (int x = 0; x < 160; ++x) EXPECT_EQ(kTitlePicture[x], 0);
}

// Stored title rows run right to left: mirroring a stored row gives the
// picture as the converter shaded it.
TEST(TitlePicture, StoresEachRowMirrored) {
  std::vector<bool> mask = assetgen::ReadTitleMask(ReadSource("title/sideways_mask.txt"));
  std::vector<std::uint8_t> shaded = assetgen::ShadeTitle(mask);
  for (int y = 0; y < 50; ++y) {
    for (int x = 0; x < 160; ++x) {
      // ASSERT ends the test at the first wrong pixel, where EXPECT could report thousands.
      ASSERT_EQ(kTitlePicture[y * 160 + (159 - x)], shaded[y * 160 + x]) << x << "," << y;
      if (mask[y * 160 + x]) {
        EXPECT_GE(shaded[y * 160 + x], 4) << x << "," << y;
      }
    }
  }
}

TEST(Converters, RejectMalformedSourcesWithTheLine) {
  struct Case {
    std::string source;
    std::string message;
  } cases[] = {
      {"glyph a\n", "line 1: glyph code outside 0..Z"},
      {"glyph 0\n................\n", "line 1: glyph 0 has fewer than 15 rows"},
      {"// c\nglyph 0\n" + std::string(13, '.') + "#.\n", "line 3: a glyph row has 16 characters"},
      {"glyph 0\n" + std::string(15, '.') + "#\n", "line 2: column 15 must stay empty"},
      {"glyph 0\n" + std::string(15, '.') + "x\n", "line 2: glyph rows hold only '#' and '.'"},
  };
  for (const Case& c : cases) {
    try {
      assetgen::ConvertCaptionFont(c.source);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const assetgen::SourceError& e) {
      EXPECT_EQ(std::string(e.what()), c.message);
    }
  }
  // The damaged copies below start from the real source, so the one change made to each is the
  // reason for the refusal: the last glyph missing, then a second glyph Z.
  std::string font = ReadSource("caption_font/caption_font.txt");
  std::string without_z = font.substr(0, font.find("glyph Z"));
  EXPECT_THROW(assetgen::ConvertCaptionFont(without_z), assetgen::SourceError);
  EXPECT_THROW(assetgen::ConvertCaptionFont(font + "\nglyph Z\n"), assetgen::SourceError);

  std::string mask = ReadSource("title/sideways_mask.txt");
  EXPECT_THROW(assetgen::ReadTitleMask(mask + std::string(160, '.') + "\n"), assetgen::SourceError);
  std::string short_row = mask;
  // Searching from size - 2 passes over a final line end and finds the one before the last line.
  // Erasing the character after it leaves that line one short.
  short_row.erase(short_row.rfind('\n', short_row.size() - 2) + 1, 1);
  EXPECT_THROW(assetgen::ReadTitleMask(short_row), assetgen::SourceError);
}

}  // namespace
}  // namespace assets
