#include "platform/heap.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/board.h"

namespace platform {

FarPtr Heap::Alloc(std::uint32_t bytes) {
  std::uint32_t paras = (bytes + 15) / 16;
  std::uint32_t start = 0;
  auto it = blocks_.begin();
  for (; it != blocks_.end(); ++it) {
    if (it->start - start >= paras) break;
    start = it->start + it->size;
  }
  if (paras == 0 || start + paras > kHeapParagraphs) {
    throw FatalError("heap overflow: " + std::to_string(bytes) + " bytes requested with " +
                     std::to_string(in_use_) + " of the " + std::to_string(kHeapBytes) +
                     "-byte heap in use");
  }
  blocks_.insert(it, Block{start, paras});
  in_use_ += paras * 16;
  peak_ = std::max(peak_, in_use_);
  FarPtr p{0, std::uint16_t(kHeapSegment + start)};
  std::memset(board_->ram() + p.Linear(), 0xCC, paras * 16);  // fresh heap memory is not zeroed
  return p;
}

void Heap::Free(FarPtr block, std::uint32_t bytes) {
  std::uint32_t paras = (bytes + 15) / 16;
  auto it = std::find_if(blocks_.begin(), blocks_.end(), [&](const Block& b) {
    return block.offset == 0 && b.start + kHeapSegment == block.segment;
  });
  if (it == blocks_.end() || it->size != paras) {
    throw FatalError("invalid pointer operation: heap block freed twice or with a wrong size");
  }
  in_use_ -= paras * 16;
  blocks_.erase(it);
}

}  // namespace platform
