// Where the window's picture goes: the overlay's text, and a screen that
// shows a frame in the picture's 4:3 rectangle (on the GPU, or scaled on
// the CPU into the window's surface).
#pragma once

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/io/output.h"
#include "app/io/picture.h"
#include "platform/frame.h"
#include "platform/text_fonts.h"

namespace app::window {

// Text in the VGA's 8x16 font, `scale` times its size, on a box that darkens
// what lies under it; into 32-bit pixels with 8 bits a channel.
struct OverlayText {
  std::vector<std::string> lines;
  int scale = 1;
  // Where it goes in the frame's rectangle: the top left corner (the
  // figures of Tab), centred near the bottom (a short message) or in the
  // middle (the keys' help).
  bool bottom = false, centre = false;
  // Its box, w x h (its size, clipped), in the window's pixels.
  SDL_Rect Place(const Rect& frame, int w, int h) const {
    int margin = 8 * scale;
    w = std::max(0, std::min(w, frame.w - 2 * margin));
    h = std::max(0, std::min(h, frame.h - 2 * margin));
    if (centre) return SDL_Rect{frame.x + (frame.w - w) / 2, frame.y + (frame.h - h) / 2, w, h};
    if (!bottom) return SDL_Rect{frame.x + margin, frame.y + margin, w, h};
    return SDL_Rect{frame.x + (frame.w - w) / 2, frame.y + frame.h - margin * 3 - h, w, h};
  }
  int width() const {
    std::size_t n = 0;
    for (const auto& l : lines) n = std::max(n, l.size());
    return (int(n) * 8 + 8) * scale;
  }
  int height() const { return (int(lines.size()) * 16 + 8) * scale; }
  // Draws at (x, y) of the w x h area at `base`; clipped to the area.
  void Draw(std::uint32_t* base, std::size_t pitch, int w, int h, int x, int y, std::uint32_t ink,
            bool darken, std::uint32_t paper) const {
    int bw = std::min(width(), w - x), bh = std::min(height(), h - y);
    for (int r = 0; r < bh; ++r) {
      std::uint32_t* row = base + std::size_t(y + r) * pitch + x;
      for (int c = 0; c < bw; ++c) row[c] = darken ? (row[c] >> 2) & 0x3F3F3F3Fu : paper;
    }
    for (std::size_t li = 0; li < lines.size(); ++li) {
      const std::string& text = lines[li];
      for (std::size_t ci = 0; ci < text.size(); ++ci) {
        const unsigned char* glyph = &kTextFont8x16[std::size_t(std::uint8_t(text[ci])) * 16];
        for (int gy = 0; gy < 16 * scale; ++gy) {
          int py = (4 + int(li) * 16) * scale + gy;
          if (py >= bh) break;
          std::uint8_t bits = glyph[gy / scale];
          std::uint32_t* row = base + std::size_t(y + py) * pitch + x;
          for (int gx = 0; gx < 8 * scale; ++gx) {
            int px = (4 + int(ci) * 8) * scale + gx;
            if (px < bw && (bits & (0x80 >> (gx / scale)))) row[px] = ink;
          }
        }
      }
    }
  }
};

// Where the picture goes: a GPU renderer that scales the VGA-sized texture
// itself, or, when drawing is done on the CPU anyway, the window's own
// surface, into which the picture is scaled once.
class Screen {
 public:
  virtual ~Screen() = default;
  // Draws `f` in the picture's rectangle with the overlays (those with
  // lines) and shows it; fills `capture` with the picture (without the
  // overlays) when asked. Returns where the frame went, in the window's
  // pixels.
  virtual Rect Show(const platform::Frame& f, const std::vector<OverlayText>& overlays,
                    Image* capture) = 0;
  // The inspector's panel (InspectorPanel's pixels), drawn at the right of
  // the picture under the overlays from the next Show on; null: none.
  // `changed`: the lines of it that are new since the last call
  // (InspectorPanel::changed_lines).
  void SetPanel(const std::vector<std::uint32_t>* argb, std::uint32_t changed) {
    panel_ = argb;
    panel_lines_ |= changed;
  }
  // Draws the panel anew over the picture shown last, where that costs less
  // than a Show (the picture drawn on the CPU, no text over it); false when
  // a Show is needed.
  virtual bool ShowPanel() { return false; }
  // Presents wait for the display's refresh.
  virtual bool vsync() const { return false; }
  // Another way of scaling from the next Show on.
  virtual void SetMode(ScaleMode mode) = 0;

 protected:
  const std::vector<std::uint32_t>* panel_ = nullptr;
  std::uint32_t panel_lines_ = 0;  // the lines changed since it was last drawn
};

// The screen of `window`: the GPU renderer where there is a real one (or
// INTRO_RENDERER=gpu), otherwise the window's surface; null when neither
// can be made.
std::unique_ptr<Screen> MakeScreen(SDL_Window* window, ScaleMode mode);

// Fullscreen on or off; a 70 Hz mode at the desktop's size where there is
// one.
void SetFullscreen(SDL_Window* window, bool on);

}  // namespace app::window
