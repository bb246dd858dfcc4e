// The program's data: the variables of the intro and of its player that a
// run changes (the timer-shared values, the scenes' tables and pages, the
// player's song and channels).
//
// On the real PC every start of the program loads them from its image with
// their initial values. Here each Machine holds its own copy of that image
// (a ProgramImage, made from the values the variables have when the process
// starts) and loads it into the variables while it is current (see
// MachineScope): a run on a new machine starts from the definitions, never
// from what an earlier run left, and two machines can take turns in one
// process, each keeping its own values.
//
// A unit lists its variables once, beside their definitions:
//
//   const platform::ProgramData kFrameClockData{TickCount, ScrollPos, TitleText};
//
// Each must be trivially copyable and initialized by a constant (its bytes
// before main are its load-image value).
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

namespace platform {

class ProgramData {
 public:
  template <typename... T>
  explicit ProgramData(T&... variables) {
    static_assert((std::is_trivially_copyable_v<std::remove_cv_t<T>> && ...),
                  "program data is copied as bytes");
    (Add(&variables, sizeof(T)), ...);
  }
  ProgramData(const ProgramData&) = delete;
  ProgramData& operator=(const ProgramData&) = delete;

 private:
  static void Add(const volatile void* address, std::size_t bytes);
};

// One copy of every listed variable: the load image, or what a machine's
// run has made of it.
class ProgramImage {
 public:
  ProgramImage();     // the load image
  void Load() const;  // into the variables
  void Save();        // from the variables
  // The registered variables' bytes, for tests.
  std::size_t size() const { return bytes_.size(); }

 private:
  std::vector<std::byte> bytes_;
};

}  // namespace platform
