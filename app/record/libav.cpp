#define INTRO_LIBAV_REAL_NAMES
#include "app/record/libav.h"

#include <dlfcn.h>

#include <cstring>
#include <mutex>

namespace app {

Libav g_libav;

std::string LoadLibav() {
  static std::once_flag once;
  static std::string error;
  std::call_once(once, [] {
  // The libraries' names with the major versions of the headers built
  // against: another major version has another interface.
#define INTRO_LIBAV_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)
    struct {
      const char* soname;
      void* handle;
    } libs[] = {{INTRO_LIBAV_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR), nullptr},
                {INTRO_LIBAV_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR), nullptr},
                {INTRO_LIBAV_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR), nullptr}};
#undef INTRO_LIBAV_SONAME
    for (auto& l : libs) {
      l.handle = dlopen(l.soname, RTLD_NOW | RTLD_LOCAL);
      if (!l.handle) {
        // Missing, or there but not loadable (too little memory, say): the
        // loader's own reason then.
        const char* why = dlerror();
        if (why && !std::strstr(why, "No such file")) {
          error = std::string("--record: cannot load FFmpeg's ") + l.soname + ": " + why +
                  (std::strstr(why, "map") ? " (too little memory?)" : "");
        } else {
          error = std::string("--record needs FFmpeg's ") + l.soname +
                  " (Debian packages libavcodec59, libavformat59)";
        }
        return;
      }
    }
    void* util = libs[0].handle;
    void* codec = libs[1].handle;
    void* format = libs[2].handle;
#define INTRO_LIBAV_LOAD(lib, name)                                           \
  g_libav.name = reinterpret_cast<decltype(g_libav.name)>(dlsym(lib, #name)); \
  if (!g_libav.name && error.empty()) error = "FFmpeg's libraries lack " #name;
    INTRO_LIBAV_FUNCTIONS(INTRO_LIBAV_LOAD)
#undef INTRO_LIBAV_LOAD
  });
  return error;
}

}  // namespace app
