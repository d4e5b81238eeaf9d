/*
 * Keeps each record's toolbar and input layer in step with the tool configuration it is given.
 * sync_window_tools_panels walks the records, passes the changed ones to update_window_tools and
 * orders a shown record's overlays again when that returns true. update_window_tools creates both
 * panels together, restyles them, switches input on or off, or removes them. The other functions
 * place, stack, hide or report the layer for the code that lays out and orders the overlays. That
 * code must also set layer_ordered_in after showing the layer; here the flag is only cleared.
 */
#include "window_highlight/window_tools_part.hpp"
#include "window_highlight/overlay_record.hpp"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>

#include "brelvano/platform/compositing.hpp"
#include "brelvano/platform/global_mouse_monitor.hpp"
#include "brelvano/platform/main_thread_rules.hpp"
#include "brelvano/platform/window_tool_delivery.hpp"
#include "log.hpp"
#include "main_thread_check.hpp"
#include "window_highlight/overlay_record.hpp"
#include "window_tools/input_layer_panel.hpp"
#include "window_tools/toolbar_panel.hpp"

namespace brelvano::platform {
namespace {

// Toolbar colour for a record whose tab has not been styled yet, so that `applied` is still empty.
constexpr core::Rgba kNoContentGrey{0x8E, 0x8E, 0x93, 255};

// Holds just what the toolbar shows. keep_visible is left out, so a change to it alone causes no
// restyle.
ToolbarStyle style_of(const WindowToolsConfig& c, core::Rgba color) {
  return ToolbarStyle{color,
                      c.fading,
                      static_cast<std::uint8_t>(c.blur_style),
                      static_cast<std::uint8_t>(c.tool),
                      static_cast<std::uint8_t>(c.ink_color),
                      c.armed};
}


// Toolbar first, then the layer: a press on the layer ends with its Cancel, the monitor
// goes if the layer owned it, the keyboard goes back.
void tear_down(WindowToolsPart& tools, WindowId key) {
  tools.toolbar.reset();
  tools.toolbar_panel = nullptr;
  // Another window may have taken the monitor since, so it is removed only while this key still
  // owns it.
  if (global_mouse_monitor_owner() == key) remove_global_mouse_monitor();
  tools.layer.reset();
}

}  // namespace

bool update_window_tools(WindowOverlays& record, const std::optional<WindowToolsConfig>& config,
                         core::Rgba toolbar_color, std::int32_t /*level*/) {
  const WindowId key{record.key};
  if (!config) {
    // Without tools there is nothing to remove, and no second Destroyed event goes out.
    if (!record.tools) return false;
    tear_down(*record.tools, key);
    record.tools.reset();
    emit_layer_event(key, LayerEvent::of_kind(LayerEvent::Kind::Destroyed));
    return true;
  }
  bool created = false;
  // Whether the previous configuration wanted the layer on screen, armed or kept visible; it stays
  // false for new tools.
  bool old_wish = false;
  if (!record.tools) {
    const bool capturable = highlight_main_state().highlight_capturable;
    auto toolbar = on_main_thread() ? std::shared_ptr<ToolbarPanel>(ToolbarPanel::create(key, capturable, record.composited)) : nullptr;
    auto layer = toolbar ? std::shared_ptr<InputLayerPanel>(InputLayerPanel::create(key)) : nullptr;
    // The record gets both panels or neither: when one is missing, the other is released and
    // record.tools stays empty, so a later call can try again.
    if (!toolbar || !layer) {
      toolbar.reset();
      layer.reset();
      warn_off_main(OffMainEntry::create_window_tools_panels, kLogWindowToolsPanels);
      return false;
    }
    layer->set_shared_window(static_cast<unsigned long>(record.window_number));
    WindowToolsPart part;
    part.toolbar_panel = toolbar->window();
    part.toolbar_size = PanelSize{toolbar->width(), toolbar->height()};
    part.toolbar = std::move(toolbar);
    part.layer = std::move(layer);
    record.tools = std::move(part);
    created = true;
  } else if (record.tools->config) {
    old_wish = record.tools->config->armed || record.tools->config->keep_visible;
  }
  WindowToolsPart& tools = *record.tools;
  // Read before the switch below, because the return value depends on the earlier state.
  const bool was_taking_input = tools.input_enabled;
  tools.config = config;

  const ToolbarStyle style = style_of(*config, toolbar_color);
  // An empty style differs from every value, so a new toolbar is styled on its first pass.
  if (tools.style != style) {
    tools.style = style;
    tools.toolbar->restyle(style);
  }

  // Acts only on a change; a repeated armed configuration neither reinstalls the monitor nor takes
  // the keyboard again.
  if (config->armed != tools.input_enabled) {
    tools.input_enabled = config->armed;
    tools.layer->set_input_enabled(config->armed);  // a disarm ends a press with its Cancel
    if (config->armed) {
      // Whoever owns the monitor loses it, and pending removals are completed, before this key
      // installs its own.
      remove_global_mouse_monitor();
      flush_pending_monitor_removals();
      (void)install_global_mouse_monitor(key);
      // X cannot focus a window that is not viewable, so a layer not yet on screen has to get the
      // keyboard later, through focus_input_layer.
      if (tools.layer_ordered_in) tools.layer->take_focus();
    } else {
      if (global_mouse_monitor_owner() == key) remove_global_mouse_monitor();
      // The layer held the keyboard: it leaves the screen (the keyboard goes back) and is
      // ordered in again by the caller when it should stay visible.
      if (tools.layer->holds_focus()) {
        tools.layer->unmap();
        tools.layer_ordered_in = false;
      }
    }
  }

  if (created) {
    // Created goes out last, when style and input state are already applied. The surface stays
    // unset if the layer has no drawable.
    LayerInfo info;
    if (auto drawable = tools.layer->drawable()) info.surface = LayerSurface{*drawable};
    info.window = WindowId{tools.layer->xid()};
    info.geometry = LayerGeometry{{10.0f, 10.0f}, tools.layer->scale()};
    emit_layer_event(key, LayerEvent::created(info));
    return true;
  }
  // An armed layer needs ordering only if it was not wanted before. On a disarm with keep_visible
  // set, the wish is unchanged (true and true), but a layer that held the keyboard was just
  // unmapped, so the second condition returns true and brings it back. With keep_visible off, the
  // wish changes from true to false, which also asks for a new order.
  if (config->armed) return !old_wish;
  return config->keep_visible != old_wish || (was_taking_input && !tools.layer_ordered_in);
}

void hide_input_layer(WindowOverlays& record) {
  if (!record.tools || !record.tools->layer_ordered_in) return;
  if (record.tools->layer) record.tools->layer->unmap();
  record.tools->layer_ordered_in = false;
}

void report_input_layer_visible(WindowOverlays& record, bool visible) {
  if (!record.tools) return;
  InputLayerPanel* layer = record.tools->layer.get();
  if (layer != nullptr) {
    if (!visible && !layer->visible_reported()) return;
    layer->set_visible_reported(visible);
  }
  emit_overlay_tool_event(record.key, {OverlayToolEvent::Kind::Visible, {}, visible});
}

void destroy_window_tools(WindowOverlays& record) {
  if (!record.tools) return;
  tear_down(*record.tools, WindowId{record.key});
  record.tools.reset();
  emit_layer_event(WindowId{record.key}, LayerEvent::of_kind(LayerEvent::Kind::Destroyed));
}

void set_toolbar_corners(WindowOverlays& record, CornerSet corners) {
  if (!record.tools || !record.tools->toolbar) return;
  // One bit per corner: a toolbar with only its two bottom corners rounded gives 4 + 8 = 12.
  const unsigned mask = (corners.top_left ? 1u : 0u) | (corners.top_right ? 2u : 0u) |
                        (corners.bottom_left ? 4u : 0u) | (corners.bottom_right ? 8u : 0u);
  record.tools->toolbar->set_corners(mask);
}

void place_input_layer(WindowOverlays& record, const core::Rect& window) {
  if (!record.tools || !record.tools->layer) return;
  int ox = 0, oy = 0;
  desktop_origin(ox, oy);
  // Rounded and shifted as in set_panel_frame, so that the layer lines up with the panels to the
  // pixel.
  record.tools->layer->set_frame(static_cast<int>(std::lround(window.x)) + ox,
                                 static_cast<int>(std::lround(window.y)) + oy,
                                 static_cast<int>(std::lround(window.w)), static_cast<int>(std::lround(window.h)));
}

float input_layer_scale(const WindowOverlays& record) {
  return record.tools && record.tools->layer ? record.tools->layer->scale() : 1.0f;
}

void set_input_layer_forwarding(WindowOverlays& record, const ForwardTarget* targets, std::size_t count) {
  if (!record.tools || !record.tools->layer) return;
  std::vector<ForwardRect> rects;
  for (std::size_t i = 0; i < count; ++i) {
    // The overlaps are copied, so the caller's array need not outlive the call.
    rects.push_back({targets[i].overlap.x, targets[i].overlap.y, targets[i].overlap.w, targets[i].overlap.h});
  }
  record.tools->layer->set_forward_rects(std::move(rects), count);
}

void focus_input_layer(WindowOverlays& record) {
  if (record.tools && record.tools->layer) record.tools->layer->take_focus();
}

unsigned long stack_input_layer_above(WindowOverlays& record, unsigned long sibling) {
  if (!record.tools || !record.tools->layer) return sibling;
  InputLayerPanel& layer = *record.tools->layer;
  // Mapping comes first so that the restack has the last word on the layer's position.
  layer.map();
  GdkDisplay* gdk = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk);
  const Window number = layer.xid();
  restack_above(display, number, sibling);
  return number;
}

