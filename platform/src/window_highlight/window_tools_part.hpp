#pragma once

// The window tools' share of one overlay record: the toolbar and the input layer, with the
// placement and ordering state the overlay sync keeps for them. The window tools create,
// change and remove this part (update_window_tools); the overlay sync lays it out, orders
// and hides it through the functions below. Main thread only.

#include <cstdint>
#include <memory>
#include <optional>

#include "brelvano/core/color.hpp"
#include "brelvano/core/layout_types.hpp"
#include "brelvano/platform/highlight_layout.hpp"
#include "brelvano/platform/window_toolbar.hpp"
#include "brelvano/platform/window_tools_types.hpp"

typedef struct _GtkWindow GtkWindow;

namespace brelvano::platform {

struct WindowOverlays;
class ToolbarPanel;
class InputLayerPanel;

struct WindowToolsPart {
  // Owned by the window tools; the overlay sync only places and stacks them. The layer is
  // a window of its own kind (input-only without a compositing manager), stacked through
  // stack_input_layer_above.
  std::shared_ptr<ToolbarPanel> toolbar;
  std::shared_ptr<InputLayerPanel> layer;
  GtkWindow* toolbar_panel = nullptr;  // the toolbar's window
  PanelSize toolbar_size;

  // Kept by the overlay sync.
  std::optional<int> toolbar_placement;
  std::optional<core::Rect> toolbar_frame;
  bool toolbar_ordered_in = false;
  std::optional<core::Rect> layer_window_frame;  // the last window frame given to the layer
  std::optional<LayerGeometry> geometry;

  // Kept by the window tools.
  bool input_enabled = false;
  bool layer_ordered_in = false;
  std::optional<WindowToolsConfig> config;  // the last one received
  std::optional<ToolbarStyle> style;        // the look last applied; none: never styled
};

// Creates, changes or removes the record's tools for `config` (none: no tools); true when
// the record's overlays must be ordered again.
bool update_window_tools(WindowOverlays& record, const std::optional<WindowToolsConfig>& config,
                         core::Rgba toolbar_color, std::int32_t level);

// Takes the input layer off screen (a press in progress ends with a Cancel) and clears
// layer_ordered_in; nothing when it is not shown.
void hide_input_layer(WindowOverlays& record);

// Tells the tools thread that the ordering showed the input layer (true) or took it off
// screen (false). Hiding a layer X already reported fully covered is not reported again.
void report_input_layer_visible(WindowOverlays& record, bool visible);

// Removes the tools with the record (the layer's Destroyed is the tools' to send).
void destroy_window_tools(WindowOverlays& record);

// The toolbar's corners after a placement change.
void set_toolbar_corners(WindowOverlays& record, CornerSet corners);

// Places the input layer exactly over the window frame; its backing scale.
void place_input_layer(WindowOverlays& record, const core::Rect& window);
float input_layer_scale(const WindowOverlays& record);

// The overlays above the input layer whose clicks it hands on: their overlaps with the
// window frame (relative to its top-left corner) and the panels themselves.
struct ForwardTarget {
  core::Rect overlap;
  GtkWindow* panel = nullptr;
};
void set_input_layer_forwarding(WindowOverlays& record, const ForwardTarget* targets, std::size_t count);

// Gives the input layer the keyboard, when it takes input and does not have it yet.
void focus_input_layer(WindowOverlays& record);

// Maps the input layer and stacks it directly above `sibling`; returns the layer's window
// as the next sibling (`sibling` when the record has no layer).
unsigned long stack_input_layer_above(WindowOverlays& record, unsigned long sibling);
// The layer's X window; 0 without one.
std::uint64_t input_layer_number(const WindowOverlays& record);

}  // namespace brelvano::platform
