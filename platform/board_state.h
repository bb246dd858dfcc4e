// A saved state of the board (Board::Save): a copy of every device and
// firmware service, memory, the clock and the interrupt flag. Private to
// platform/, behind machine.h's MachineState.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/bios.h"
#include "platform/board.h"
#include "platform/dos.h"
#include "platform/gf1.h"
#include "platform/heap.h"
#include "platform/pic.h"
#include "platform/pit.h"
#include "platform/vga.h"

namespace platform {

// Bytes kept in blocks, each block shared with an earlier save's block at
// the same place when that holds the same bytes: consecutive states of a
// run share what did not change between them.
class SavedBytes {
 public:
  static constexpr std::size_t kBlockBytes = 16384;

  SavedBytes(const std::uint8_t* data, std::size_t size, const SavedBytes* earlier);
  // The bytes into `data`, which holds `size()` bytes already: only the
  // blocks that differ are written.
  void CopyTo(std::uint8_t* data) const;
  std::size_t size() const { return size_; }
  // Adds to `bytes` the blocks not yet in `seen`, and puts them there.
  void CountBlocks(std::unordered_set<const void*>& seen, std::size_t& bytes) const;

 private:
  using Block = std::vector<std::uint8_t>;
  std::vector<std::shared_ptr<const Block>> blocks_;
  std::size_t size_ = 0;
};

struct BoardState {
  explicit BoardState(const Board& board, const BoardState* earlier);

  Pic pic;
  Pit pit;
  Vga vga;
  std::unique_ptr<const Gf1> gf1;  // null without a card
  Bios bios;
  Dos dos;
  Heap heap;
  SavedBytes ram;

  Clocks now = 0;
  bool interrupt_flag = true;
  std::vector<std::pair<FarPtr, Routine>> rom_routines;
  std::vector<Routine> routines;
  Clocks frame_started = 0;
  std::int64_t frame_budget_count = 0;
};

}  // namespace platform
