// The page's stand-ins for the parts of the hosts' output library
// (app/output.*) that the harness and the machine's set-up reach: the page
// writes no files, and its standard output is the browser's console.
//
// The rest of that library (pictures, sound files, libpng, libsndfile) is
// not part of the page; a new call from the shared host code into it shows
// as an undefined symbol when the page is linked, and belongs here.
#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/io/output.h"

namespace app {

void AbandonPendingFiles() {}

// The page gets no signals.
void HandleEndingSignals(void (*)(int)) {}

bool IsStandardOutput(const std::filesystem::path& path) { return path == "-"; }

void WriteStream(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace app
