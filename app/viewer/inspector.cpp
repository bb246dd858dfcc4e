/*
 * Takes a snapshot of the music player, the sound card, the VGA and the timer, turns it into text,
 * and draws that with meters and a palette into a panel laid over the picture. Inspect reads the
 * machine; the text functions after it use only the snapshot and the stored module.
 * InspectorPanel::Update compares new figures with those last drawn, redraws what differs and
 * records the text lines touched. The composite functions then enlarge the panel's pixels and
 * blend them with the picture, row by row.
 */
#include "app/viewer/inspector.h"

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "assets/assets.h"
#include "music/player.h"
#include "music/song.h"
#include "platform/gf1.h"
#include "platform/machine.h"
#include "platform/text_fonts.h"
#include "platform/vga.h"

namespace app {
namespace {

// The stored module's layout ("M.K.": 31 samples, 128 order entries).
constexpr std::size_t kSongLengthAt = 950, kOrderAt = 952, kPatternsAt = 1084;
// A row is four channels of four bytes, so a pattern takes 64 * 16 = 1024 bytes.
constexpr int kRowBytes = 16, kPatternRows = 64;

// A meter's range: 48 dB below full scale to full scale.
constexpr double kMeterDb = 48.0;
// The bytes around a voice's position whose peak its meter shows (about a
// frame's worth at the module's pitches).
constexpr std::uint32_t kPeakBefore = 96, kPeakAfter = 32;

// The card's gain of a 12-bit volume (gf1.h, register 09h).
double CardGain(std::uint16_t v) {
  // The top four bits are an exponent and the low eight a mantissa, so each step of the exponent
  // doubles the gain. FFFh gives 511 * 32768 over the same number, exactly 1; volume 0 gives a
  // tiny gain, not zero.
  return (256.0 + (v & 0xFF)) * std::ldexp(1.0, v >> 8) / (511.0 * 32768.0);
}

// The meter of a voice at card address `position`, its sample lying from
// `first` for `length` bytes.
std::uint8_t VoiceLevel(const platform::Gf1& card, const platform::Gf1::VoiceView& v,
                        std::uint32_t first, std::uint32_t length) {
  // A stopped voice keeps its position and volume, so without this test its meter would stay up.
  if (!v.running || length == 0) return 0;
  // The window is cut to the sample, so neighbouring sample data does not count. The comparison
  // before the subtraction keeps a position below 96 from wrapping round to a huge unsigned
  // address.
  std::uint32_t lo = std::max(first, v.position > kPeakBefore ? v.position - kPeakBefore : 0u);
  std::uint32_t hi = std::min(first + length, v.position + kPeakAfter);
  // Start and length come from the player's state, so both ends are also held to the card's memory
  // before it is indexed. If that leaves `lo` at or past `hi`, the loop does not run and the peak
  // is 0.
  lo = std::min<std::uint32_t>(lo, platform::Gf1::kMemoryBytes);
  hi = std::min<std::uint32_t>(hi, platform::Gf1::kMemoryBytes);
  int peak = 0;
  for (std::uint32_t a = lo; a < hi; ++a) {
    // The bytes are signed samples. The peak can reach 128, from -128, which is why the amplitude
    // is divided by 128 below.
    peak = std::max(peak, std::abs(int(std::int8_t(card.memory()[a]))));
  }
  const double amplitude = CardGain(v.volume) * peak / 128.0;
  // A peak of 0 has no logarithm to show, so silence leaves here.
  if (amplitude <= 0) return 0;
  const double db = 20 * std::log10(amplitude);
  // Linear in decibels: 0 dB gives 255, -24 dB gives 127, and -48 dB or less gives 0.
  return std::uint8_t(std::clamp(255.0 * (1 + db / kMeterDb), 0.0, 255.0));
}

// The order position of the row the player read last: the one before the
// next, unless an effect of that row changed the next (a position jump):
// then the first position that holds its pattern.
int PlayingOrder(const music::Player& p, int pattern) {
  // The order table has 128 entries, so a larger song length must not carry the search past it.
  const int length = std::min<int>(p.Module.SongLength, 128);
  // The mask keeps the index inside the table: a next position of 5 gives 4, and 0 gives 127.
  const int before = (int(p.Song.SongPosition & 0xFF) - 1) & 0x7F;
  // Tried before the search because a pattern may stand at several positions, and the search would
  // report the first of them.
  if (p.Module.OrderTable[std::size_t(before)] == pattern) return before;
  for (int q = 0; q < length; ++q) {
    if (p.Module.OrderTable[std::size_t(q)] == pattern) return q;
  }
  // The pattern is at no position of the song.
  return -1;
}

void InspectMusic(platform::Machine& m, Inspection& in) {
  const music::Player& p = music::ActivePlayer();
  in.playing = p.MusicPlaying;
  in.song_length = p.Module.SongLength;
  in.speed = p.Song.Speed;
  // The pattern block is kept as a real-mode segment; times 16 it is a linear address that can be
  // compared with the cursor.
  const std::uint32_t base = std::uint32_t(p.Module.PatternBlock) << 4;
  const std::uint32_t row_bytes = std::uint32_t(p.Module.VoiceCount) * 4;
  // At least one whole row must have been read. Before that, or with no module loaded, the
  // position fields keep their defaults; this also prevents a division by zero and an index below
  // 0.
  if (p.MusicLoaded && base != 0 && row_bytes != 0 && p.Song.PatternCursor >= base + row_bytes) {
    // The cursor already stands after the row last read, hence the -1. With four voices a row is
    // 16 bytes, so a cursor 1056 bytes in gives 66 - 1 = 65: pattern 1, row 1.
    const std::uint32_t index = (p.Song.PatternCursor - base) / row_bytes - 1;
    in.pattern = int(index / kPatternRows);
    in.row = int(index % kPatternRows);
    in.order = PlayingOrder(p, in.pattern);
  }
  platform::Gf1* card = m.gf1();
  for (std::size_t ch = 0; ch < in.channels.size(); ++ch) {
    const music::ChannelState& c = p.Channels[ch];
    ChannelInspection& out = in.channels[ch];
    out.sample = std::uint8_t(c.Sample);
    out.period = c.Period;
    out.volume = std::uint8_t(c.Volume);
    out.effect = c.Effect;
    out.param = c.EffectParam;
    if (card) {
      // Channel and card voice share a number, so the player's view and the card's view of a
      // channel are joined by index.
      const platform::Gf1::VoiceView v = card->voice(int(ch));
      out.running = v.running;
      out.level = VoiceLevel(*card, v, c.SampleStart, c.SampleEnd);
    }
  }
  if (card) {
    // Without a card both counts keep their defaults, and InspectorLines takes a voice count of
    // zero as "no sound card".
    in.card_voices = card->active_voices();
    for (int v = 0; v < in.card_voices; ++v) in.voices_running += card->voice(v).running;
  }
}

void InspectVideo(platform::Machine& m, Inspection& in) {
  const platform::Vga& vga = m.vga();
  in.bios_mode = vga.bios_mode();
  // Either the attribute controller's mode register or the graphics controller's miscellaneous
  // register can mark the mode as graphics.
  const bool graphics = (vga.attribute(0x10) & 0x01) || (vga.graphics(6) & 0x01);
  const bool chain4 = vga.sequencer(4) & 0x08;  // SR04 bit 3
  const int overflow = vga.crtc(7);             // CR07 bits 1 and 6: display end bits 8, 9
  // The register holds the number of the last line, so 1 is added. The shifts move bit 1 to bit 8
  // and bit 6 to bit 9: 8Fh with bit 1 set is 18Fh, which makes 400 lines.
  const int lines = (vga.crtc(0x12) | (overflow & 0x02) << 7 | (overflow & 0x40) << 3) + 1;
  // How many scan lines one row takes: a register value of 41h gives 2, so 400 lines are 200 rows.
  // Bit 7 doubles every line.
  const int scan = ((vga.crtc(9) & 0x1F) + 1) * ((vga.crtc(9) & 0x80) ? 2 : 1);  // CR09
  const int chars = vga.crtc(1) + 1;                                             // CR01
  in.video = !graphics ? VideoKind::kText : chain4 ? VideoKind::kChain4 : VideoKind::kUnchained;
  // In chain-4 mode a character clock covers four pixels, so 80 of them are 320 columns. The other
  // kinds stay in characters, which VideoText calls blocks for unchained modes.
  in.columns = in.video == VideoKind::kChain4 ? chars * 4 : chars;
  in.rows = lines / scan;
  in.start = std::uint16_t(vga.crtc(0x0C) << 8 | vga.crtc(0x0D));
}

}  // namespace

Inspection Inspect(platform::Machine& m) {
  Inspection in;
  in.taken = true;
  InspectMusic(m, in);
  InspectVideo(m, in);
  // The timer chip counts a reload value of 0 as 65536. Storing it that way also keeps the rate in
  // InspectorLines from dividing by zero.
  in.timer_period = m.timer_reload() == 0 ? 65536u : m.timer_reload();
  // 46Ch is the tick counter in the BIOS data area.
  std::memcpy(&in.bios_ticks, m.ram() + 0x46C, 4);  // little-endian, as the host is
  return in;
}

// --- What the panel shows -------------------------------------------------------

PatternCell ModuleCell(int pattern, int row, int channel) {
  // Pattern 1, row 2, channel 3 lies at 1084 + 1024 + 32 + 12 = 2152. Negative arguments wrap
  // here, but the test below returns before the offset is used.
  const std::size_t at = kPatternsAt + std::size_t(pattern) * kPatternRows * kRowBytes +
                         std::size_t(row) * kRowBytes + std::size_t(channel) * 4;
  if (pattern < 0 || row < 0 || row >= kPatternRows || channel < 0 || channel > 3 ||
      at + 4 > kModuleImage_size) {
    // An empty cell, which CellText shows as dashes and dots, so callers need no range check of
    // their own.
    return {};
  }
  const unsigned char* b = kModuleImage + at;
  // The sample number is split over two bytes. 11 AC 2C 20 (hex) gives period 1ACh = 428, sample
  // 12h = 18, effect Ch and parameter 20h.
  return PatternCell{std::uint16_t((b[0] & 0x0F) << 8 | b[1]),
                     std::uint8_t((b[0] & 0xF0) | b[2] >> 4), std::uint8_t(b[2] & 0x0F), b[3]};
}

int ModulePattern(int order) {
  // Entries past the song's length may hold leftover numbers, so they count as no pattern.
  if (order < 0 || order >= std::min<int>(kModuleImage[kSongLengthAt], 128)) return -1;
  return kModuleImage[kOrderAt + std::size_t(order)];
}

std::string NoteName(std::uint16_t period) {
  if (period == 0) return "---";
  static constexpr const char* kNames[12] = {"C-", "C#", "D-", "D#", "E-", "F-",
                                             "F#", "G-", "G#", "A-", "A#", "B-"};
  const int note = music::NoteOfCellPeriod(period);
  // Octaves are shown from 1: note 14 is 14 % 12 = 2, "D-", and 14 / 12 = 1, so "D-2".
  return std::string(kNames[note % 12]) + char('1' + note / 12);
}

std::string CellText(const PatternCell& c) {
  char text[16];
  char sample[4] = {'.', '.', 0};
  if (c.sample) std::snprintf(sample, sizeof sample, "%02u", unsigned(c.sample));
  // Effect 0 with parameter 0 does nothing and is shown as dots; effect 0 with a parameter is an
  // arpeggio and is written out.
  if (c.effect == 0 && c.param == 0) {
    std::snprintf(text, sizeof text, "%s %s ...", NoteName(c.period).c_str(), sample);
  } else {
    std::snprintf(text, sizeof text, "%s %s %X%02X", NoteName(c.period).c_str(), sample,
                  unsigned(c.effect), unsigned(c.param));
  }
  return text;
}

std::string VideoText(const Inspection& in) {
  char text[48];
  switch (in.video) {
    case VideoKind::kText:
      std::snprintf(text, sizeof text, "text %dx%d", in.columns, in.rows);
      break;
    case VideoKind::kChain4:
      std::snprintf(text, sizeof text, "mode %02Xh %dx%d", unsigned(in.bios_mode), in.columns,
                    in.rows);
      break;
    case VideoKind::kUnchained:
      std::snprintf(text, sizeof text, "unchained %dx%d blocks", in.columns, in.rows);
      break;
  }
  return text;
}

std::vector<std::string> PatternLines(const Inspection& in) {
  // The number of lines is the same for every row, so the current one stays in the middle. Places
  // before row 0 or after row 63 are left blank, and all are blank when no row is known.
  std::vector<std::string> lines;
  for (int r = in.row - kPatternRowsAround; r <= in.row + kPatternRowsAround; ++r) {
    if (in.row < 0 || r < 0 || r >= kPatternRows) {
      lines.emplace_back();
      continue;
    }
    char number[4];
    std::snprintf(number, sizeof number, "%02d", r);
    std::string line = number;
    for (int ch = 0; ch < 4; ++ch) {
      line += ' ';
      line += CellText(ModuleCell(in.pattern, r, ch));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string InspectorRowText(const InspectorFigures& f) {
  char line[96];
  const Inspection& in = f.inspection;
  // The scene is printed by its length, not up to a null character. A missing scene becomes "-",
  // so every line has the same five fields.
  std::snprintf(line, sizeof line, "%.9f %d %d %d %.*s", platform::ToSeconds(f.at), in.order,
                in.pattern, in.row, f.scene.empty() ? 1 : int(f.scene.size()),
                f.scene.empty() ? "-" : f.scene.data());
  return line;
}

// Draw picks these lines by index: 0 is the music heading, 1 to 4 the channels, 5 the card, and
// the machine's lines run from 6 to the end. A line added before index 6 has to be matched there.
std::vector<std::string> InspectorLines(const InspectorFigures& f) {
  const Inspection& in = f.inspection;
  std::vector<std::string> lines;
  char line[64];
  // A negative row means that no row has been read yet.
  if (in.row < 0) {
    std::snprintf(line, sizeof line, "MUSIC  %s", in.playing ? "starting" : "not playing");
  } else {
    std::snprintf(line, sizeof line, "MUSIC  order %02d/%02d pattern %02d row %02d speed %d",
                  in.order, in.song_length, in.pattern, in.row, in.speed);
  }
  lines.push_back(line);
  for (std::size_t ch = 0; ch < in.channels.size(); ++ch) {
    const ChannelInspection& c = in.channels[ch];
    char sample[4] = {'.', '.', 0};
    if (c.sample) std::snprintf(sample, sizeof sample, "%02u", unsigned(c.sample));
    std::snprintf(line, sizeof line, "%zu  %s  %s  %02u  %X%02X", ch + 1,
                  NoteName(c.period).c_str(), sample, unsigned(c.volume), unsigned(c.effect),
                  unsigned(c.param));
    lines.push_back(line);
  }
  if (in.card_voices) {
    std::snprintf(line, sizeof line, "card %d voices active, %d playing", in.card_voices,
                  in.voices_running);
  } else {
    std::snprintf(line, sizeof line, "no sound card");
  }
  lines.push_back(line);
  lines.push_back(VideoText(in));
  std::snprintf(line, sizeof line, "start %04Xh", unsigned(in.start));
  lines.push_back(line);
  // The longest period, 65536, gives the PC's usual 18.2 Hz.
  std::snprintf(line, sizeof line, "timer %.2f Hz", platform::kPitHz / in.timer_period);
  lines.push_back(line);
  std::snprintf(line, sizeof line, "BIOS ticks %u", unsigned(in.bios_ticks));
  lines.push_back(line);
  // One line without a scene, two with one, so the lines after this point shift when a scene
  // begins or ends.
  if (f.scene.empty()) {
    lines.push_back("scene -");
  } else {
    std::snprintf(line, sizeof line, "scene %.*s", int(f.scene.size()), f.scene.data());
    lines.push_back(line);
    std::snprintf(line, sizeof line, " from %.3f s", platform::ToSeconds(f.scene_start));
    lines.push_back(line);
  }
  std::snprintf(line, sizeof line, "time %.3f s", platform::ToSeconds(f.at));
  lines.push_back(line);
  return lines;
}

// --- The panel's pixels ---------------------------------------------------------

namespace {

// Colours are ARGB with full alpha.
constexpr std::uint32_t kInk = 0xFFD0D0D0u, kHeading = 0xFFFFE060u, kDim = 0xFF707070u;
constexpr std::uint32_t kCurrentBar = 0xFF203880u, kMeterOff = 0xFF303030u;
constexpr int kMeterColumns = 20;

// Where the panel's parts begin, in text lines.
constexpr int kPatternLine = 1, kChannelLine = 11, kCardLine = 15, kMachineLine = 17;
constexpr int kPaletteColumn = 30;  // the swatches, right of the machine's lines

// Each of the 20 segments stands for 2.4 dB: 0 to 13 are green, 14 to 17 yellow, and 18 and 19
// red, the top 4.8 dB.
std::uint32_t MeterColour(int segment) {
  if (segment >= kMeterColumns - 2) return 0xFFFF4040u;
  if (segment >= kMeterColumns - 6) return 0xFFFFD040u;
  return 0xFF40D060u;
}

}  // namespace

InspectorPanel::InspectorPanel() : pixels_(std::size_t(kWidth) * kHeight, kBackground) {}

// Returns whether anything was drawn. The time is part of the comparison, so a new moment redraws
// even when the rest is equal. After a false return the record of changed lines is still that of
// the last draw.
bool InspectorPanel::Update(const InspectorFigures& f, const platform::Frame& frame) {
  if (drawn_ && f.at == figures_.at && f.inspection == figures_.inspection &&
      f.scene == figures_.scene && f.scene_start == figures_.scene_start && frame.rgb == palette_) {
    return false;
  }
  changed_lines_ = 0;
  // Draw compares against the old figures, palette and `drawn_`, so these may be updated only
  // after it.
  Draw(f, frame);
  figures_ = f;
  palette_ = frame.rgb;
  drawn_ = true;
  return true;
}

void InspectorPanel::LineRows(std::uint32_t mask, int& first, int& end) {
  first = end = 0;
  if (!mask) return;
  first = kPad + std::countr_zero(mask) * 16;
  end = kPad + (32 - std::countl_zero(mask)) * 16;
}

void InspectorPanel::Fill(int x, int y, int w, int h, std::uint32_t argb) {
  // Whatever sticks out of the panel is cut off, so a long text's background cannot run into the
  // next pixel row.
  for (int r = std::max(0, y); r < std::min(kHeight, y + h); ++r) {
    std::uint32_t* row = &pixels_[std::size_t(r) * kWidth];
    std::fill(row + std::max(0, x), row + std::min(kWidth, x + w), argb);
  }
}

// Sets only the glyph's ink, so the background must be filled first. Text is cut at the last
// column, but `line` is not checked and has to lie inside the panel.
void InspectorPanel::Text(int column, int line, std::string_view text, std::uint32_t ink) {
  for (std::size_t i = 0; i < text.size() && column + int(i) < kColumns; ++i) {
    // Sixteen bytes a glyph, one per pixel row, the leftmost pixel in the top bit. The cast keeps
    // characters above 127 from becoming negative indices.
    const unsigned char* glyph = &kTextFont8x16[std::size_t(std::uint8_t(text[i])) * 16];
    const int x = kPad + (column + int(i)) * 8, y = kPad + line * 16;
    for (int gy = 0; gy < 16; ++gy) {
      if (!glyph[gy]) continue;
      std::uint32_t* row = &pixels_[std::size_t(y + gy) * kWidth + std::size_t(x)];
      for (int gx = 0; gx < 8; ++gx) {
        if (glyph[gy] & (0x80 >> gx)) row[gx] = ink;
      }
    }
  }
}

// What changed since the last draw is drawn again (all of it the first
// time): each text item whose text or colours changed, each meter whose
// level changed, the swatches when the palette changed.
void InspectorPanel::Draw(const InspectorFigures& f, const platform::Frame& frame) {
  if (!drawn_) {
    std::fill(pixels_.begin(), pixels_.end(), kBackground);
    // The bar behind the current row reaches two pixels past the text on both sides. It is filled
    // just this once, since later fills cover only the text's own cells.
    Fill(kPad - 2, kPad + (kPatternLine + kPatternRowsAround) * 16, kColumns * 8 + 4, 16,
         kCurrentBar);
    // With no old items, each new one counts as changed and is drawn.
    items_.clear();
    changed_lines_ = kAllLines;
  }
  const Inspection& in = f.inspection;
  const std::vector<std::string> lines = InspectorLines(f);
  std::vector<Item> items;
  auto add = [&](int column, int line, std::string text, std::uint32_t ink) {
    // Each item remembers its background, so clearing text on the current row puts the bar back
    // and not the panel's plain colour.
    const bool current = line == kPatternLine + kPatternRowsAround;
    items.push_back(Item{line, column, std::move(text), ink, current ? kCurrentBar : kBackground});
  };
  // The music: its heading, the pattern's rows, the channels, the card.
  add(0, 0, lines[0], kHeading);
  const std::vector<std::string> rows = PatternLines(in);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    add(0, kPatternLine + int(r), rows[r], int(r) == kPatternRowsAround ? 0xFFFFFFFFu : kInk);
  }
  add(0, kChannelLine - 1, "ch note smp vol eff   level", kDim);
  for (int ch = 0; ch < 4; ++ch) {
    add(0, kChannelLine + ch, lines[std::size_t(1 + ch)],
        in.channels[std::size_t(ch)].running ? kInk : kDim);
  }
  add(0, kCardLine, lines[5], kInk);
  // The machine, and the palette beside it.
  add(0, kMachineLine, "MACHINE", kHeading);
  for (std::size_t i = 6; i < lines.size(); ++i) {
    add(0, kMachineLine + 1 + int(i - 6), lines[i], kInk);
  }
  add(kPaletteColumn, kMachineLine, "PALETTE", kHeading);
  // Items are paired by index, and the longer list sets the count: when the scene's lines go away,
  // the old items without a partner still have to be erased.
  for (std::size_t i = 0; i < std::max(items.size(), items_.size()); ++i) {
    const Item* now = i < items.size() ? &items[i] : nullptr;
    const Item* was = i < items_.size() ? &items_[i] : nullptr;
    if (now && was && *now == *was) continue;
    // Both areas are cleared before the new text is drawn. If a text shrinks from 12 characters to
    // 9, clearing the old one removes the last three.
    for (const Item* item : {was, now}) {
      if (item) {
        Fill(kPad + item->column * 8, kPad + item->line * 16, int(item->text.size()) * 8, 16,
             item->paper);
        changed_lines_ |= 1u << item->line;
      }
    }
    if (now) Text(now->column, now->line, now->text, now->ink);
  }
  items_ = std::move(items);
  for (int ch = 0; ch < 4; ++ch) {
    const ChannelInspection& c = in.channels[std::size_t(ch)];
    if (drawn_ && c.level == figures_.inspection.channels[std::size_t(ch)].level) continue;
    // Rounded up so that any sound lights a segment: level 0 gives 0, level 1 gives 274 / 255 = 1,
    // and 255 gives 20.
    const int line = kChannelLine + ch, lit = (c.level * kMeterColumns + 254) / 255;
    for (int m = 0; m < kMeterColumns; ++m) {
      // Six pixels of an eight-pixel cell leave a gap between segments, and ten rows starting at
      // the third are centred in the line.
      Fill(kPad + (kColumns - kMeterColumns + m) * 8, kPad + line * 16 + 3, 6, 10,
           m < lit ? MeterColour(m) : kMeterOff);
    }
    changed_lines_ |= 1u << line;
  }
  // Compared apart from the text, because a palette fade changes the swatches while the lines may
  // stay the same.
  if (!drawn_ || frame.rgb != palette_) {
    const int px = kPad + kPaletteColumn * 8, py = kPad + (kMachineLine + 1) * 16;
    for (int i = 0; i < 256; ++i) {
      Fill(px + (i % 16) * 8, py + (i / 16) * 8, 7, 7, 0xFF000000u | frame.rgb[std::size_t(i)]);
    }
    // Sixteen rows of swatches, eight pixels apart, are 128 pixels: eight text lines.
    for (int line = kMachineLine + 1; line <= kMachineLine + 8; ++line)
      changed_lines_ |= 1u << line;
  }
}

namespace {

// A pixel of the panel over one of the picture.
inline std::uint32_t Over(std::uint32_t panel, std::uint32_t picture) {
  // The panel's background colour acts as a see-through key and shows the picture at a quarter of
  // its brightness. The mask removes the two bits that the shift moves in from the neighbouring
  // component: FFh becomes 3Fh. Other colours cover the picture.
  return panel == InspectorPanel::kBackground ? (picture >> 2) & 0x3F3F3F3Fu : panel;
}

}  // namespace

namespace {
// `count` pixels of the picture with the panel's over them. On x86 the
// pixels go out with streaming stores: the picture's memory (a window's
// surface, megabytes) is not read into the cache first only to be
// overwritten, which ordinary stores do, and which doubles what such a pass
// costs.
void OverRow(const std::uint32_t* panel, int count, const std::uint32_t* picture,
             std::uint32_t* out) {
  // The index runs on through all the loops, each taking up where the last one stopped.
  int i = 0;
#if defined(__SSE2__)
  const __m128i background = _mm_set1_epi32(int(InspectorPanel::kBackground));
  const __m128i low = _mm_set1_epi32(0x3F3F3F3F);
  // Streaming stores need a 16-byte aligned address, so up to three pixels are done singly first.
  for (; i < count && (reinterpret_cast<std::uintptr_t>(out + i) & 15); ++i) {
    out[i] = Over(panel[i], picture[i]);
  }
  // The four picture pixels are loaded before the store, so `picture` and `out` may be the same
  // row, as CompositePanel passes them.
  for (; i + 4 <= count; i += 4) {
    const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(panel + i));
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(picture + i));
    // All ones in each pixel that has the background colour. The masks below then take the
    // darkened picture there and the panel elsewhere, matching Over.
    const __m128i is_background = _mm_cmpeq_epi32(c, background);
    const __m128i dark = _mm_and_si128(_mm_srli_epi32(p, 2), low);
    const __m128i mixed =
        _mm_or_si128(_mm_and_si128(is_background, dark), _mm_andnot_si128(is_background, c));
    _mm_stream_si128(reinterpret_cast<__m128i*>(out + i), mixed);
  }
  // Streaming stores are weakly ordered; the fence puts them before any store that follows, such
  // as one that tells another thread the row is ready.
  _mm_sfence();
#endif
  // The last one to three pixels, or the whole row where SSE2 is not available.
  for (; i < count; ++i) out[i] = Over(panel[i], picture[i]);
}
// `count` pixels of a panel row, each repeated S times.
template <int S>
void Widen(const std::uint32_t* src, int count, std::uint32_t* wide) {
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < S; ++k) wide[S * i + k] = src[i];
  }
}
constexpr int kPiece = 512;  // output pixels widened at a time
// The whole row at scale S, a piece at a time: widened, then over the
// picture.
template <int S>
void OverWidened(const std::uint32_t* src, const std::uint32_t* picture, std::uint32_t* out) {
  // Counted in panel pixels and rounded down, so a piece fits the buffer: at scale 3 it is 170,
  // which makes 510 output pixels.
  constexpr int kStep = kPiece / S;
  std::uint32_t wide[kPiece];
  for (int i = 0; i < InspectorPanel::kWidth; i += kStep) {
    const int m = std::min(kStep, InspectorPanel::kWidth - i);
    Widen<S>(src + i, m, wide);
    OverRow(wide, S * m, picture + S * i, out + S * i);
  }
}
}  // namespace

