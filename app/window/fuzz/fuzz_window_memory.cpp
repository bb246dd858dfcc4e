// libFuzzer target: window.conf's text through ParseMemory, as ReadMemory
// passes it (at most 4,096 bytes). Besides the sanitizers' own checks: a
// refusal comes with a reason of one line, an acceptance has every value in
// its range, and the text FormatMemory writes for what was accepted parses
// back to the same.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/run/fuzz/fuzz_checks.h"
#include "app/window/remember.h"

namespace {

constexpr std::size_t kLargest = 4096;  // ReadMemory reads no larger file

using app::fuzz::Check;
using app::fuzz::OneLine;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > kLargest) return -1;
  using app::window::WindowMemory;
  std::string why;
  std::optional<WindowMemory> m =
      app::window::ParseMemory(std::string_view(reinterpret_cast<const char*>(data), size), why);
  if (!m) {
    Check(!why.empty() && OneLine(why));
    return 0;
  }
  Check(m->x >= -100000 && m->x <= 100000 && m->y >= -100000 && m->y <= 100000);
  Check(m->width >= 320 && m->width <= 16384 && m->height >= 240 && m->height <= 16384);
  Check(m->volume >= 0 && m->volume <= 100);
  std::string again_why;
  std::optional<WindowMemory> again =
      app::window::ParseMemory(app::window::FormatMemory(*m), again_why);
  Check(again && again->x == m->x && again->y == m->y && again->width == m->width &&
        again->height == m->height && again->volume == m->volume && again->muted == m->muted);
  return 0;
}
