// Whole files for the asset generators. Output goes through the hosts' own
// writer (app/output.h, the intro_io library): a temporary name renamed into
// place, so a failed run never leaves a half-written file. Errors throw
// std::runtime_error with a one-line message; a refused output name throws
// UsageError (exit status 2). A tool's main calls app::PrepareProcess()
// first, so that a size limit or a signal leaves no temporary file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "app/io/output.h"

namespace tools {

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) {
    throw std::runtime_error("cannot read " + path.string() + ": not a file");
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  if (in) text << in.rdbuf();
  if (!in || in.bad()) throw std::runtime_error("cannot read " + path.string());
  return text.str();
}

// A command line the tool refuses: exit status 2.
struct UsageError : std::invalid_argument {
  using std::invalid_argument::invalid_argument;
};

// Checks every output before anything is written (app::CheckOutputs), and
// that none of them is one of the inputs, whatever the name it is reached
// by. Throws UsageError.
inline void CheckOutputs(const std::vector<std::filesystem::path>& inputs,
                         const std::vector<app::OutputName>& outputs) {
  if (std::string problem = app::CheckOutputs(outputs); !problem.empty()) {
    throw UsageError(problem);
  }
  for (const app::OutputName& out : outputs) {
    for (const std::filesystem::path& in : inputs) {
      std::error_code ec;
      if (std::filesystem::equivalent(in, out.path, ec) && !ec) {
        throw UsageError(app::ShowName(out.path) + " is the input " + app::ShowName(in) +
                         "; give another output name");
      }
    }
  }
}

inline void WriteWholeFile(const std::filesystem::path& path,
                           const std::vector<std::uint8_t>& bytes) {
  app::WriteWholeFile(path, std::span<const std::uint8_t>(bytes));
}

}  // namespace tools
