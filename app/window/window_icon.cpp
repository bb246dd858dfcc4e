/*
 * Decodes a PNG compiled into the program to RGBA pixels and hands them to an SDL window as its
 * icon, returning with the icon unchanged as soon as a step fails.
 */
#include "app/window/window_icon.h"

#include <SDL.h>
#include <png.h>

#include <cstddef>
#include <vector>

// The theme's 128x128 icon (docs/icons/), compiled in.
extern const unsigned char kWindowIcon[];
extern const std::size_t kWindowIcon_size;

namespace app {

void SetWindowIcon(SDL_Window* window) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, kWindowIcon, kWindowIcon_size)) return;
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return;
  // The surface borrows the vector's memory instead of copying it, so `pixels` must live until the
  // surface is freed.
  SDL_Surface* icon =
      SDL_CreateRGBSurfaceWithFormatFrom(pixels.data(), int(image.width), int(image.height), 32,
                                         int(PNG_IMAGE_ROW_STRIDE(image)), SDL_PIXELFORMAT_RGBA32);
  if (!icon) return;
  SDL_SetWindowIcon(window, icon);  // copies the pixels
  SDL_FreeSurface(icon);
}

}  // namespace app
