#include "app/window/sound_out.h"

#include <dlfcn.h>

namespace app::window {
namespace {

void IgnoreSoundLibraryError(const char*, int, const char*, int, const char*, ...) {}

}  // namespace

void QuietSoundLibrary() {
  using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
  static void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return;
  auto set = reinterpret_cast<int (*)(Handler)>(dlsym(library, "snd_lib_error_set_handler"));
  if (set) set(&IgnoreSoundLibraryError);
}

}  // namespace app::window
