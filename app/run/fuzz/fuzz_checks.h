// What every fuzz target of the hosts' readers checks: a failed check ends
// the input as a crash, and a message for a user is one line with nothing
// for the terminal to act on.
#pragma once

#include <algorithm>
#include <string_view>

namespace app::fuzz {

inline void Check(bool ok) {
  if (!ok) __builtin_trap();
}

inline bool OneLine(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

}  // namespace app::fuzz
