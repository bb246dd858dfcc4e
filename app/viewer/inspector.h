// The inspector: a look inside the machine for the frame on screen, the
// same in the window and in the page. When a frame is made, a small
// snapshot of the player, the card, the VGA and the timer (Inspection) is
// taken from the machine and travels with the frame; the panel draws it,
// with the frame's palette and the pattern's rows from the stored module,
// into ARGB pixels that a host only places and shows.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/frame.h"

namespace platform {
class Machine;
}

namespace app {

// --- The snapshot ---------------------------------------------------------------

struct ChannelInspection {
  std::uint8_t sample = 0;             // 1..31, 0 before the first
  std::uint16_t period = 0;            // the period playing, 0 = none
  std::uint8_t volume = 0;             // 0..63
  std::uint8_t effect = 0, param = 0;  // the current row's effect, 0..15 and its parameter
  bool running = false;                // the card's voice plays
  std::uint8_t level = 0;  // the voice's peak, 0..255 on a 48 dB scale (255 = full scale)
  bool operator==(const ChannelInspection&) const = default;
};

// What the video registers say about the picture.
enum class VideoKind : std::uint8_t { kText, kChain4, kUnchained };

struct Inspection {
  bool taken = false;  // from a machine (false: nothing to show)
  // The music: the row the player read last, -1 before its first.
  bool playing = false;  // the player serves the timer
  int order = -1, pattern = -1, row = -1;
  int song_length = 0;  // positions
  int speed = 0;        // ticks a row
  std::array<ChannelInspection, 4> channels{};
  int card_voices = 0;     // the card's active voices (14..32), 0 without a card
  int voices_running = 0;  // of those, playing
  // The machine.
  std::uint8_t bios_mode = 3;
  VideoKind video = VideoKind::kText;
  int columns = 0, rows = 0;           // text cells, pixels, or the unchained mode's byte blocks
  std::uint16_t start = 0;             // CRT start address (CR0C, CR0D)
  std::uint32_t timer_period = 65536;  // clocks between two timer interrupts
  std::uint32_t bios_ticks = 0;        // the BIOS tick count (0040:006Ch)
  bool operator==(const Inspection&) const = default;
};

// The snapshot of `machine` now (at a frame's retrace), from its registers
// and the intro's player; reads only, in a few microseconds. The machine
// must be the current one (its program data loaded).
Inspection Inspect(platform::Machine& machine);

// --- What the panel shows -----------------------------------------------------

// A pattern cell of the stored module.
struct PatternCell {
  std::uint16_t period = 0;
  std::uint8_t sample = 0, effect = 0, param = 0;
};
// Cell `channel` of row `row` (0..63) of pattern `pattern` of the intro's
// module; an empty cell outside it.
PatternCell ModuleCell(int pattern, int row, int channel);
// The module's pattern at order position `order`, -1 outside the song.
int ModulePattern(int order);

// A period as a note: "C-1".."B-3" (the note at or below it), "---" for none.
std::string NoteName(std::uint16_t period);
// A cell as a tracker shows it: "C-2 03 C30", blanks as "--- .. ...".
std::string CellText(const PatternCell& cell);

// The video mode and its geometry in words: "text 80x25", "mode 13h
// 320x200", "unchained 80x50 blocks".
std::string VideoText(const Inspection& in);

// The rows shown around the current one: kAround before and after it.
inline constexpr int kPatternRowsAround = 4;
// The pattern's lines of the panel, the current row centred: row number and
// the four cells, blank past the pattern's ends and before the music.
std::vector<std::string> PatternLines(const Inspection& in);

// What the panel is drawn from, and what a host reports of it.
struct InspectorFigures {
  platform::Clocks at = 0;  // the frame's virtual time
  Inspection inspection;
  std::string_view scene;  // empty before the first
  platform::Clocks scene_start = 0;
};

// The panel's text lines, without the pattern's rows (for tests and
// reports): the music's heading, the channels, the card, the machine.
std::vector<std::string> InspectorLines(const InspectorFigures& f);
// What the panel shows of the music and the scene, as hosts report it:
// "SECONDS ORDER PATTERN ROW SCENE" (the scene "-" before the first).
std::string InspectorRowText(const InspectorFigures& f);

// The panel, drawn into ARGB pixels (0xAARRGGBB) in the VGA's 8x16 font.
// Its background is black at 3/4 opacity; every other pixel is opaque.
class InspectorPanel {
 public:
  static constexpr int kColumns = 46, kLines = 26;
  static constexpr int kPad = 4;  // pixels around the text
  static constexpr int kWidth = kColumns * 8 + 2 * kPad;
  static constexpr int kHeight = kLines * 16 + 2 * kPad;
  static constexpr std::uint32_t kBackground = 0xC0000000u;

