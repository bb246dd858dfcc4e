#include "platform/board_state.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace platform {

SavedBytes::SavedBytes(const std::uint8_t* data, std::size_t size, const SavedBytes* earlier)
    : size_(size) {
  for (std::size_t at = 0, i = 0; at < size; at += kBlockBytes, ++i) {
    const std::size_t n = std::min(kBlockBytes, size - at);
    if (earlier && earlier->size_ == size && i < earlier->blocks_.size() &&
        std::memcmp(earlier->blocks_[i]->data(), data + at, n) == 0) {
      blocks_.push_back(earlier->blocks_[i]);
    } else {
      blocks_.push_back(std::make_shared<const Block>(data + at, data + at + n));
    }
  }
}

void SavedBytes::CopyTo(std::uint8_t* data) const {
  for (const auto& block : blocks_) {
    if (std::memcmp(data, block->data(), block->size()) != 0) {
      std::memcpy(data, block->data(), block->size());
    }
    data += block->size();
  }
}

void SavedBytes::CountBlocks(std::unordered_set<const void*>& seen, std::size_t& bytes) const {
  for (const auto& block : blocks_) {
    if (seen.insert(block.get()).second) bytes += block->size();
  }
}

BoardState::BoardState(const Board& board, const BoardState* earlier)
    : pic(*board.pic_),
      pit(*board.pit_),
      vga(*board.vga_),
      gf1(board.gf1_ ? std::make_unique<const Gf1>(*board.gf1_) : nullptr),
      bios(*board.bios_),
      dos(*board.dos_),
      heap(*board.heap_),
      ram(board.ram_.data(), board.ram_.size(), earlier ? &earlier->ram : nullptr),
      now(board.now_),
      interrupt_flag(board.interrupt_flag_),
      rom_routines(board.rom_routines_),
      routines(board.routines_),
      frame_started(board.frame_started_),
      frame_budget_count(board.frame_budget_count_) {}

std::unique_ptr<const BoardState> Board::Save(const BoardState* earlier) const {
  if (interrupt_depth_ != 0) {
    throw std::logic_error("a machine's state is saved between the program's calls");
  }
  return std::make_unique<const BoardState>(*this, earlier);
}

void Board::Restore(const BoardState& state) {
  if (interrupt_depth_ != 0) {
    throw std::logic_error("a machine's state is restored between the program's calls");
  }
  *pic_ = state.pic;
  *pit_ = state.pit;
  *vga_ = state.vga;
  *bios_ = state.bios;
  *dos_ = state.dos;
  *heap_ = state.heap;
  if (state.gf1 && gf1_) {
    gf1_->Restore(*state.gf1);
  } else if (state.gf1) {
    gf1_ = std::make_unique<Gf1>(*this, config_.gus_port);
    *gf1_ = *state.gf1;
  }
  state.ram.CopyTo(ram_.data());
  now_ = state.now;
  interrupt_flag_ = state.interrupt_flag;
  interrupt_depth_ = 0;
  rom_routines_ = state.rom_routines;
  routines_ = state.routines;
  frame_started_ = state.frame_started;
  frame_budget_count_ = state.frame_budget_count;
  Reschedule();
}

}  // namespace platform
