#include "tools/assetgen/source_text.h"

namespace assetgen {

std::vector<SourceLine> ContentLines(std::string_view source) {
  std::vector<SourceLine> lines;
  int number = 0;
  while (!source.empty()) {
    ++number;
    std::size_t end = source.find('\n');
    std::string_view line = source.substr(0, end);
    source = end == std::string_view::npos ? std::string_view() : source.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
      line.remove_suffix(1);
    }
    if (line.empty() || line.starts_with("//")) continue;
    lines.push_back({number, line});
  }
  return lines;
}

void Fail(int line, const std::string& message) {
  throw SourceError("line " + std::to_string(line) + ": " + message);
}

}  // namespace assetgen
