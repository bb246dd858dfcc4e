#include "driver/text_pages.h"

#include <cstdint>

#include "driver/caption.h"
#include "driver/display.h"
#include "driver/frame_clock.h"
#include "driver/title.h"

namespace driver {
namespace {

struct Line {
  const std::uint8_t* text;  // length-prefixed caption
  std::uint16_t x, y;        // top-left pixel of the first character
};

// The captions of one page, drawn one after another with no clear between
// them; then WaitSeconds(hold_seconds) when it is above 0, then PauseAndClear.
struct Page {
  double hold_seconds;
  int count;
  Line lines[3];
};

void ShowTextPage(const Page& page) {
  for (int i = 0; i < page.count; ++i) {
    const Line& line = page.lines[i];
    DrawCaption(line.text, line.x, line.y, CaptionColour, kScreen);
  }
  if (page.hold_seconds > 0) WaitSeconds(page.hold_seconds);
  PauseAndClear();
}

// Credits.
constexpr auto kCredits = MakeCaption("CREDITS:::");
constexpr auto kCode = MakeCaption("CODE");
constexpr auto kCoders1 = MakeCaption("MARLOW;@FENWICK");
constexpr auto kCoders2 = MakeCaption("RAZ;@OSKEL");
constexpr auto kMusic = MakeCaption("MUSIC@@HALVARD");
constexpr auto kGfx = MakeCaption("GFX@@RAZ");

// Greetings.
constexpr auto kGreetings = MakeCaption("GREETINGS:::");
constexpr auto kZinc = MakeCaption("ZINC");
constexpr auto kTundra = MakeCaption("TUNDRA");
constexpr auto kGranite = MakeCaption("GRANITE");
constexpr auto kFoxglove = MakeCaption("FOXGLOVE");
constexpr auto kQvo = MakeCaption("QVO");
constexpr auto kMossberry = MakeCaption("MOSSBERRY");
constexpr auto kSaltpeter = MakeCaption("SALTPETER");
constexpr auto kHalcyon = MakeCaption("HALCYON");
constexpr auto kBramble = MakeCaption("BRAMBLE");
constexpr auto kCinders = MakeCaption("CINDERS");
constexpr auto kSnowdrop = MakeCaption("SNOWDROP");
constexpr auto kKingfish = MakeCaption("KINGFISH");
constexpr auto kAllReaders = MakeCaption("ALL@GAZETTE@READERS");

}  // namespace

void ShowTitle() {
  BlackOutPalette();
  DrawTitlePicture(assets::kTitlePicture);
  FadeInPalette();
}

void ShowCredits() {
  SetPalette(BasePalette.data());
  ClearPage(kScreen);
  static const Page kPages[] = {
      {0.0, 1, {{kCredits.data(), 60, 90}}},
      {1.0, 3, {{kCode.data(), 60, 60}, {kCoders1.data(), 60, 90}, {kCoders2.data(), 60, 120}}},
      {1.0, 1, {{kMusic.data(), 60, 90}}},
      {1.0, 1, {{kGfx.data(), 60, 90}}},
  };
  for (const Page& page : kPages) ShowTextPage(page);
}

void ShowGreetings() {
  SetPalette(BasePalette.data());
  ClearPage(kScreen);
  static const Page kPages[] = {
      {0.0, 1, {{kGreetings.data(), 100, 90}}},
      {0.0, 1, {{kZinc.data(), 120, 40}}},
      {0.0, 1, {{kTundra.data(), 10, 110}}},
      {0.0, 1, {{kGranite.data(), 15, 170}}},
      {0.0, 1, {{kFoxglove.data(), 100, 170}}},
      {0.0, 1, {{kQvo.data(), 10, 10}}},
      {0.0, 1, {{kMossberry.data(), 160, 60}}},
      {0.0, 1, {{kSaltpeter.data(), 1, 170}}},
      {0.0, 1, {{kHalcyon.data(), 150, 170}}},
      {0.0, 1, {{kBramble.data(), 140, 90}}},
      {0.0, 1, {{kCinders.data(), 140, 5}}},
      {0.0, 1, {{kSnowdrop.data(), 1, 180}}},
      {0.0, 1, {{kKingfish.data(), 10, 10}}},
      {0.0, 1, {{kAllReaders.data(), 10, 90}}},
  };
  for (const Page& page : kPages) ShowTextPage(page);
}

}  // namespace driver