std::uint64_t input_layer_number(const WindowOverlays& record) {
  return record.tools && record.tools->layer ? record.tools->layer->xid() : 0;
}

void sync_window_tools_panels(std::optional<std::uint64_t> armed, const WindowToolsConfig& tool_state) {
  PanelSyncScope scope;
  if (!on_main_thread()) return;
  RecordsBorrow borrow;
  auto& records = borrow.records();
  const auto differs = [&](const WindowToolsConfig& last) {
    // A record that was armed differs even with equal tools, because update must disarm it.
    return last.armed || last.fading != tool_state.fading || last.blur_style != tool_state.blur_style ||
           last.tool != tool_state.tool || last.ink_color != tool_state.ink_color;
  };
  const auto update = [&](WindowOverlays& record, bool arm) {
    WindowToolsConfig next = tool_state;
    // armed and keep_visible belong to the single window, so the values in tool_state are
    // replaced: the first by `arm`, the second by what the record last had.
    next.armed = arm;
    next.keep_visible = record.tools->config ? record.tools->config->keep_visible : false;
    const core::Rgba color = record.applied ? record.applied->color : kNoContentGrey;
    // A record that is not ordered in gets its new state but is not brought on screen.
    if (update_window_tools(record, next, color, record.level) && record.ordered_in) order_window_overlays(record);
  };
  // Every other window gives up the tools before the armed one takes them.
  for (auto& [key, record] : records) {
    if (armed && key == *armed) continue;
    // Records without tools are skipped, so this function never creates any.
    if (!record->tools || (record->tools->config && !differs(*record->tools->config))) continue;
    update(*record, false);
  }
  if (armed) {
    // The armed record is updated without the differs check. If its key is unknown or it has no
    // tools, the others have still been disarmed.
    if (auto it = records.find(*armed); it != records.end() && it->second->tools) update(*it->second, true);
  }
  // Published once, after every update and reorder, so the follower does not see the steps in
  // between.
  publish_all_overlay_numbers(records);
}

}  // namespace brelvano::platform
