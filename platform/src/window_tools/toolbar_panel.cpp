/*
 * Builds the toolbar as a GTK popup, paints it with cairo and turns left clicks on its slots into
 * window-tool events. Drawing, hit testing, tooltips and the window's shape use the same slot
 * layout, so what is seen and what is clicked agree. The setters store style or corners and queue
 * a redraw; a click only emits an event, and the look changes when the owner calls restyle.
 * Entering the panel can start a chain of one-shot timers that runs the hover watch. Signal
 * handlers and timers hold a raw pointer to the panel, so the destructor detaches both.
 */
#include "window_tools/toolbar_panel.hpp"

#include <gdk/gdkx.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <numbers>
#include <string>

#include "brelvano/platform/symbol_glyphs.hpp"
#include "brelvano/platform/window_options.hpp"
#include "brelvano/platform/window_tool_delivery.hpp"
#include "main_thread_check.hpp"
#include "panel_shape.hpp"
#include "window_highlight/overlay_record.hpp"

namespace brelvano::platform {
namespace {

constexpr double kHalfPi = std::numbers::pi / 2.0;
constexpr double kToolbarRadius = 6.0;

void set_source(cairo_t* cr, core::Rgba c) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// A rectangle whose corners are rounded where `mask` has their bit.
void rounded(cairo_t* cr, double x, double y, double w, double h, double r, unsigned mask) {
  // A corner without its bit gets radius 0, and its arc shrinks to the corner point itself. Mask
  // 3, for example, rounds the two top corners and leaves the bottom ones square.
  const auto corner = [&](unsigned bit) { return (mask & bit) != 0 ? r : 0.0; };
  // Without a new sub-path, cairo would draw a line from the current point to the first arc.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - corner(2), y + corner(2), corner(2), -kHalfPi, 0);
  cairo_arc(cr, x + w - corner(8), y + h - corner(8), corner(8), 0, kHalfPi);
  cairo_arc(cr, x + corner(4), y + h - corner(4), corner(4), kHalfPi, std::numbers::pi);
  cairo_arc(cr, x + corner(1), y + corner(1), corner(1), std::numbers::pi, 3 * kHalfPi);
  cairo_close_path(cr);
}

CornerSet toolbar_corner_set(unsigned mask) {
  // Bits 1, 2, 4 and 8 fill the members in that order: mask 5 gives true, false, true, false.
  return {(mask & 1u) != 0, (mask & 2u) != 0, (mask & 4u) != 0, (mask & 8u) != 0};
}

}  // namespace

ToolbarPanel::ToolbarPanel(WindowId key, GtkWindow* window, bool composited)
    : key_(key), window_(window), composited_(composited) {}

std::unique_ptr<ToolbarPanel> ToolbarPanel::create(WindowId key, bool capturable, bool composited) {
  // Checked before any widget is made, since GTK needs a display and is used from the main thread
  // only.
  if (!on_main_thread() || gdk_display_get_default() == nullptr) return nullptr;
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_POPUP);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, "Brelvano Window Tools");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS  // tests find our panels by WM_CLASS; only the call is old
  gtk_window_set_wmclass(window, "BrelvanoWindowToolbarView", "Brelvano");
  G_GNUC_END_IGNORE_DEPRECATIONS
  apply_window_options(window, WindowOptions{false, true, false, true, PanelLevel::Normal});
  if (capturable) (void)set_sharing_type(window, SharingType::ReadOnly);
  gtk_window_set_accept_focus(window, FALSE);
  gtk_window_set_resizable(window, FALSE);
  const ToolbarLayout& layout = layout_toolbar_slots();
  gtk_window_set_default_size(window, static_cast<int>(layout.width), static_cast<int>(layout.height));
  gtk_widget_set_size_request(widget, static_cast<int>(layout.width), static_cast<int>(layout.height));
  // GDK delivers only the event types a widget asks for; the press and crossing handlers below
  // depend on these.
  gtk_widget_add_events(widget, GDK_BUTTON_PRESS_MASK | GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK |
                                    GDK_POINTER_MOTION_MASK);
  // GTK emits query-tooltip only for widgets with this flag set.
  gtk_widget_set_has_tooltip(widget, TRUE);
  // The signals below take this heap address as their data. Returning the unique_ptr moves
  // ownership but not the object, so the address holds until the destructor.
  auto panel = std::unique_ptr<ToolbarPanel>(new ToolbarPanel(key, window, composited));
  g_signal_connect(widget, "draw", G_CALLBACK(&ToolbarPanel::on_draw), panel.get());
  g_signal_connect(widget, "button-press-event", G_CALLBACK(&ToolbarPanel::on_press), panel.get());
  g_signal_connect(widget, "query-tooltip", G_CALLBACK(&ToolbarPanel::on_query_tooltip), panel.get());
  g_signal_connect(widget, "enter-notify-event", G_CALLBACK(&ToolbarPanel::on_crossing), panel.get());
  g_signal_connect(widget, "leave-notify-event", G_CALLBACK(&ToolbarPanel::on_crossing), panel.get());
  // Creates the GdkWindow while the panel is still hidden, so xid() has an id to return before the
  // first show().
  gtk_widget_realize(widget);
  panel->shape();
  return panel;
}

