#include "app/window/screen.h"

#include <array>
#include <cstdio>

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

class GpuScreen : public Screen {
 public:
  GpuScreen(SDL_Renderer* r, ScaleMode mode) : renderer_(r), mode_(mode) {
    SDL_RendererInfo info{};
    SDL_GetRendererInfo(r, &info);
    vsync_ = info.flags & SDL_RENDERER_PRESENTVSYNC;
    targets_ = info.flags & SDL_RENDERER_TARGETTEXTURE;
  }
  ~GpuScreen() override {
    for (SDL_Texture* t : {native_, prescaled_, overlay_}) {
      if (t) SDL_DestroyTexture(t);
    }
    SDL_DestroyRenderer(renderer_);
  }
  bool vsync() const override { return vsync_; }
  Rect Show(const platform::Frame& f, const OverlayText& overlay, Image* capture) override {
    int ow, oh;
    SDL_GetRendererOutputSize(renderer_, &ow, &oh);
    Rect picture = PictureRect(ow, oh);
    Rect fr = FrameRect(mode_, picture, f.width, f.height);
    SDL_Rect dst{fr.x, fr.y, fr.w, fr.h};
    Texture(native_, native_w_, native_h_, f.width, f.height, SDL_TEXTUREACCESS_STREAMING,
            SDL_ScaleModeNearest);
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
    int kx = std::max(1, fr.w / f.width), ky = std::max(1, fr.h / f.height);
    bool whole = kx * f.width == fr.w && ky * f.height == fr.h;
    if (mode_ == ScaleMode::kSharp && !whole && targets_) {
      // Whole factors on the GPU, then a linear filter to the size.
      Texture(prescaled_, pre_w_, pre_h_, f.width * kx, f.height * ky, SDL_TEXTUREACCESS_TARGET,
              SDL_ScaleModeLinear);
      SDL_SetRenderTarget(renderer_, prescaled_);
      SDL_RenderCopy(renderer_, native_, nullptr, nullptr);
      SDL_SetRenderTarget(renderer_, nullptr);
      SDL_RenderCopy(renderer_, prescaled_, nullptr, &dst);
    } else {
      SDL_RenderCopy(renderer_, native_, nullptr, &dst);
    }
    if (capture) {
      capture->width = picture.w;
      capture->height = picture.h;
      capture->rgb.assign(std::size_t(picture.w) * picture.h, 0);
      SDL_Rect r{picture.x, picture.y, picture.w, picture.h};
      SDL_RenderReadPixels(renderer_, &r, SDL_PIXELFORMAT_ARGB8888, capture->rgb.data(),
                           picture.w * 4);
    }
    if (!overlay.lines.empty()) DrawOverlay(overlay, picture);
    SDL_RenderPresent(renderer_);
    return fr;
  }

 private:
  void Texture(SDL_Texture*& t, int& tw, int& th, int w, int h, int access, SDL_ScaleMode scale) {
    if (t && tw == w && th == h) return;
    if (t) SDL_DestroyTexture(t);
    t = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, access, w, h);
    if (t) SDL_SetTextureScaleMode(t, scale);
    tw = w;
    th = h;
  }
  void DrawOverlay(const OverlayText& overlay, const Rect& picture) {
    int w = overlay.width(), h = overlay.height();
    Texture(overlay_, overlay_w_, overlay_h_, w, h, SDL_TEXTUREACCESS_STREAMING,
            SDL_ScaleModeNearest);
    void* pixels = nullptr;
    int pitch = 0;
    if (!overlay_ || SDL_LockTexture(overlay_, nullptr, &pixels, &pitch) != 0) return;
    overlay.Draw(static_cast<std::uint32_t*>(pixels), std::size_t(pitch / 4), w, h, 0, 0,
                 0xFFFFFFFFu, false, 0xB0000000u);
    SDL_UnlockTexture(overlay_);
    SDL_SetTextureBlendMode(overlay_, SDL_BLENDMODE_BLEND);
    int margin = 8 * overlay.scale;
    SDL_Rect r{picture.x + margin, picture.y + margin, std::min(w, picture.w - margin),
               std::min(h, picture.h - margin)};
    SDL_Rect src{0, 0, r.w, r.h};
    SDL_RenderCopy(renderer_, overlay_, &src, &r);
  }

  SDL_Renderer* renderer_;
  ScaleMode mode_;
  bool vsync_ = false, targets_ = false;
  SDL_Texture *native_ = nullptr, *prescaled_ = nullptr, *overlay_ = nullptr;
  int native_w_ = 0, native_h_ = 0, pre_w_ = 0, pre_h_ = 0, overlay_w_ = 0, overlay_h_ = 0;
};

class SurfaceScreen : public Screen {
 public:
  SurfaceScreen(SDL_Window* w, ScaleMode mode) : window_(w), mode_(mode) {}
  Rect Show(const platform::Frame& f, const OverlayText& overlay, Image* capture) override {
    SDL_Surface* surface = SDL_GetWindowSurface(window_);
    if (!surface || surface->format->BytesPerPixel != 4) return Rect{};
    Rect picture = PictureRect(surface->w, surface->h);
    Rect fr = FrameRect(mode_, picture, f.width, f.height);
    SDL_LockSurface(surface);
    auto* base = static_cast<std::uint32_t*>(surface->pixels);
    std::size_t pitch = std::size_t(surface->pitch / 4);
    bool layout = surface->w != last_w_ || surface->h != last_h_ || !(fr == last_frame_rect_) ||
                  overlay.lines.size() != last_overlay_lines_;
    if (layout) {
      // A new size, mode or overlay: the borders are cleared once.
      for (int y = 0; y < surface->h; ++y)
        std::fill_n(base + std::size_t(y) * pitch, surface->w, 0u);
      last_w_ = surface->w, last_h_ = surface->h, last_frame_rect_ = fr;
      last_overlay_lines_ = overlay.lines.size();
    }
    std::uint32_t* at = base + std::size_t(fr.y) * pitch + fr.x;
    bool rgb = surface->format->format == SDL_PIXELFORMAT_ARGB8888 ||
               surface->format->format == SDL_PIXELFORMAT_RGB888;
    if (rgb) {
      scaler_.Draw(f, OpaquePalette(f, AsIs).data(), at, pitch, fr.w, fr.h, mode_);
    } else {  // another 32-bit layout: the palette mapped through it
      auto palette = OpaquePalette(f, [&](std::uint32_t c) {
        return SDL_MapRGB(surface->format, Uint8(c >> 16), Uint8(c >> 8), Uint8(c));
      });
      scaler_.Draw(f, palette.data(), at, pitch, fr.w, fr.h, mode_);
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
    if (!overlay.lines.empty()) {
      int margin = 8 * overlay.scale;
      std::uint32_t ink = SDL_MapRGB(surface->format, 255, 255, 255);
      overlay.Draw(base, pitch, surface->w, surface->h, picture.x + margin, picture.y + margin, ink,
                   true, 0);
    }
    SDL_UnlockSurface(surface);
    SDL_UpdateWindowSurface(window_);
    return fr;
  }

 private:
  SDL_Window* window_;
  ScaleMode mode_;
  PictureScaler scaler_;
  int last_w_ = 0, last_h_ = 0;
  Rect last_frame_rect_;
  std::size_t last_overlay_lines_ = 0;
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
  SDL_ShowCursor(on ? SDL_DISABLE : SDL_ENABLE);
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
