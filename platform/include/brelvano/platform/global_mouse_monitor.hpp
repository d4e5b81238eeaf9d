#pragma once

// The window tools' one global mouse-down monitor: while a window is armed, a button
// pressed anywhere outside the program's own panels reports `OutsideClick` for it. Main
// thread only; at most one monitor in the process, owned by the layer that installed it.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::platform {

// What watches the presses. In the program: raw button presses (XInput2) on the root,
// read on a private X connection inside the main loop; a press over one of our own
// windows is not outside. Tests give their own.
class MouseDownWatch {
 public:
  virtual ~MouseDownWatch() = default;
};
using MouseDownWatchFactory = std::function<std::unique_ptr<MouseDownWatch>(std::function<void()> on_outside_press)>;
// Replaces how watches are made (tests); an empty factory restores the XInput2 one.
void set_mouse_down_watch_factory(MouseDownWatchFactory factory);

// Replaces the monitor (whichever layer owned it) with one owned by `owner`. False, with
// the warning "window tools: global mouse monitor unavailable", when none could be made.
bool install_global_mouse_monitor(WindowId owner);
// Takes the monitor out of its slot; inside its own handler its removal waits for the
// next flush.
void remove_global_mouse_monitor();
void flush_pending_monitor_removals();
std::optional<WindowId> global_mouse_monitor_owner();
std::size_t pending_monitor_removal_count();

}  // namespace brelvano::platform