ToolbarPanel::~ToolbarPanel() {
  // A timer still pending would call on_watch with a destroyed panel. The handlers go next, before
  // the widget, so that none runs during its destruction.
  if (watch_source_ != 0) g_source_remove(watch_source_);
  g_signal_handlers_disconnect_by_data(window_, this);
  gtk_widget_destroy(GTK_WIDGET(window_));
}

unsigned long ToolbarPanel::xid() const {
  // Zero, which is no window in X, stands for a panel that is not realized or not on X11.
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  return w != nullptr && GDK_IS_X11_WINDOW(w) ? GDK_WINDOW_XID(w) : 0;
}

float ToolbarPanel::width() const { return layout_toolbar_slots().width; }
float ToolbarPanel::height() const { return layout_toolbar_slots().height; }

void ToolbarPanel::restyle(const ToolbarStyle& style) {
  style_ = style;
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void ToolbarPanel::set_corners(unsigned mask) {
  // The same mask again costs neither a new shape nor a redraw.
  if (mask == corners_) return;
  corners_ = mask;
  shape();
  gtk_widget_queue_draw(GTK_WIDGET(window_));
}

void ToolbarPanel::shape() {
  // A compositing manager shows the clear corners as clear; without one the ARGB window
  // would show them black, so the window is cut to its rounded rectangle.
  if (composited_) return;
  const ToolbarLayout& layout = layout_toolbar_slots();
  const int w = static_cast<int>(layout.width), h = static_cast<int>(layout.height);
  const CornerSet corners = toolbar_corner_set(corners_);
  shape_panel(GTK_WIDGET(window_), w, h,
              [w, h, corners](cairo_t* cr) { rounded_path(cr, 0, 0, w, h, kToolbarRadius, corners); }, true);
}

void ToolbarPanel::move_to(int x, int y) { gtk_window_move(window_, x, y); }
void ToolbarPanel::show() { gtk_widget_show(GTK_WIDGET(window_)); }
void ToolbarPanel::hide() { gtk_widget_hide(GTK_WIDGET(window_)); }
bool ToolbarPanel::shown() const { return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE; }

gboolean ToolbarPanel::on_draw(GtkWidget*, cairo_t* cr, gpointer self) {
  static_cast<ToolbarPanel*>(self)->draw(cr);
  // TRUE ends the draw signal here, so GTK's own drawing does not run over ours.
  return TRUE;
}

void ToolbarPanel::draw(cairo_t* cr) const {
  const ToolbarLayout& layout = layout_toolbar_slots();
  cairo_save(cr);
  // SOURCE replaces the pixels, so the transparent paint really clears them; under OVER it would
  // change nothing and old content would stay in the corners.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  rounded(cr, 0, 0, layout.width, layout.height, kToolbarRadius, corners_);
  set_source(cr, style_.color);
  cairo_fill(cr);
  for (const auto& slot : layout.slots) {
    const ToolbarSlotLook look = toolbar_slot_look(slot, style_);
    if (look.fill) {
      rounded(cr, slot.x, slot.y, slot.width, slot.height, look.corner_radius, 15);
      set_source(cr, *look.fill);
      cairo_fill(cr);
    }
    if (slot.kind == ToolbarSlotKind::Color) {
      // A colour slot is a disc 14 across in the middle of the slot. The fill keeps the path so
      // the border strokes the same circle, and the slot then ends without the square border or
      // symbol steps.
      const double cx = slot.x + slot.width / 2.0, cy = slot.y + slot.height / 2.0;
      cairo_arc(cr, cx, cy, 7.0, 0, 2 * std::numbers::pi);
      set_source(cr, toolbar_swatch(slot.value));
      cairo_fill_preserve(cr);
      cairo_set_line_width(cr, look.border_width);
      set_source(cr, look.border);
      cairo_stroke(cr);
      continue;
    }
    if (look.border_width > 0.0f) {
      // A stroke is centred on its path. Moving the path in by half the line width keeps the
      // border inside the slot: width 2 gives an inset of 1 and a rectangle 2 narrower and 2
      // lower.
      const double inset = look.border_width / 2.0;
      rounded(cr, slot.x + inset, slot.y + inset, slot.width - 2 * inset, slot.height - 2 * inset,
              look.corner_radius, 15);
      cairo_set_line_width(cr, look.border_width);
      set_source(cr, look.border);
      cairo_stroke(cr);
    }
    if (auto symbol = toolbar_slot_symbol(slot, style_.fading)) {
      set_source(cr, look.tint);
      const double size = 15.0;
      draw_symbol(cr, *symbol, slot.x + (slot.width - size) / 2.0, slot.y + (slot.height - size) / 2.0, size);
    }
    if (slot.kind == ToolbarSlotKind::BlurStyleSwitch) {
      PangoLayout* text = pango_cairo_create_layout(cr);
      PangoFontDescription* font = pango_font_description_from_string("Sans Semi-Bold");
      // An absolute size is in device units rather than points, so the font resolution setting
      // does not change it and the text keeps fitting its slot.
      pango_font_description_set_absolute_size(font, 10.5 * PANGO_SCALE);
      pango_layout_set_font_description(text, font);
      const auto label = blur_switch_text(style_.blur_style);
      pango_layout_set_text(text, label.data(), static_cast<int>(label.size()));
      int w = 0, h = 0;
      pango_layout_get_pixel_size(text, &w, &h);
      // The vertical offset is rounded to a whole pixel: a slot 24 high with text 13 high gives
      // 5.5, which becomes 6.
      cairo_move_to(cr, slot.x + (slot.width - w) / 2.0, slot.y + std::round((slot.height - h) / 2.0));
      set_source(cr, look.tint);
      pango_cairo_show_layout(cr, text);
      // The layout keeps its own copy of the description, so both are released separately.
      pango_font_description_free(font);
      g_object_unref(text);
    }
  }
  cairo_restore(cr);
}

gboolean ToolbarPanel::on_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  // GTK sends a double click as two plain presses plus a GDK_2BUTTON_PRESS. Dropping the latter
  // makes it two actions, not three.
  if (event->type != GDK_BUTTON_PRESS || event->button != 1) return TRUE;
  auto* panel = static_cast<ToolbarPanel*>(self);
  const auto index = toolbar_slot_at(static_cast<float>(event->x), static_cast<float>(event->y));
  if (!index) return TRUE;
  if (auto action = toolbar_action_of(layout_toolbar_slots().slots[*index])) {
    // The look comes back with the next update; the click changes nothing here.
    emit_window_tool_event(panel->key_, WindowToolEvent::of_toolbar(*action));
  }
  return TRUE;
}

