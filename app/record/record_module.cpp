// RunRecorder: the recorder module, loaded from beside the program (the
// relative path from the program's folder to the module's is fixed when
// they are built, the same in the build tree and installed).
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "app/record/recorder.h"

namespace app {

int RunRecorder(const Options& options, Host* also) {
#ifndef INTRO_RECORD_MODULE
  (void)options, (void)also;
  std::fprintf(stderr,
               "sideways-intro: this build has no --record (it was built without FFmpeg's "
               "libraries); --headless writes pictures and sound\n");
  return 2;
#else
  namespace fs = std::filesystem;
  std::error_code error;
  fs::path self = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    std::fprintf(stderr, "sideways-intro: --record cannot find the program's own folder: %s\n",
                 error.message().c_str());
    return 1;
  }
  fs::path module = (self.parent_path() / INTRO_RECORD_MODULE).lexically_normal();
  void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "sideways-intro: --record needs its recorder and FFmpeg's libraries: %s\n",
                 dlerror());
    return 2;
  }
  auto* entry = reinterpret_cast<RecordEntry*>(dlsym(library, kRecordEntry));
  if (!entry) {
    std::fprintf(stderr, "sideways-intro: %s is not this program's recorder\n", module.c_str());
    return 1;
  }
  // The module stays loaded: its encoder threads have ended, but FFmpeg's
  // libraries may keep state to the process's end.
  return entry(&options, also);
#endif
}

}  // namespace app