void CompositePanelRow(const std::uint32_t* panel, int scale, int row, int skip, int n,
                       const std::uint32_t* picture, std::uint32_t* out) {
  // `row`, `skip` and `n` are in output pixels, `skip` being those cut off at the left. At scale
  // 3, output rows 3 to 5 all show panel row 1.
  const std::uint32_t* src = panel + std::size_t(row / scale) * InspectorPanel::kWidth;
  const bool whole = skip == 0 && n == InspectorPanel::kWidth * scale;
  // Needs no widening, and `n` may be short, so a panel cut at the right also goes this way.
  if (scale == 1 && skip == 0) {
    OverRow(src, n, picture, out);
  } else if (whole && scale == 2) {
    OverWidened<2>(src, picture, out);
  } else if (whole && scale == 3) {
    OverWidened<3>(src, picture, out);
  } else if (whole && scale == 4) {
    OverWidened<4>(src, picture, out);
  } else {
    // Larger, or clipped: the panel's row widened a piece at a time.
    std::uint32_t wide[kPiece];
    // At scale 5 with 7 pixels skipped, the row starts in panel column 1 with 5 - 2 = 3 of its
    // pixels still to write.
    int column = skip / scale, left = scale - skip % scale;  // pixels left of `column`
    for (int done = 0; done < n; done += kPiece) {
      const int m = std::min(kPiece, n - done);
      for (int i = 0; i < m;) {
        // `left` and `column` live outside both loops, so a panel pixel divided between two pieces
        // is finished at the start of the next.
        const int run = std::min(left, m - i);
        std::fill_n(wide + i, run, src[column]);
        i += run;
        left -= run;
        if (left == 0) ++column, left = scale;
      }
      OverRow(wide, m, picture + done, out + done);
    }
  }
}

