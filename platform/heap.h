// The program's heap: a fixed arena of kHeapBytes at 2000:0000, the
// program's own allocator (separate from DOS's), in paragraphs, first fit.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/board_link.h"
#include "platform/pc.h"

namespace platform {

class Board;

class Heap {
 public:
  explicit Heap(Board& board) : board_(board) {}

  // A paragraph-aligned block at offset 0, its bytes not cleared; running
  // out is a FatalError.
  FarPtr Alloc(std::uint32_t bytes);
  // A block not allocated, or freed with another size, is a FatalError.
  void Free(FarPtr block, std::uint32_t bytes);

  std::uint32_t in_use() const { return in_use_; }  // bytes, in whole paragraphs
  std::uint32_t peak() const { return peak_; }

 private:
  struct Block {
    std::uint32_t start, size;  // paragraphs from the arena's start
  };
  BoardLink board_;
  std::vector<Block> blocks_;  // sorted by start
  std::uint32_t in_use_ = 0, peak_ = 0;
};

}  // namespace platform
