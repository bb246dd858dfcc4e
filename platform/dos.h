// DOS (int 21h) as the program uses it: memory allocation in paragraphs
// (48h, 49h), interrupt vectors (35h, 25h), the environment, and console
// output to standard output (40h on handle 1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/board_link.h"
#include "platform/pc.h"

namespace platform {

class Board;

class Dos {
 public:
  // Free memory from the first paragraph above the program's heap up to 640
  // KB, or `paragraphs` of it when that is not 0.
  Dos(Board& board, std::uint32_t paragraphs);

  // Blocks are laid out as DOS does, each behind a one-paragraph arena
  // header; allocation is first fit. Nothing when no free block is large
  // enough.
  std::optional<std::uint16_t> Allocate(std::uint16_t paragraphs);
  void Free(std::uint16_t segment);  // an unknown segment: DOS's error 9, ignored
  std::uint32_t ParagraphsInUse() const;

  FarPtr GetVector(std::uint8_t vector) const;
  void SetVector(std::uint8_t vector, FarPtr handler);  // with interrupts disabled

  std::optional<std::string> GetEnv(std::string_view name) const;
  // To the host's console and, through the BIOS teletype, to the screen.
  void Write(std::string_view text);

 private:
  BoardLink board_;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> blocks_;  // segment, paragraphs
  std::uint16_t first_ = 0, end_ = 0;
};

}  // namespace platform
