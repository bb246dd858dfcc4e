// intro: Sideways' intro on an emulated PC, in a window or offline.
#include <cstdio>
#include <string>

#include "app/headless.h"
#include "app/options.h"
#include "app/recorder.h"
#include "app/window.h"

int main(int argc, char** argv) {
  std::string error;
  auto options = app::ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "intro: %s\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(app::kUsage, stdout);
    return 0;
  }
  if (options->version) {
    std::fputs(app::kVersion, stdout);
    return 0;
  }
  if (auto problem = app::CheckEnvironment(); !problem.empty()) {
    std::fprintf(stderr, "intro: %s\n", problem.c_str());
    return 2;
  }
  if (!options->record_path.empty()) return app::RunRecorder(*options);
  if (options->headless || !options->screenshots.empty() || !options->frames_dir.empty() ||
      !options->wav_path.empty() || !options->flac_path.empty() || !options->hashes_path.empty()) {
    return app::RunHeadless(*options);
  }
  return app::RunWindow(*options);
}
