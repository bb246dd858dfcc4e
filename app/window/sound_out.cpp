#include "app/window/sound_out.h"

#include <dlfcn.h>

#include <cstdio>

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

std::unique_ptr<SoundOut> OpenSound() {
  auto sound = std::make_unique<SoundOut>();
  std::string error;
  if (sound->Open(error)) return sound;
  std::fprintf(stderr, "sideways-intro: no audio device (%s); playing silent\n", error.c_str());
  return nullptr;
}

}  // namespace app::window
