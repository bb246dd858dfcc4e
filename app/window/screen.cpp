#include "app/window/screen.h"

#include <array>
#include <cstdio>

#include "app/viewer/inspector.h"

namespace app::window {
namespace {

// The frame's DAC entries as opaque 0xAARRGGBB (each mapped through `map`).
template <typename Map>
std::array<std::uint32_t, 256> OpaquePalette(const platform::Frame& f, Map map) {
  std::array<std::uint32_t, 256> p;
  for (int i = 0; i < 256; ++i) p[i] = 0xFF000000u | map(f.rgb[i]);
  return p;
}
std::uint32_t AsIs(std::uint32_t c) { return c; }

// True when the renderer is OpenGL drawn by a CPU rasteriser (llvmpipe and
// the like, as under Xvfb or in a virtual machine).
bool IsSoftwareGl(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || std::string(info.name).rfind("opengl", 0) != 0) {
    return false;
  }
  using GetString = const unsigned char* (*)(unsigned);
  auto get = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* name = get ? get(0x1F01 /* GL_RENDERER */) : nullptr;
  if (!name) return false;
  std::string n = reinterpret_cast<const char*>(name);
  return n.find("llvmpipe") != std::string::npos || n.find("softpipe") != std::string::npos ||
         n.find("Software") != std::string::npos || n.find("swrast") != std::string::npos;
}

// The breakpoints of a piecewise-linear map from output positions (pixels,
// 0 .. out) to texture coordinates (0 .. 1) that, through a linear filter,
// draws `in` source pixels as the CPU's sharp scaler does: each source pixel
// a run of whole pure output pixels (its texel's centre), and between two a
// ramp e / in of an output pixel wide (e the pixels left over) across which
// the coordinate goes from one centre to the next. Fewer output pixels than
// source ones: one linear segment.
std::vector<std::pair<float, float>> SharpAxis(int out, int in) {
  std::vector<std::pair<float, float>> points;
  const int k = out / in;
  if (k == 0) return {{0.f, 0.f}, {float(out), 1.f}};
  const double span = double(out) / in, ramp = span - k;  // output pixels
  points.emplace_back(0.f, float(0.5 / in));
  for (int c = 1; c < in; ++c) {
    const double edge = c * span;
    points.emplace_back(float(edge - ramp / 2), float((c - 0.5) / in));
    if (ramp > 0) points.emplace_back(float(edge + ramp / 2), float((c + 0.5) / in));
  }
  points.emplace_back(float(out), float((in - 0.5) / in));
  return points;
}

class GpuScreen : public Screen {
 public:
  GpuScreen(SDL_Renderer* r, ScaleMode mode) : renderer_(r), mode_(mode) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(r, &info);
    vsync_ = info.flags & SDL_RENDERER_PRESENTVSYNC;
    targets_ = info.flags & SDL_RENDERER_TARGETTEXTURE;
  }
  ~GpuScreen() override {
    for (SDL_Texture* t :
         {native_, across_, beam_mask_, glow_mask_, glow_, overlay_, panel_texture_}) {
      if (t) SDL_DestroyTexture(t);
    }
    SDL_DestroyRenderer(renderer_);
  }
  bool vsync() const override { return vsync_; }
  void SetMode(ScaleMode mode) override { mode_ = mode; }
  Rect Show(const platform::Frame& f, const std::vector<OverlayText>& overlays,
            Image* capture) override {
    int ow, oh;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    Rect picture = PictureRect(ow, oh);
    Rect fr = FrameRect(mode_, picture);
    SDL_Rect dst{fr.x, fr.y, fr.w, fr.h};
    Texture(native_, native_size_, f.width, f.height, SDL_TEXTUREACCESS_STREAMING);
    void* pixels = nullptr;
    int pitch = 0;
    if (native_ && SDL_LockTexture(native_, nullptr, &pixels, &pitch) == 0) {
      auto palette = OpaquePalette(f, AsIs);
      auto* out = static_cast<std::uint32_t*>(pixels);
      for (int y = 0; y < f.height; ++y) {
        const std::uint8_t* src = &f.pixels[std::size_t(y) * f.width];
        std::uint32_t* row = out + std::size_t(y) * (pitch / 4);
        for (int x = 0; x < f.width; ++x) row[x] = palette[src[x]];
      }
      SDL_UnlockTexture(native_);
    }
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    if (mode_ == ScaleMode::kNearest || !targets_ || fr.w <= 0 || fr.h <= 0) {
      SDL_SetTextureScaleMode(
          native_, mode_ == ScaleMode::kNearest ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
      SDL_RenderCopy(renderer_, native_, nullptr, &dst);
    } else {
      DrawSharp(f, fr);
      if (mode_ == ScaleMode::kCrt) DrawCrt(fr);
    }
    if (capture) {
      capture->width = picture.w;
      capture->height = picture.h;
      capture->rgb.assign(std::size_t(picture.w) * picture.h, 0);
      SDL_Rect r{picture.x, picture.y, picture.w, picture.h};
      SDL_RenderReadPixels(renderer_, &r, SDL_PIXELFORMAT_ARGB8888, capture->rgb.data(),
                           picture.w * 4);
    }
    if (panel_) DrawPanel(fr);
    for (const OverlayText& overlay : overlays) {
      if (!overlay.lines.empty()) DrawOverlay(overlay, fr);
    }
    SDL_RenderPresent(renderer_);
    return fr;
  }

 private:
  struct Size {
    int w = 0, h = 0;
  };
  void Texture(SDL_Texture*& t, Size& size, int w, int h, int access) {
    if (t && size.w == w && size.h == h) return;
    if (t) SDL_DestroyTexture(t);
    t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, access, w, h);
    size = Size{w, h};
  }
  // Sharp (and the rows of integer, and the crt's picture): across into a
  // texture of the output's width and the frame's height, then down into
  // the rectangle, each through a strip of quads whose texture coordinates
  // follow SharpAxis; the crt takes each output row from one source row.
  void DrawSharp(const platform::Frame& f, const Rect& fr) {
    Texture(across_, across_size_, fr.w, f.height, SDL_TEXTUREACCESS_TARGET);
    if (!across_) return;
    SDL_SetTextureScaleMode(native_, SDL_ScaleModeLinear);
    SDL_SetRenderTarget(renderer_, across_);
    Strip(native_, SharpAxis(fr.w, f.width), true, 0, 0, float(f.height));
    SDL_SetRenderTarget(renderer_, nullptr);
    if (mode_ == ScaleMode::kCrt) {
      SDL_SetTextureScaleMode(across_, SDL_ScaleModeNearest);
      SDL_Rect dst{fr.x, fr.y, fr.w, fr.h};
      SDL_RenderCopy(renderer_, across_, nullptr, &dst);
    } else {
      SDL_SetTextureScaleMode(across_, SDL_ScaleModeLinear);
      Strip(across_, SharpAxis(fr.h, f.height), false, float(fr.x), float(fr.y), float(fr.w));
    }
  }
  // Quads along one axis: across (x from the points, y from `at` to `at` +
  // `extent`) or down (y from the points, x likewise), offset by (x0, y0).
  void Strip(SDL_Texture* texture, const std::vector<std::pair<float, float>>& points, bool across,
             float x0, float y0, float extent) {
    vertices_.clear();
    indices_.clear();
    const SDL_Color white{255, 255, 255, 255};
    for (const auto& [pos, coord] : points) {
      for (int side = 0; side < 2; ++side) {
        SDL_Vertex v{};
        v.color = white;
        if (across) {
          v.position = {x0 + pos, y0 + side * extent};
          v.tex_coord = {coord, float(side)};
        } else {
          v.position = {x0 + side * extent, y0 + pos};
          v.tex_coord = {float(side), coord};
        }
        vertices_.push_back(v);
      }
    }
    for (int i = 0; i + 1 < int(points.size()); ++i) {
      int a = 2 * i;
      for (int k : {a, a + 1, a + 2, a + 1, a + 3, a + 2}) indices_.push_back(k);
    }
    SDL_RenderGeometry(renderer_, texture, vertices_.data(), int(vertices_.size()), indices_.data(),
                       int(indices_.size()));
  }
  // The monitor's look over the sharp picture: the picture times the
  // beam's mask, plus the glow (the frame with a linear filter) times its
  // own; both masks are textures made once per size from the CPU scaler's
  // profile.
  void DrawCrt(const Rect& fr) {
    if (!beam_mask_ || mask_size_.w != fr.w || mask_size_.h != fr.h) {
      Texture(beam_mask_, mask_size_, fr.w, fr.h, SDL_TEXTUREACCESS_STATIC);
      Size unused;
      Texture(glow_mask_, unused, fr.w, fr.h, SDL_TEXTUREACCESS_STATIC);
      if (!beam_mask_ || !glow_mask_) return;
      std::vector<std::uint32_t> beam(std::size_t(fr.w) * fr.h), glow(beam.size());
      for (int y = 0; y < fr.h; ++y) {
        const int g = CrtGlowEighths(y, fr.h);
        for (int x = 0; x < fr.w; ++x) {
          std::uint32_t lit = CrtLitChannels(x), b = 0xFF000000u, h = 0xFF000000u;
          for (int c = 0; c < 3; ++c) {
            const std::uint32_t bits = 0xFFu << (8 * c);
            const int keep = (lit & bits) ? 256 : 224;  // 7/8
            b |= std::uint32_t(std::min(255, keep * (8 - g) / 8)) << (8 * c);
            h |= std::uint32_t(std::min(255, 256 * g / 16)) << (8 * c);
          }
          beam[std::size_t(y) * fr.w + x] = b;
          glow[std::size_t(y) * fr.w + x] = h;
        }
      }
      SDL_UpdateTexture(beam_mask_, nullptr, beam.data(), fr.w * 4);
      SDL_UpdateTexture(glow_mask_, nullptr, glow.data(), fr.w * 4);
      SDL_SetTextureBlendMode(beam_mask_, SDL_BLENDMODE_MOD);
      SDL_SetTextureBlendMode(glow_mask_, SDL_BLENDMODE_MOD);
    }
    Texture(glow_, glow_size_, fr.w, fr.h, SDL_TEXTUREACCESS_TARGET);
    if (!glow_) return;
    SDL_Rect dst{fr.x, fr.y, fr.w, fr.h}, whole{0, 0, fr.w, fr.h};
    SDL_RenderCopy(renderer_, beam_mask_, nullptr, &dst);
    SDL_SetRenderTarget(renderer_, glow_);
    SDL_SetTextureScaleMode(native_, SDL_ScaleModeLinear);
    SDL_SetTextureBlendMode(native_, SDL_BLENDMODE_NONE);
    SDL_RenderCopy(renderer_, native_, nullptr, &whole);
    SDL_RenderCopy(renderer_, glow_mask_, nullptr, &whole);
    SDL_SetRenderTarget(renderer_, nullptr);
    SDL_SetTextureBlendMode(glow_, SDL_BLENDMODE_ADD);
    SDL_RenderCopy(renderer_, glow_, nullptr, &dst);
  }
  // The inspector's panel, from a texture updated only when it changed.
  void DrawPanel(const Rect& fr) {
    const int w = InspectorPanel::kWidth, h = InspectorPanel::kHeight;
    bool made = !panel_texture_;
    Texture(panel_texture_, panel_size_, w, h, SDL_TEXTUREACCESS_STATIC);
    if (!panel_texture_) return;
    if (made || panel_lines_) {
      SDL_UpdateTexture(panel_texture_, nullptr, panel_->data(), w * 4);
      SDL_SetTextureScaleMode(panel_texture_, SDL_ScaleModeNearest);
      SDL_SetTextureBlendMode(panel_texture_, SDL_BLENDMODE_BLEND);
      panel_lines_ = 0;
    }
    PanelPlace p = PlacePanel(fr.x, fr.y, fr.w, fr.h);
    SDL_Rect dst{p.x, p.y, w * p.scale, h * p.scale};
    SDL_RenderCopy(renderer_, panel_texture_, nullptr, &dst);
  }
  void DrawOverlay(const OverlayText& overlay, const Rect& frame) {
    int w = overlay.width(), h = overlay.height();
    Texture(overlay_, overlay_size_, w, h, SDL_TEXTUREACCESS_STREAMING);
    void* pixels = nullptr;
    int pitch = 0;
    if (!overlay_ || SDL_LockTexture(overlay_, nullptr, &pixels, &pitch) != 0) return;
    overlay.Draw(static_cast<std::uint32_t*>(pixels), std::size_t(pitch / 4), w, h, 0, 0,
                 0xFFFFFFFFu, false, 0xB0000000u);
    SDL_UnlockTexture(overlay_);
    SDL_SetTextureScaleMode(overlay_, SDL_ScaleModeNearest);
    SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
    SDL_Rect r = overlay.Place(frame, w, h);
    SDL_Rect src{0, 0, r.w, r.h};
    SDL_RenderCopy(renderer_, overlay_, &src, &r);
  }

