// Whole files for the asset generators. Output goes through the hosts' own
// writer (app/output.h, the intro_io library): a temporary name renamed into
// place, so a failed run never leaves a half-written file. Errors throw
// std::runtime_error with a one-line message.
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

inline void WriteWholeFile(const std::filesystem::path& path,
                           const std::vector<std::uint8_t>& bytes) {
  app::WriteWholeFile(path, std::span<const std::uint8_t>(bytes));
}

}  // namespace tools
