#include "app/run/option_table.h"

#include <charconv>
#include <string>

namespace app {

std::optional<double> ParseDecimal(std::string_view text) {
  int digits = 0, points = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      ++digits;
    } else if (c == '.') {
      ++points;
    } else {
      return std::nullopt;
    }
  }
  if (digits == 0 || points > 1) return std::nullopt;
  double x = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(x)) {
    return std::nullopt;
  }
  return x;
}

std::string QuoteWord(std::string_view word) {
  std::string shown = ShowName(std::string(word));
  // ShowName leaves a name without control characters as it is, and quotes
  // and escapes the others.
  return shown == word ? "'" + shown + "'" : shown;
}

std::string HelpLine(std::string_view left, std::string_view help) {
  constexpr std::size_t kColumn = 26, kWidth = 79;
  std::string out = "  " + std::string(left);
  // A long option and value take a line of their own.
  if (out.size() + 1 > kColumn) {
    out += "\n";
    out.append(kColumn, ' ');
  } else {
    out.append(kColumn - out.size(), ' ');
  }
  std::size_t column = kColumn;
  while (!help.empty()) {
    std::size_t space = help.find(' ');
    std::string_view word = help.substr(0, space);
    help = space == std::string_view::npos ? std::string_view() : help.substr(space + 1);
    if (column > kColumn && column + 1 + word.size() > kWidth) {
      out += "\n";
      out.append(kColumn, ' ');
      column = kColumn;
    } else if (column > kColumn) {
      out += ' ';
      ++column;
    }
    out += word;
    column += word.size();
  }
  return out + "\n";
}

}  // namespace app
