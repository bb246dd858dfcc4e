// How a device's state is copied for a saved state of the machine
// (machine.h): a device or firmware service holds its board through a
// BoardLink and its working memory in a Scratch, so that the defaulted copy
// of the device copies every member of its state and nothing else.
#pragma once

#include <memory>

namespace platform {

class Board;

// A device's link to the board it is on. Assigning one device to another
// gives the one assigned to the other's state and leaves it on its own
// board; a copy made from a device is on no board: it only holds the state,
// to be assigned to a device of a machine later.
class BoardLink {
 public:
  explicit BoardLink(Board& board) : board_(&board) {}
  BoardLink(const BoardLink&) {}
  BoardLink& operator=(const BoardLink&) { return *this; }

  Board* operator->() const { return board_; }
  Board& operator*() const { return *board_; }

 private:
  Board* board_ = nullptr;
};

// Working memory a device keeps from call to call so that it does not
// allocate, holding nothing of its state: made on first use, and a copy
// starts without it.
template <typename T>
class Scratch {
 public:
  Scratch() = default;
  Scratch(const Scratch&) {}
  Scratch& operator=(const Scratch&) { return *this; }

  T& get() const {
    if (!memory_) memory_ = std::make_unique<T>();
    return *memory_;
  }

 private:
  mutable std::unique_ptr<T> memory_;
};

}  // namespace platform