  SDL_Renderer* renderer_;
  ScaleMode mode_;
  bool vsync_ = false, targets_ = false;
  SDL_Texture *native_ = nullptr, *across_ = nullptr, *overlay_ = nullptr;
  SDL_Texture* panel_texture_ = nullptr;
  SDL_Texture *beam_mask_ = nullptr, *glow_mask_ = nullptr, *glow_ = nullptr;
  Size native_size_, across_size_, overlay_size_, mask_size_, glow_size_, panel_size_;
  std::vector<SDL_Vertex> vertices_;
  std::vector<int> indices_;
};

class SurfaceScreen : public Screen {
 public:
  SurfaceScreen(SDL_Window* w, ScaleMode mode) : window_(w), mode_(mode) {}
  void SetMode(ScaleMode mode) override { mode_ = mode; }
  Rect Show(const platform::Frame& f, const std::vector<OverlayText>& overlays,
            Image* capture) override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface || surface->format->BytesPerPixel != 4) return Rect{};
    Rect picture = PictureRect(surface->w, surface->h);
    Rect fr = FrameRect(mode_, picture);
    SDL_LockSurface(surface);
    auto* base = static_cast<std::uint32_t*>(surface->pixels);
    std::size_t pitch = std::size_t(surface->pitch / 4);
    bool layout = surface->w != last_w_ || surface->h != last_h_ || !(fr == last_frame_rect_);
    if (layout) {
      // A new size or mode: the borders are cleared once (the overlays lie
      // inside the frame, which is drawn whole every time).
      for (int y = 0; y < surface->h; ++y)
        std::fill_n(base + std::size_t(y) * pitch, surface->w, 0u);
      last_w_ = surface->w, last_h_ = surface->h, last_frame_rect_ = fr;
    }
    std::uint32_t* at = base + std::size_t(fr.y) * pitch + fr.x;
    bool rgb = surface->format->format == SDL_PIXELFORMAT_ARGB8888 ||
               surface->format->format == SDL_PIXELFORMAT_RGB888;
    const SDL_PixelFormat* pf = surface->format;
    scaler_.SetFixedBytes(~(pf->Rmask | pf->Gmask | pf->Bmask));
    // What lies under the panel is kept for the panel's updates over a
    // picture that stays, while those come; not while every present is a
    // new picture.
    under_.clear();
    const bool keep = presents_since_panel_only_ < kKeepUnderPresents;
    ++presents_since_panel_only_;
    // The panel is drawn with the picture, each row while the scaler has
    // it in the cache; after it where the picture is captured without it.
    PanelRows* rows = nullptr;
    if (panel_ && !capture) {
      rows = &panel_rows_;
      const Placed placed = PlacePanelIn(surface, fr, rgb, true);
      rows->panel = placed.panel;
      rows->scale = placed.place.scale;
      rows->x = placed.place.x - fr.x, rows->y = placed.place.y - fr.y;
      rows->area = Rect{placed.clip.x - fr.x, placed.clip.y - fr.y, placed.clip.w, placed.clip.h};
      if (keep) under_.resize(std::size_t(placed.clip.w) * placed.clip.h);
      rows->under = under_.empty() ? nullptr : under_.data();
    }
    if (rgb) {
      scaler_.Draw(f, OpaquePalette(f, AsIs).data(), at, pitch, fr.w, fr.h, mode_, rows);
    } else {  // another 32-bit layout: the palette mapped through it
      auto palette = OpaquePalette(f, [&](std::uint32_t c) {
        return SDL_MapRGB(surface->format, Uint8(c >> 16), Uint8(c >> 8), Uint8(c));
      });
      scaler_.Draw(f, palette.data(), at, pitch, fr.w, fr.h, mode_, rows);
    }
    if (capture) {
      capture->width = picture.w;
      capture->height = picture.h;
      capture->rgb.resize(std::size_t(picture.w) * picture.h);
      const std::uint32_t* from = base + std::size_t(picture.y) * pitch + picture.x;
      for (int y = 0; y < picture.h; ++y) {
        std::copy_n(from + std::size_t(y) * pitch, picture.w,
                    &capture->rgb[std::size_t(y) * picture.w]);
      }
    }
    if (panel_ && !rows) DrawPanel(surface, fr, rgb, true, keep);
    for (const OverlayText& overlay : overlays) {
      if (overlay.lines.empty()) continue;
      SDL_Rect r = overlay.Place(fr, overlay.width(), overlay.height());
      std::uint32_t ink = SDL_MapRGB(surface->format, 255, 255, 255);
      overlay.Draw(base, pitch, r.x + r.w, r.y + r.h, r.x, r.y, ink, true, 0);
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window_);
    overlays_shown_ = std::any_of(overlays.begin(), overlays.end(),
                                  [](const OverlayText& o) { return !o.lines.empty(); });
    return fr;
  }
  bool ShowPanel() override {
    presents_since_panel_only_ = 0;
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!panel_ || under_.empty() || overlays_shown_ || !surface || surface->w != last_w_ ||
        surface->h != last_h_) {
      return false;
    }
    SDL_LockSurface(surface);
    bool rgb = surface->format->format == SDL_PIXELFORMAT_ARGB8888 ||
               surface->format->format == SDL_PIXELFORMAT_RGB888;
    SDL_Rect r = DrawPanel(surface, last_frame_rect_, rgb, false, false);
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurfaceRects(window_, &r, 1);
    return true;
  }

 private:
  // The inspector's panel over the frame's rectangle `fr`, clipped to it:
  // over a new picture (`fresh`, the picture under it kept when `keep`), or
  // again over the last, put back first. Returns the part of the window
  // drawn.
  // The panel's place over the frame's rectangle `fr`, its part inside it
  // (in the window's pixels) and its pixels in the surface's layout; its
  // rows that changed (all of them at a new scale) are taken as drawn.
  struct Placed {
    PanelPlace place;
    SDL_Rect clip;
    const std::uint32_t* panel;
    int first, end;  // the panel's rows that changed, at its scale
  };
  Placed PlacePanelIn(SDL_Surface* surface, const Rect& fr, bool rgb, bool fresh) {
    const SDL_PixelFormat* pf = surface->format;
    Placed out;
    out.place = PlacePanel(fr.x, fr.y, fr.w, fr.h);
    const PanelPlace& p = out.place;
    // The panel's rows that changed (all of them at a new scale), or over a
    // new picture the whole panel.
    out.first = 0, out.end = InspectorPanel::kHeight;
    if (p.scale == panel_scale_ && !fresh)
      InspectorPanel::LineRows(panel_lines_, out.first, out.end);
    // The panel as it is, or its colours mapped to another layout.
    out.panel = panel_->data();
    if (!rgb) {
      if (panel_lines_ || mapped_panel_.empty()) {
        MapPanel(*panel_, mapped_panel_, [&](std::uint32_t c) {
          return SDL_MapRGB(pf, Uint8(c >> 16), Uint8(c >> 8), Uint8(c));
        });
      }
      out.panel = mapped_panel_.data();
    }
    panel_scale_ = p.scale;
    panel_lines_ = 0;
    out.first *= p.scale, out.end *= p.scale;
    const int w = InspectorPanel::kWidth * p.scale, h = InspectorPanel::kHeight * p.scale;
    // Clipped to the frame, which is drawn whole every time.
    SDL_Rect& r = out.clip;
    r = SDL_Rect{std::max(p.x, fr.x), std::max(p.y, fr.y), 0, 0};
    r.w = std::max(0, std::min(p.x + w, fr.x + fr.w) - r.x);
    r.h = std::max(0, std::min(p.y + h, fr.y + fr.h) - r.y);
    return out;
  }
  // The inspector's panel over the frame's rectangle `fr`, clipped to it:
  // over a new picture (`fresh`, the picture under it kept when `keep`), or
  // again over the last, put back first. Returns the part of the window
  // drawn.
  SDL_Rect DrawPanel(SDL_Surface* surface, const Rect& fr, bool rgb, bool fresh, bool keep) {
    auto* base = static_cast<std::uint32_t*>(surface->pixels);
    std::size_t pitch = std::size_t(surface->pitch / 4);
    const Placed placed = PlacePanelIn(surface, fr, rgb, fresh);
    const PanelPlace& p = placed.place;
    SDL_Rect r = placed.clip;
    if (fresh && keep) under_.resize(std::size_t(r.w) * r.h);
    // The rows of r that the panel's rows first .. end - 1 cover.
    const int r0 = std::max(0, p.y + placed.first - r.y),
              r1 = std::min(r.h, p.y + placed.end - r.y);
    std::uint32_t* at = base + std::size_t(fr.y) * pitch + fr.x;
    CompositePanel(placed.panel, p.scale, at, pitch, fr.w, fr.h, p.x - fr.x, p.y - fr.y,
                   placed.first, placed.end, under_.empty() ? nullptr : under_.data(), fresh);
    r.y += r0;
    r.h = std::max(0, r1 - r0);
    return r;
  }
  // The panel drawn by the scaler, row by row (in the frame's pixels):
  // the picture under it kept first when `under` is set.
  struct PanelRows final : RowOverlay {
    const std::uint32_t* panel = nullptr;
    int scale = 1, x = 0, y = 0;  // the whole panel's top left corner
    std::uint32_t* under = nullptr;
    void Row(int row, int column, int n, const std::uint32_t* picture,
             std::uint32_t* out) override {
      if (under) std::copy_n(picture, n, under + std::size_t(row - area.y) * std::size_t(n));
      CompositePanelRow(panel, scale, row - y, column - x, n, picture, out);
    }
  };

  SDL_Window* window_;
  ScaleMode mode_;
  PictureScaler scaler_;
  PanelRows panel_rows_;
  std::vector<std::uint32_t> mapped_panel_;  // the inspector's, for another pixel layout
  int panel_scale_ = 0;
  std::vector<std::uint32_t> under_;  // the picture under the panel, as drawn last
  // Presents of a new picture since the panel was last drawn alone; a copy
  // of what lies under it is kept for this many.
  int presents_since_panel_only_ = 0;
  static constexpr int kKeepUnderPresents = 70;
  bool overlays_shown_ = false;  // the last Show drew text over the picture
  int last_w_ = 0, last_h_ = 0;
  Rect last_frame_rect_;
};

}  // namespace

