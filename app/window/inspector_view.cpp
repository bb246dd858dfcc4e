#include "app/window/inspector_view.h"

namespace app::window {

void InspectorView::Toggle(std::int64_t now_ns) {
  open_ = !open_;
  panel_.Invalidate();
  logged_order_ = logged_pattern_ = logged_row_ = -2;
  if (log_)
    std::fprintf(log_, "# inspector %lld %s\n", (long long)now_ns, open_ ? "open" : "closed");
}

std::uint32_t InspectorView::Show(const Inspection& inspection, const platform::Frame& frame,
                                  platform::Clocks at, std::span<const SceneStart> scenes,
                                  std::int64_t now_ns) {
  if (!open_) return 0;
  const InspectorFigures f = FiguresAt(inspection, at, scenes);
  if (!panel_.Update(f, frame)) return 0;
  const Inspection& in = f.inspection;
  if (log_ && (in.order != logged_order_ || in.pattern != logged_pattern_ ||
               in.row != logged_row_ || f.scene != logged_scene_)) {
    logged_order_ = in.order, logged_pattern_ = in.pattern, logged_row_ = in.row;
    logged_scene_ = f.scene;
    std::fprintf(log_, "# inspector %lld row %s\n", (long long)now_ns, InspectorRowText(f).c_str());
  }
  return panel_.changed_lines();
}

}  // namespace app::window
