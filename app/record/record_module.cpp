// CheckRecording and RunRecorder: the recorder module, loaded from beside
// the program (the relative path from the program's folder to the module's
// is fixed when they are built, the same in the build tree and installed).
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "app/record/recorder.h"

namespace app {
namespace {

// The module's entries, loaded once; null, with `error` saying why and
// `status` the exit status that calls for, when it cannot be loaded: 2 in a
// build without the recorder (--record is not one of its options), 1 where
// the recorder or FFmpeg's libraries cannot be loaded.
const RecordEntries* LoadRecorder(std::string& error, int& status) {
#ifndef INTRO_RECORD_MODULE
  error =
      "this build has no --record (it was built without FFmpeg's libraries); --headless writes "
      "pictures and sound";
  status = 2;
  return nullptr;
#else
  static std::once_flag once;
  static const RecordEntries* entries = nullptr;
  static std::string why;
  std::call_once(once, [] {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) {
      why = "--record cannot find the program's own folder: " + ec.message();
      return;
    }
    fs::path module = (self.parent_path() / INTRO_RECORD_MODULE).lexically_normal();
    // The module stays loaded: FFmpeg's libraries may keep state to the
    // process's end.
    void* library = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
      // Missing (the recorder or one of FFmpeg's libraries), or there but
      // not loadable (too little memory, say): the loader's own reason.
      const char* reason = dlerror();
      std::string text = reason ? reason : "unknown reason";
      if (text.find("No such file") != std::string::npos) {
        why =
            "--record needs FFmpeg's libraries (Debian packages libavcodec59, libavformat59) "
            "and the program's recorder: " +
            text;
      } else {
        // (A segment that cannot be mapped: the address space is full.)
        why = text.find("failed to map") != std::string::npos
                  ? "--record: out of memory loading the recorder: " + text
                  : "--record: cannot load the recorder: " + text;
      }
      return;
    }
    auto* entry = reinterpret_cast<RecordEntry*>(dlsym(library, kRecordEntry));
    if (!entry) {
      why = module.string() + " is not this program's recorder";
      return;
    }
    entries = entry();
  });
  error = why;
  status = 1;
  return entries;
#endif
}

}  // namespace

std::string CheckRecording(const Options& options, int& status) {
  std::string error;
  const RecordEntries* recorder = LoadRecorder(error, status);
  if (!recorder) return error;
  status = 2;
  return recorder->check(options);
}

int RunRecorder(const Options& options, Host* also) {
  std::string error;
  int status = 1;
  const RecordEntries* recorder = LoadRecorder(error, status);
  if (!recorder) {
    std::fprintf(stderr, "sideways-intro: %s\n", error.c_str());
    return status;
  }
  return recorder->run(options, also);
}

}  // namespace app