std::unique_ptr<Screen> MakeScreen(SDL_Window* window, ScaleMode mode) {
  std::unique_ptr<Screen> screen;
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_PRESENTVSYNC);
  SDL_RendererInfo info{};
  bool want_gpu =
      SDL_getenv("INTRO_RENDERER") && std::string(SDL_getenv("INTRO_RENDERER")) == "gpu";
  if (renderer && SDL_GetRendererInfo(renderer, &info) == 0 &&
      (info.flags & SDL_RENDERER_ACCELERATED) && (want_gpu || !IsSoftwareGl(renderer))) {
    screen = std::make_unique<GpuScreen>(renderer, mode);
  } else {
    // A GL that draws on the CPU costs far more than writing the scaled
    // picture into the window's surface directly.
    if (renderer) SDL_DestroyRenderer(renderer);
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SDL_GetWindowSurface(window)) screen = std::make_unique<SurfaceScreen>(window, mode);
  }
  return screen;
}

void SetFullscreen(SDL_Window* window, bool on) {
  if (!on) {
    SDL_SetWindowFullscreen(window, 0);
    return;
  }
  // A 70 Hz mode at the desktop's size shows every frame exactly once.
  int display = SDL_GetWindowDisplayIndex(window);
  SDL_DisplayMode desktop;
  if (display >= 0 && SDL_GetDesktopDisplayMode(display, &desktop) == 0) {
    for (int i = 0; i < SDL_GetNumDisplayModes(display); ++i) {
      SDL_DisplayMode mode;
      if (SDL_GetDisplayMode(display, i, &mode) == 0 && mode.refresh_rate == 70 &&
          mode.w == desktop.w && mode.h == desktop.h) {
        SDL_SetWindowDisplayMode(window, &mode);
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN);
        return;
      }
    }
  }
  SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
}

}  // namespace app::window
