#include "platform/dos.h"

#include <algorithm>

#include "platform/board.h"
#include "platform/video_bios.h"

namespace platform {

Dos::Dos(Board& board, std::uint32_t paragraphs) : board_(board) {
  first_ = kHeapSegment + kHeapParagraphs;
  std::uint32_t end = kConventionalEnd;
  if (paragraphs != 0) end = std::min<std::uint32_t>(end, first_ + paragraphs);
  end_ = std::uint16_t(end);
}

std::optional<std::uint16_t> Dos::Allocate(std::uint16_t paragraphs) {
  std::uint32_t need = std::uint32_t(paragraphs) + 1;
  std::uint32_t start = first_;
  auto it = blocks_.begin();
  for (; it != blocks_.end(); ++it) {
    if (std::uint32_t(it->first - 1) - start >= need) break;
    start = std::uint32_t(it->first) + it->second;
  }
  if (start + need > end_) return std::nullopt;
  std::uint16_t segment = std::uint16_t(start + 1);
  blocks_.insert(it, {segment, paragraphs});
  return segment;
}

void Dos::Free(std::uint16_t segment) {
  auto it = std::find_if(blocks_.begin(), blocks_.end(),
                         [&](const auto& b) { return b.first == segment; });
  if (it != blocks_.end()) blocks_.erase(it);
}

std::uint32_t Dos::ParagraphsInUse() const {
  std::uint32_t n = 0;
  for (const auto& b : blocks_) n += b.second;
  return n;
}

FarPtr Dos::GetVector(std::uint8_t vector) const { return board_->Vector(vector); }

void Dos::SetVector(std::uint8_t vector, FarPtr handler) {
  // Two stores with interrupts disabled: no handler runs between them.
  board_->MemWrite8(4u * vector, std::uint8_t(handler.offset));
  board_->MemWrite8(4u * vector + 1, std::uint8_t(handler.offset >> 8));
  board_->MemWrite8(4u * vector + 2, std::uint8_t(handler.segment));
  board_->MemWrite8(4u * vector + 3, std::uint8_t(handler.segment >> 8));
}

std::optional<std::string> Dos::GetEnv(std::string_view name) const {
  for (const auto& [k, v] : board_->config().environment) {
    if (k == name) return v;
  }
  return std::nullopt;
}

void Dos::Write(std::string_view text) {
  if (board_->config().console) board_->config().console(text);
  for (char c : text) board_->video_bios().Teletype(std::uint8_t(c), 0x07);
}

}  // namespace platform
