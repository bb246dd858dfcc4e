// Reading the text-art sources of the stored assets: lines with their
// numbers, "//" comment lines and blank lines skipped.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace assetgen {

// A fault in a source file; the message names the line ("line 12: ...").
class SourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SourceLine {
  int number;             // 1-based line number in the file
  std::string_view text;  // without the line end and trailing blanks
};

// The lines that carry content: neither blank nor starting with "//".
std::vector<SourceLine> ContentLines(std::string_view source);

[[noreturn]] void Fail(int line, const std::string& message);

}  // namespace assetgen