gboolean ToolbarPanel::on_query_tooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tooltip, gpointer self) {
  auto* panel = static_cast<ToolbarPanel*>(self);
  const auto index = toolbar_slot_at(static_cast<float>(x), static_cast<float>(y));
  // FALSE tells GTK to show no tooltip at this position.
  if (!index) return FALSE;
  const auto& slot = layout_toolbar_slots().slots[*index];
  const auto text = toolbar_slot_tooltip(slot, panel->style_.fading, panel->style_.blur_style);
  if (!text) return FALSE;
  gtk_tooltip_set_text(tooltip, std::string(*text).c_str());
  // Ties the tip to this slot's column, so GTK asks again once the pointer moves out of it.
  const GdkRectangle area{static_cast<int>(slot.x), 0, static_cast<int>(slot.width), 30};
  gtk_tooltip_set_tip_area(tooltip, &area);
  return TRUE;
}

gboolean ToolbarPanel::on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self) {
  auto* panel = static_cast<ToolbarPanel*>(self);
  if (event->type == GDK_LEAVE_NOTIFY) {
    // A pending timer is left alone here; its next run learns from watch_ whether to go on.
    panel->watch_.leave();
  } else if (panel->watch_.enter()) {
    // A delay of 0 still waits for the main loop, so the first run happens after this event is
    // handled.
    panel->watch_source_ = g_timeout_add(0, &ToolbarPanel::on_watch, panel);
  }
  return FALSE;
}

gboolean ToolbarPanel::on_watch(gpointer self) {
  auto* panel = static_cast<ToolbarPanel*>(self);
  // This source ends on return, so its id is cleared first; otherwise the destructor could remove
  // an id that is no longer ours. A rescheduled run stores a new id below.
  panel->watch_source_ = 0;
  const auto run = panel->watch_.run(panel->shown(), highlight_main_state().highlight_capturable);
  if (run.sweep) exclude_helper_windows_from_capture();
  // Each run arms the next, so the 100 ms count from the end of the work, and the chain stops at
  // the first run that does not ask for another.
  if (run.reschedule) panel->watch_source_ = g_timeout_add(100, &ToolbarPanel::on_watch, panel);
  return G_SOURCE_REMOVE;
}

}  // namespace brelvano::platform
