#include "window_highlight/window_tools_part.hpp"

#include "window_highlight/overlay_record.hpp"

// The window tools are not built yet: no record carries a tools part, and every step here
// leaves the record as it is.

namespace brelvano::platform {

bool update_window_tools(WindowOverlays& /*record*/, const std::optional<WindowToolsConfig>& /*config*/,
                         core::Rgba /*toolbar_color*/, std::int32_t /*level*/) {
  return false;
}

void hide_input_layer(WindowOverlays& record) {
  if (record.tools) record.tools->layer_ordered_in = false;
}

void destroy_window_tools(WindowOverlays& record) { record.tools.reset(); }

void set_toolbar_corners(WindowOverlays& /*record*/, CornerSet /*corners*/) {}

void place_input_layer(WindowOverlays& /*record*/, const core::Rect& /*window*/) {}

float input_layer_scale(const WindowOverlays& /*record*/) { return 1.0f; }

void set_input_layer_forwarding(WindowOverlays& /*record*/, const ForwardTarget* /*targets*/, std::size_t /*count*/) {}

void focus_input_layer(WindowOverlays& /*record*/) {}

void sync_window_tools_panels(std::optional<std::uint64_t> /*armed*/, const WindowToolsConfig& /*tool_state*/) {}

}  // namespace brelvano::platform