void CompositePanel(const std::uint32_t* panel, int scale, std::uint32_t* base, std::size_t pitch,
                    int base_w, int base_h, int x, int y, int first, int end, std::uint32_t* under,
                    bool save) {
  const int w = InspectorPanel::kWidth * scale, h = InspectorPanel::kHeight * scale;
  // `first` and `end` count output rows from the panel's top, so a caller can redo only the lines
  // that changed. A negative `end` means down to the bottom.
  if (end < 0) end = h;
  const int x0 = std::max(0, x), x1 = std::min(base_w, x + w), y0 = std::max(0, y);
  const int n = x1 - x0;
  for (int oy = std::max(y0, y + first); oy < std::min(base_h, y + end); ++oy) {
    // `pitch` is in pixels, not bytes.
    std::uint32_t* row = base + std::size_t(oy) * pitch + x0;
    if (under) {
      // The rows kept are `n` pixels wide and counted from the first visible row, not from
      // `first`. A partial redraw therefore finds its rows again, provided place and scale are
      // those of the saving call.
      std::uint32_t* kept = under + std::size_t(oy - y0) * n;
      if (save) {
        std::copy_n(row, n, kept);
      } else {
        // The clean picture goes back before blending. Blending over an already blended row would
        // darken it again, to a sixteenth.
        std::copy_n(kept, n, row);
      }
    }
    CompositePanelRow(panel, scale, oy - y, x0 - x, n, row, row);
  }
}

PanelPlace PlacePanel(int x, int y, int w, int h) {
  PanelPlace p;
  // The largest whole scale that fits the height between the margins and half the width: if they
  // allow 3 and 2, it is 2. It never falls below 1, so in a small area the panel can stick out,
  // and CompositePanel clips it.
  p.scale = std::max(1, std::min((h - 2 * kPanelMargin) / InspectorPanel::kHeight,
                                 (w / 2) / InspectorPanel::kWidth));
  // The top right corner, one margin in from both edges.
  p.x = x + w - kPanelMargin - InspectorPanel::kWidth * p.scale;
  p.y = y + kPanelMargin;
  return p;
}

}  // namespace app
