// The window's inspector: open or closed, the panel of the frame shown, and
// what it shows in the present log ("# inspector ..." lines, for tests).
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include "app/viewer/inspector.h"
#include "app/viewer/viewer.h"

namespace app::window {

class InspectorView {
 public:
  explicit InspectorView(std::FILE* log) : log_(log) {}
  bool open() const { return open_; }
  // Opens or closes it, at host time `now_ns`.
  void Toggle(std::int64_t now_ns);
  // The frame shown at `at`, with its snapshot: the panel is drawn anew
  // when what it shows changed (at most once a frame shown). Returns the
  // lines of the panel that changed (InspectorPanel::changed_lines), none
  // while closed.
  std::uint32_t Show(const Inspection& inspection, const platform::Frame& frame,
                     platform::Clocks at, std::span<const SceneStart> scenes, std::int64_t now_ns);
  // The panel's pixels while open, else null.
  const std::vector<std::uint32_t>* pixels() const { return open_ ? &panel_.pixels() : nullptr; }

 private:
  std::FILE* log_;
  bool open_ = false;
  InspectorPanel panel_;
  // What the log last said: the row and the scene.
  int logged_order_ = -2, logged_pattern_ = -2, logged_row_ = -2;
  std::string_view logged_scene_;
};

}  // namespace app::window
