// sideways-intro: Sideways' intro on an emulated PC, in a window or offline.
#include <cstdio>
#include <new>
#include <string>

#include "app/io/output.h"
#include "app/offline/headless.h"
#include "app/run/options.h"
#include "app/run/run.h"
#include "app/window/window.h"

namespace {

int Run(int argc, char** argv) {
  std::string error;
  auto options = app::ParseOptions(argc, argv, error);
  if (!options) {
    std::fprintf(stderr, "sideways-intro: %s\n", error.c_str());
    return 2;
  }
  if (options->help) return app::PrintStandardOutput("sideways-intro", app::Usage());
  if (options->version) return app::PrintStandardOutput("sideways-intro", app::kVersion);
  if (auto problem = app::CheckEnvironment(); !problem.empty()) {
    std::fprintf(stderr, "sideways-intro: %s\n", problem.c_str());
    return 2;
  }
  if (options->Offline()) return app::RunHeadless(*options);
  // The window's own outputs are checked before it opens.
  if (auto problem = app::CheckOutputs(app::OutputNames(*options)); !problem.empty()) {
    std::fprintf(stderr, "sideways-intro: %s\n", problem.c_str());
    return 2;
  }
  return app::RunWindow(*options);
}

}  // namespace

int main(int argc, char** argv) {
  // Before any library opens a file or a connection.
  app::PrepareProcess();
  int code = 1;
  try {
    code = Run(argc, argv);
  } catch (const std::bad_alloc&) {
    // Memory that ran out where no output could say so: one line, and the
    // outputs pending removed as the stack unwound.
    app::ClearProgressLine();
    std::fputs("sideways-intro: out of memory\n", stderr);
  }
  return app::FinishStandardOutput("sideways-intro", code);
}
