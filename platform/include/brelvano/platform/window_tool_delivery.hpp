#pragma once

// How window-tool events reach their one handler, on the main thread. Panel code may emit
// while it creates, moves or closes panels: inside a PanelSyncScope the events wait, and
// the handler sees them, in order, once the outermost scope has ended.

#include <functional>

#include "brelvano/platform/window_tool_event.hpp"

namespace brelvano::platform {

using WindowToolHandler = std::function<void(WindowId window, WindowToolEvent event)>;

// Main thread. Replaces the handler; one replaced while it runs finishes that call first.
void set_window_tool_handler(WindowToolHandler handler);

// Main thread. Queued while a panel sync runs; otherwise handed to the handler at once, or,
// without one, logged at debug level "window tools: no handler for {}" and dropped.
void emit_window_tool_event(WindowId window, WindowToolEvent event);
inline void emit_layer_event(WindowId window, LayerEvent event) {
  emit_window_tool_event(window, WindowToolEvent::of_layer(std::move(event)));
}

// Main thread: the window-tools thread has released its surface on the layer window of
// `key`; the oldest layer window of that key still waiting is destroyed now.
void layer_window_released(WindowId key);
std::size_t layer_windows_waiting();

// Main thread: held by every operation that creates, moves, shows, hides or destroys the
// per-window panels. Nested scopes add up; leaving the last one delivers what waited.
class PanelSyncScope {
 public:
  PanelSyncScope();
  ~PanelSyncScope();
  PanelSyncScope(const PanelSyncScope&) = delete;
  PanelSyncScope& operator=(const PanelSyncScope&) = delete;
};

}  // namespace brelvano::platform
