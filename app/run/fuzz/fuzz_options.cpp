// libFuzzer target: sideways-intro's command line (ParseOptions) from an
// argv built from the input. The input's words are separated by NUL bytes;
// a word that begins with byte 01h and a byte k is the name of the option
// table's row k (its alias when k is 80h or above and the row has one)
// followed by the word's rest ("=5", say), so that every option is a few
// bytes away whatever the table holds. Besides the sanitizers' own checks:
// a refusal comes with a message of one line (no control character), an
// acceptance with none; what is accepted passes the combination checks
// again, every number lies in its option's range and every output has a
// name.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/run/fuzz/fuzz_checks.h"
#include "app/run/options.h"

namespace {

constexpr std::size_t kMaxWords = 64;

using app::fuzz::Check;
using app::fuzz::OneLine;

// The words of the command line after the program's name.
std::vector<std::string> Words(const std::uint8_t* data, std::size_t size) {
  const auto table = app::OptionTable();
  std::vector<std::string> words;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (words.size() < kMaxWords) {
    std::size_t end = rest.find('\0');
    std::string_view word = rest.substr(0, end);
    if (word.size() >= 2 && word[0] == '\x01') {
      auto k = static_cast<unsigned char>(word[1]);
      const auto& row = table[k % table.size()];
      std::string_view name = k >= 0x80 && !row.alias.empty() ? row.alias : row.name;
      words.push_back(std::string(name) + std::string(word.substr(2)));
    } else {
      words.emplace_back(word);
    }
    if (end == std::string_view::npos) break;
    rest = rest.substr(end + 1);
  }
  return words;
}

bool Within(double x, double lo, double hi) { return std::isfinite(x) && x >= lo && x <= hi; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> words = Words(data, size);
  words.insert(words.begin(), "sideways-intro");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::string error;
  std::optional<app::Options> o = app::ParseOptions(int(words.size()), argv.data(), error);
  Check(o.has_value() == error.empty());
  Check(OneLine(error));
  if (!o || o->help || o->version) return 0;

  Check(app::CheckCombination(*o).empty());
  Check(o->volume >= 0 && o->volume <= 100);
  Check(o->fps == 0 || Within(o->fps, 1, 10000));
  Check(!o->seek_seconds || Within(*o->seek_seconds, 0, 36000));
  Check(!o->stop_at || Within(*o->stop_at, 0, 36000));
  Check(!o->time_of_day || Within(*o->time_of_day, 0, 86400 - 1e-9));
  Check(o->gus_port >= 0x200 && o->gus_port <= 0x2F0 && (o->gus_port & 0xF) == 0);
  for (auto [w, h] : {std::pair{o->window_width, o->window_height},
                      std::pair{o->picture.width, o->picture.height}}) {
    Check((w == 0 && h == 0) || (w >= 16 && h >= 12 && w <= 16384 && h <= 16384));
  }
  for (const auto* shots : {&o->screenshots, &o->captures}) {
    for (const app::Screenshot& s : *shots) Check(Within(s.seconds, 0, 36000) && !s.path.empty());
  }
  for (const app::OutputName& out : app::OutputNames(*o)) Check(!out.path.empty());
  return 0;
}