  InspectorPanel();
  // Draws the panel for the frame shown (its palette from `frame`) unless
  // it shows that already; returns whether the pixels changed.
  bool Update(const InspectorFigures& figures, const platform::Frame& frame);
  const std::vector<std::uint32_t>& pixels() const { return pixels_; }
  // The bands that the last Update that drew changed: bit k for the kPad +
  // 16 k .. kPad + 16 k + 15th rows (text line k), where everything but the
  // fixed border is drawn; every bit after a first draw.
  std::uint32_t changed_lines() const { return changed_lines_; }
  static constexpr std::uint32_t kAllLines = (1u << kLines) - 1;
  // The rows of the panel that the lines of `mask` cover: [first, end).
  static void LineRows(std::uint32_t mask, int& first, int& end);
  const InspectorFigures& figures() const { return figures_; }
  // Forgets what it shows: the next Update draws all of it.
  void Invalidate() { drawn_ = false; }

 private:
  void Draw(const InspectorFigures& figures, const platform::Frame& frame);
  void Text(int column, int line, std::string_view text, std::uint32_t ink);
  void Fill(int x, int y, int w, int h, std::uint32_t argb);

  // A text of the panel as drawn, on its paper.
  struct Item {
    int line, column;
    std::string text;
    std::uint32_t ink, paper;
    bool operator==(const Item&) const = default;
  };
  std::vector<std::uint32_t> pixels_;
  std::vector<Item> items_;  // as drawn last
  std::uint32_t changed_lines_ = kAllLines;
  InspectorFigures figures_;
  std::array<std::uint32_t, 256> palette_{};
  bool drawn_ = false;
};

// The panel's scale and place in a host's picture rectangle (x, y, w, h):
// the largest whole scale (1 at least) at which it fits in the picture's
// height and in half its width (most of the picture stays in view), at the
// picture's right, kPanelMargin pixels in from its top right corner.
inline constexpr int kPanelMargin = 8;
struct PanelPlace {
  int x = 0, y = 0, scale = 1;
};
PanelPlace PlacePanel(int x, int y, int w, int h);

// The panel's `argb` with each opaque colour converted by `map` to a
// picture's pixel format (the background kept as it is), for CompositePanel.
template <typename Map>
void MapPanel(const std::vector<std::uint32_t>& argb, std::vector<std::uint32_t>& out, Map map) {
  out.resize(argb.size());
  for (std::size_t i = 0; i < argb.size(); ++i) {
    out[i] = argb[i] == InspectorPanel::kBackground ? argb[i] : map(argb[i]);
  }
}

// Composites the rows first .. end - 1 of the panel `scale` times its size
// (`panel`: InspectorPanel's pixels, or MapPanel's) at (x, y) of a 32-bit
// picture at `base` (`pitch` pixels a row, base_w x base_h in all), clipped
// to it: the background darkens the picture to a quarter, every other pixel
// replaces it. With `under` (the clipped panel's size, row by row), the
// picture there is kept in it first (`save`), or put back from it (the
// picture as it was before an earlier composite).
void CompositePanel(const std::uint32_t* panel, int scale, std::uint32_t* base, std::size_t pitch,
                    int base_w, int base_h, int x, int y, int first = 0, int end = -1,
                    std::uint32_t* under = nullptr, bool save = false);
// One output row of it: n pixels of the panel's row `row` (of the panel at
// `scale`), from its column `skip` on, over `picture`, into `out` (which may
// be `picture`).
void CompositePanelRow(const std::uint32_t* panel, int scale, int row, int skip, int n,
                       const std::uint32_t* picture, std::uint32_t* out);

}  // namespace app
