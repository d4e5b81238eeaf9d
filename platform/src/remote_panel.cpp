// The floating remote's GTK window: one drawing area for the panel's body (background,
// status, grip, nudge ring) and one per control on top of it, each with its own pointer
// events, tooltip and accessible role, all drawn from the RemoteContent model.

#include "brelvano/platform/remote_panel.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <pango/pangocairo.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cmath>
#include <memory>

#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/compositing.hpp"
#include "brelvano/platform/display.hpp"
#include "brelvano/platform/main_thread_rules.hpp"
#include "brelvano/platform/symbol_glyphs.hpp"
#include "brelvano/platform/window_highlight.hpp"
#include "brelvano/platform/window_options.hpp"
#include "log.hpp"

namespace brelvano::platform {
namespace {

// Builds the remote's GTK window, keeps its model in step with views and pointer events, and hands
// chosen actions to registered callbacks. create_remote_panel has to come first, since the
// functions that work on the panel give up or return an empty result without one.
// build_remote_panel_content updates the model, after which attributes, pulse and a queued redraw
// carry the change to the widgets. Pointer events pass through the RemotePressMachine, whose
// answer decides between a redraw, a menu, a window move and an action. The panel and the
// callbacks are process-wide, and the public functions that reach the panel test for the main
// thread first.
constexpr const char* kLogRemote = "brelvano_platform::remote_panel::imp";
constexpr const char* kTagKey = "brelvano-remote-tag";
constexpr double kPulseSeconds = 0.9;

// Signal handlers and the tick callback hold this object's address, so it must neither move nor be
// freed while the window exists. The child widgets belong to their GTK containers; the pointers
// here just refer to them.
struct Panel {
  GtkWidget* window = nullptr;
  GtkWidget* fixed = nullptr;
  GtkWidget* body = nullptr;
  GtkWidget* header = nullptr;
  GtkWidget* more = nullptr;
  std::array<GtkWidget*, 5> buttons{};
  RemoteContent content = new_remote_content();
  RemotePressMachine machine;
  // The window's top-left in root pixels, as we last placed it or the manager reported it.
  int root_x = 0;
  int root_y = 0;
  // Read once when the panel is made. It decides between a transparent background and a window cut
  // to shape.
  bool composited = false;
  // Identifier of the running tick callback, with 0 meaning that none is installed.
  guint pulse_tick = 0;
  // Frame time in microseconds at which the pulse began; 0 asks pulse_step to take the next frame
  // as its start.
  gint64 pulse_start = 0;
  double ring_opacity = 1.0;
};

// Any of these may be empty, so they are tested before being called.
struct Callbacks {
  RemoteActionCallback action;
  RemoteMovedCallback moved;
  StudioEventCallback studio;
};

// Main-thread storage: created on first use, never released while the main thread runs
// (GTK tears the windows down with the process).
Panel*& panel_slot() {
  static Panel* panel = nullptr;
  return panel;
}
Callbacks& callbacks() {
  static Callbacks* held = new Callbacks();
  return *held;
}

double channel(std::uint8_t c) { return c / 255.0; }
// The extra alpha multiplies the colour's own: a colour with alpha 128 drawn at 0.38 comes out at
// about 0.19.
void set_colour(cairo_t* cr, Rgba c, double alpha = 1.0) {
  cairo_set_source_rgba(cr, channel(c.r), channel(c.g), channel(c.b), channel(c.a) * alpha);
}

void rounded_rect(cairo_t* cr, double x, double y, double w, double h, double r) {
  constexpr double kPi = 3.14159265358979323846;
  // Starts a separate outline so that several boxes can share one path, as the grip does, with no
  // lines between them.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -kPi / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, kPi / 2);
  cairo_arc(cr, x + r, y + h - r, r, kPi / 2, kPi);
  cairo_arc(cr, x + r, y + r, r, kPi, 3 * kPi / 2);
  cairo_close_path(cr);
}

// The caller owns the returned layout and must release it. Measuring and drawing both come through
// here, which keeps the measured sizes true to what is painted.
PangoLayout* text_layout(PangoContext* context, std::string_view text, double size, RemoteFontWeight weight) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  // An absolute size is not scaled by the font resolution, so text keeps its proportion to the
  // fixed button frames. A size of 12 becomes 12 * 1024 = 12288 Pango units.
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  pango_font_description_set_weight(font, weight == RemoteFontWeight::Semibold ? PANGO_WEIGHT_SEMIBOLD
                                                                               : PANGO_WEIGHT_MEDIUM);
  pango_layout_set_font_description(layout, font);
  // The layout took its own copy of the description, so this one can go.
  pango_font_description_free(font);
  // The length is passed because a string_view need not end in a zero byte.
  pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
  return layout;
}

void draw_text(cairo_t* cr, std::string_view text, double size, RemoteFontWeight weight, const RemoteFrame& frame) {
  PangoLayout* layout = text_layout(pango_cairo_create_context(cr), text, size, weight);
  // A width of 0 means text that starts at x with no limit; otherwise it is centred in the frame
  // and cut with an ellipsis when too long.
  if (frame.w > 0) {
    pango_layout_set_width(layout, static_cast<int>(frame.w * PANGO_SCALE));
    pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  }
  cairo_move_to(cr, frame.x, frame.y);
  pango_cairo_show_layout(cr, layout);
  // Fetching the context adds no reference. The unref below drops the one from
  // pango_cairo_create_context, while the layout's own reference goes with the layout.
  PangoContext* context = pango_layout_get_context(layout);
  g_object_unref(layout);
  g_object_unref(context);
}

// Works from the default font map and not from a cairo context, so text can be measured before the
// window has been drawn.
std::pair<double, double> measure_text(std::string_view text, double size, RemoteFontWeight weight) {
  PangoFontMap* map = pango_cairo_font_map_get_default();
  PangoContext* context = pango_font_map_create_context(map);
  PangoLayout* layout = text_layout(context, text, size, weight);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  g_object_unref(context);
  return {static_cast<double>(w), static_cast<double>(h)};
}

// Follows the desktop's animation setting, inverted; animations count as on unless GTK says
// otherwise.
bool reduce_motion() {
  gboolean animations = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-enable-animations", &animations, nullptr);
  return animations == FALSE;
}

void primary_origin(int* x, int* y) {
  *x = 0;
  *y = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // Not every display names a primary monitor, so the first one stands in. With no display or
  // monitor the origin stays at (0, 0).
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  *x = geometry.x;
  *y = geometry.y;
}

// Missing data would read as 0, which is also the first button's tag, so the tag has to be
// attached before any handler can run.
std::uint8_t tag_of(GtkWidget* widget) {
  return static_cast<std::uint8_t>(GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), kTagKey)));
}

// The result is null for an unknown tag and for a control that has not been built yet; redraw
// ignores both.
GtkWidget* control_widget(Panel& panel, std::uint8_t tag) {
  if (tag < panel.buttons.size()) return panel.buttons[tag];
  if (tag == kTagMore) return panel.more;
  if (tag == kTagHeader) return panel.header;
  return nullptr;
}

void redraw(Panel& panel, std::uint8_t tag) {
  if (GtkWidget* widget = control_widget(panel, tag)) gtk_widget_queue_draw(widget);
}

// The sweep that keeps the remote's menus and tooltips out of captures while the program's
// windows are excluded. X11 cannot do this (every window can be captured), so the sweep
// only records what was asked for.
void sweep_remote_popups() {
  if (!remote_capturable()) exclude_helper_windows_from_capture();
}

// --- Drawing.

gboolean draw_body(GtkWidget*, cairo_t* cr, gpointer data) {
  auto& panel = *static_cast<Panel*>(data);
  const auto& content = panel.content;
  namespace colors = remote_colors;
  // The SOURCE operator replaces the pixels with full transparency, whereas OVER would leave them
  // as they were. OVER has to be set again before the body is painted.
  if (panel.composited) {
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_rgba(cr, 0, 0, 0, 0);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  }
  // Insetting by half a unit puts the one-unit border stroke on whole pixels, so it stays sharp.
  rounded_rect(cr, 0.5, 0.5, kRemoteWidth - 1, kRemoteHeight - 1, 16);
  set_colour(cr, colors::kPanelBackground, panel.composited ? 248.0 / 255.0 : 1.0);
  // Keeps the path, because the border stroke below follows the same outline.
  cairo_fill_preserve(cr);
  cairo_set_line_width(cr, 1);
  set_colour(cr, colors::kPanelBorder);
  cairo_stroke(cr);

  // The header: status dot, status text, grip.
  cairo_new_sub_path(cr);
  cairo_arc(cr, kStatusDotFrame.x + 4, kStatusDotFrame.y + 4, 4, 0, 2 * 3.14159265358979323846);
  set_colour(cr, content.dot);
  cairo_fill(cr);
  set_colour(cr, colors::kTextLight);
  RemoteFrame status = content.status_frame;
  // The width is replaced by 0 so that the text starts beside the dot instead of being centred in
  // its frame.
  draw_text(cr, content.status_text, 12, RemoteFontWeight::Semibold, {status.x, status.y, 0, status.h});
  // Two columns and three rows of grip dots. A side of 2.5 with a radius of 1.25 makes each box a
  // circle, and a single fill paints the six.
  for (const double x : {180.0, 187.5}) {
    for (const double y : {11.0, 16.75, 22.5}) {
      rounded_rect(cr, x, y, 2.5, 2.5, 1.25);
    }
  }
  set_colour(cr, colors::kGrip);
  cairo_fill(cr);

  if (content.ring_visible) {
    const auto& r = kNudgeRingFrame;
    // Half of the two-unit line falls on either side of the path, so the inset of 1 puts its outer
    // edge on the ring frame.
    rounded_rect(cr, r.x + 1, r.y + 1, r.w - 2, r.h - 2, 13);
    cairo_set_line_width(cr, 2);
    set_colour(cr, content.ring_border, content.pulse ? panel.ring_opacity : 1.0);
    cairo_stroke(cr);
  }
  return FALSE;
}

// Paints one control in its own coordinates, from the model alone. The frame's x and y play no
// part, as the widget already sits there.
gboolean draw_control(GtkWidget* widget, cairo_t* cr, gpointer data) {
  auto& panel = *static_cast<Panel*>(data);
  const std::uint8_t tag = tag_of(widget);
  const auto frame = remote_control_frame(tag);
  if (!frame) return FALSE;
  if (tag == kTagMore) {
    if (panel.content.more_background) {
      rounded_rect(cr, 0, 0, frame->w, frame->h, 6);
      set_colour(cr, *panel.content.more_background);
      cairo_fill(cr);
    }
    // Also the colour of the dots drawn next, which are centred: (28 - 15) / 2 = 6.5 across and
    // (22 - 15) / 2 = 3.5 down.
    set_colour(cr, remote_colors::kGrip);
    (void)draw_symbol(cr, "ellipsis", (frame->w - 15) / 2, (frame->h - 15) / 2, 15);
    return FALSE;
  }
  const auto* button = remote_button(panel.content, tag);
  if (button == nullptr) return FALSE;
  const auto& style = button->style;
  if (style.background) {
    rounded_rect(cr, 0, 0, frame->w, frame->h, 10);
    set_colour(cr, *style.background, style.alpha);
    cairo_fill(cr);
  }
  if (style.border) {
    // The border sits half a unit inside, so its radius drops from 10 to 9.5 to stay parallel with
    // the filled edge.
    rounded_rect(cr, 0.5, 0.5, frame->w - 1, frame->h - 1, 9.5);
    cairo_set_line_width(cr, 1);
    set_colour(cr, *style.border, style.alpha);
    cairo_stroke(cr);
  }
  set_colour(cr, style.content, style.alpha);
  if (button->has_image_view && !button->image_hidden && button->symbol) {
    // Centres the symbol in its image frame. For an upper button, 18 in a frame of 64 by 24 at (0,
    // 8) gives the point (23, 11).
    const double size = remote_symbol_size(tag);
    const auto& f = button->image_frame;
    (void)draw_symbol(cr, *button->symbol, f.x + (f.w - size) / 2, f.y + (f.h - size) / 2, size);
  }
  draw_text(cr, button->title, tag <= 2 ? 11 : 13, tag == 3 ? RemoteFontWeight::Semibold : RemoteFontWeight::Medium,
            button->label_frame);
  return FALSE;
}

// --- Accessibility and tooltips from the model.

void sync_attributes(Panel& panel) {
  for (const auto& button : panel.content.buttons) {
    // The model's tag picks the widget, so the buttons must have been created before this runs.
    GtkWidget* widget = panel.buttons[button.tag];
    gtk_widget_set_tooltip_text(widget, button.tooltip.c_str());
    // GTK delivers no pointer presses to an insensitive widget, so a disabled blur button is
    // stopped here as well as in the press machine.
    gtk_widget_set_sensitive(widget, button.enabled ? TRUE : FALSE);
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    // The role is set again on each update because the model decides which buttons act as check
    // boxes.
    atk_object_set_role(accessible, button.role == RemoteRole::CheckBox ? ATK_ROLE_CHECK_BOX : ATK_ROLE_PUSH_BUTTON);
    atk_object_set_name(accessible, button.title.c_str());
    atk_object_set_description(accessible, button.tooltip.c_str());
  }
}

// --- The pulse of the nudge ring: 0.2 ↔ 1.0 over 0.9 s each way, eased in and out.

gboolean pulse_step(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  auto& panel = *static_cast<Panel*>(data);
  const gint64 now = gdk_frame_clock_get_frame_time(clock);
  // The first frame after a start sets the zero point, so the pulse begins at its faintest.
  if (panel.pulse_start == 0) panel.pulse_start = now;
  // Runs from 0 to 2 over a full cycle of 1.8 seconds, and the second half is folded back. After
  // 1.35 s, t is 1.5, phase 0.5 and eased 0.5, which gives an opacity of 0.2 + 0.8 * 0.5 = 0.6.
  const double t = std::fmod(static_cast<double>(now - panel.pulse_start) / 1e6, 2 * kPulseSeconds) / kPulseSeconds;
  const double phase = t <= 1.0 ? t : 2.0 - t;
  const double eased = phase * phase * (3.0 - 2.0 * phase);
  panel.ring_opacity = 0.2 + 0.8 * eased;
  gtk_widget_queue_draw(widget);
  return G_SOURCE_CONTINUE;
}

// Can be called after any update: it acts only when the wanted state and the installed callback
// disagree, so repeated calls never add a second one.
void sync_pulse(Panel& panel) {
  if (panel.content.pulse && panel.pulse_tick == 0) {
    panel.pulse_start = 0;
    panel.pulse_tick = gtk_widget_add_tick_callback(panel.body, pulse_step, &panel, nullptr);
  } else if (!panel.content.pulse && panel.pulse_tick != 0) {
    gtk_widget_remove_tick_callback(panel.body, panel.pulse_tick);
    panel.pulse_tick = 0;
    // The next pulse resets its own start, but the opacity must return to full in case a ring
    // without a pulse follows.
    panel.ring_opacity = 1.0;
  }
}

// --- The "More" menu.

void on_menu_item(GtkMenuItem* item, gpointer) {
  const auto tag = static_cast<std::int64_t>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kTagKey)));
  // A tag outside 1 to 5 gives no action and is dropped.
  if (const auto action = remote_menu_action(tag)) {
    dispatch_remote_action(static_cast<std::uint8_t>(action->kind), action->index);
  }
}

// Returning G_SOURCE_REMOVE makes this run once; a second run would destroy a menu that is already
// gone.
gboolean destroy_menu(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  return G_SOURCE_REMOVE;
}

void on_menu_closed(GtkMenuShell* menu, gpointer) {
  // Clears the pressed look that leave deliberately keeps on the "More" button while the menu is
  // open.
  if (auto* panel = panel_slot()) {
    panel->content.more_pressed = false;
    restyle_remote_control(panel->content, kTagMore);
    redraw(*panel, kTagMore);
  }
  // The chosen item is activated after the menu closes; free the menu after that.
  g_idle_add(destroy_menu, menu);
}

gboolean sweep_later(gpointer) {
  sweep_remote_popups();
  return G_SOURCE_REMOVE;
}

// Builds a fresh menu on each call, so the enabled items reflect the latest view; before any view
// has been applied a default one is used. on_menu_closed later arranges for the menu to be
// destroyed.
void show_remote_menu(Panel& panel, const GdkEvent* trigger) {
  panel.content.more_pressed = true;
  restyle_remote_control(panel.content, kTagMore);
  redraw(panel, kTagMore);
  GtkWidget* menu = gtk_menu_new();
  const RemoteView view = panel.content.last_view.value_or(RemoteView{});
  for (const auto& entry : remote_menu_items(view)) {
    GtkWidget* item = nullptr;
    if (entry.separator) {
      item = gtk_separator_menu_item_new();
    } else {
      // The temporary string supplies the terminating zero that GTK expects and lives until the
      // call returns, by which time GTK has its own copy.
      item = gtk_menu_item_new_with_label(std::string(entry.title).c_str());
      gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
      if (!entry.tooltip.empty()) gtk_widget_set_tooltip_text(item, std::string(entry.tooltip).c_str());
      // on_menu_item reads this tag back. Separators get neither a tag nor a handler.
      g_object_set_data(G_OBJECT(item), kTagKey, GINT_TO_POINTER(entry.tag));
      g_signal_connect(item, "activate", G_CALLBACK(on_menu_item), nullptr);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  g_signal_connect(menu, "deactivate", G_CALLBACK(on_menu_closed), nullptr);
  // These run from the main loop after this function has returned, at 0, 30 and 120 milliseconds,
  // so a popup window that appears a little late is still covered.
  for (const guint delay : {0u, 30u, 120u}) g_timeout_add(delay, sweep_later, nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), panel.more, nullptr);
  g_object_set(menu, "rect-anchor-dy", 4, nullptr);
  // Places the menu's top left corner at the button's bottom left, moved down by the offset of 4
  // set above.
  gtk_menu_popup_at_widget(GTK_MENU(menu), panel.more, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
}

// --- Pointer events.

RemotePoint in_window(const Panel& panel, const GdkEventButton* event) {
  // Uses root coordinates because event->x is relative to the control, not the window. A pointer
  // at root x 130 with the window at 100 gives 30.
  return {event->x_root - panel.root_x, event->y_root - panel.root_y};
}

// The new position is recorded at once, without waiting for the window manager, so the next motion
// event is measured from where the window is going to be.
void move_root(Panel& panel, int x, int y) {
  panel.root_x = x;
  panel.root_y = y;
  gtk_window_move(GTK_WINDOW(panel.window), x, y);
}

gboolean on_press(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto& panel = *static_cast<Panel*>(data);
  // Other mouse buttons are ignored, as are the extra double and triple press events that GDK
  // sends along with the ordinary ones.
  if (event->button != 1 || event->type != GDK_BUTTON_PRESS) return TRUE;
  const std::uint8_t tag = tag_of(widget);
  switch (panel.machine.press(panel.content, tag, in_window(panel, event))) {
    case RemotePressMachine::Press::OpenMenu:
      show_remote_menu(panel, reinterpret_cast<GdkEvent*>(event));
      break;
    case RemotePressMachine::Press::Pressed:
      redraw(panel, tag);
      break;
    case RemotePressMachine::Press::StartDrag:
    case RemotePressMachine::Press::Nothing:
      break;
  }
  return TRUE;
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto& panel = *static_cast<Panel*>(data);
  const RemotePoint at{event->x_root - panel.root_x, event->y_root - panel.root_y};
  // Empty unless a drag is under way. Grabbed at offset 30 with the window at 100, a pointer at
  // root 140 has offset 40, so the window moves to 110 and the offset is 30 again.
  if (const auto origin = panel.machine.drag_origin({double(panel.root_x), double(panel.root_y)}, at)) {
    move_root(panel, static_cast<int>(std::lround(origin->x)), static_cast<int>(std::lround(origin->y)));
  }
  return TRUE;
}

// Fits the dropped panel onto a screen and reports the final frame. The moved callback runs even
// when no correction was needed.
void finish_drag() {
  const auto before = remote_panel_frame();
  if (!before) return;
  const auto screens = remote_screen_frames();
  const auto clamped = clamp_rect_onto_screens(*before, screens);
  // Moves the window only if clamping changed something.
  if (!(clamped == *before)) set_remote_panel_frame(clamped);
  if (auto& moved = callbacks().moved) moved(clamped);
}

gboolean on_release(GtkWidget* widget, GdkEventButton* event, gpointer data) {
  auto& panel = *static_cast<Panel*>(data);
  if (event->button != 1) return TRUE;
  const std::uint8_t tag = tag_of(widget);
  // GTK keeps sending events to the pressed widget until the button comes up, so these coordinates
  // can lie outside the control; release tests them against its frame.
  const auto released = panel.machine.release(panel.content, tag, {event->x, event->y});
  if (released.ended_drag) {
    finish_drag();
    return TRUE;
  }
  // Queued before the action is dispatched, so the released look does not depend on what the
  // handler does.
  redraw(panel, tag);
  if (released.action) dispatch_remote_action(static_cast<std::uint8_t>(released.action->kind), released.action->index);
  return TRUE;
}

gboolean on_crossing(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
  auto& panel = *static_cast<Panel*>(data);
  // Crossings into or out of a child window say nothing about the control as a whole.
  if (event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  const std::uint8_t tag = tag_of(widget);
  // One handler serves both crossing signals and tells them apart by the event type.
  if (event->type == GDK_ENTER_NOTIFY) {
    panel.machine.enter(panel.content, tag);
  } else {
    panel.machine.leave(panel.content, tag);
  }
  redraw(panel, tag);
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto& panel = *static_cast<Panel*>(data);
  // Reports that arrive during a drag can describe an earlier step. Taking them over would upset
  // the offsets that move_root has just established.
  if (!panel.machine.dragging()) {
    panel.root_x = event->x;
    panel.root_y = event->y;
  }
  return FALSE;
}

// The tag must be one that remote_control_frame knows, because its result is dereferenced without
// a test, and panel.fixed must already exist.
GtkWidget* add_control(Panel& panel, std::uint8_t tag) {
  const auto frame = *remote_control_frame(tag);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_size_request(area, static_cast<int>(frame.w), static_cast<int>(frame.h));
  g_object_set_data(G_OBJECT(area), kTagKey, GUINT_TO_POINTER(tag));
  // A drawing area does not receive these pointer events unless they are requested.
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK | GDK_POINTER_MOTION_MASK |
                                  GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK);
  g_signal_connect(area, "button-press-event", G_CALLBACK(on_press), &panel);
  g_signal_connect(area, "button-release-event", G_CALLBACK(on_release), &panel);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(on_motion), &panel);
  // The header only starts drags: it has no hover look, and draw_body paints what shows through
  // it.
  if (tag != kTagHeader) {
    g_signal_connect(area, "enter-notify-event", G_CALLBACK(on_crossing), &panel);
    g_signal_connect(area, "leave-notify-event", G_CALLBACK(on_crossing), &panel);
    g_signal_connect(area, "draw", G_CALLBACK(draw_control), &panel);
  }
  gtk_fixed_put(GTK_FIXED(panel.fixed), area, static_cast<int>(frame.x), static_cast<int>(frame.y));
  return area;
}

// Without a compositing manager the corners outside the rounded body are cut away.
void shape_corners(GtkWidget* window) {
  // One bit per pixel, so a pixel is either kept or cut. The region made from the mask keeps the
  // drawn pixels, and the radius of 16 matches the body in draw_body.
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, static_cast<int>(kRemoteWidth),
                                                     static_cast<int>(kRemoteHeight));
  cairo_t* cr = cairo_create(mask);
  rounded_rect(cr, 0, 0, kRemoteWidth, kRemoteHeight, 16);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  // The widget takes what it needs from the region, so the region and the mask are released
  // straight away.
  gtk_widget_shape_combine_region(window, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

// Builds the window and its controls but leaves the window hidden until order_remote_panel_front.
// The container comes before the body and the body before the controls, because that order decides
// what lies on top.
Panel* make_panel() {
  auto* panel = new Panel();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  panel->window = window;
  GtkWindow* w = GTK_WINDOW(window);
  gtk_window_set_title(w, "Brelvano Remote");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(w, "BrelvanoRemotePanel", "Brelvano");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_resizable(w, FALSE);
  gtk_window_set_default_size(w, static_cast<int>(kRemoteWidth), static_cast<int>(kRemoteHeight));
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  // Asks the window manager to leave the keyboard focus where it is when the remote is clicked;
  // the next line asks the same for when it appears.
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_focus_on_map(w, FALSE);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_UTILITY);
  panel->composited = screen_is_composited();
  apply_window_options(w, {.ignores_mouse = false,
                           .exclude_from_capture = true,
                           .all_spaces = true,
                           .transparent = panel->composited,
                           .level = PanelLevel::Floating});
  // The panel follows the current capture decision.
  if (remote_capturable()) (void)set_sharing_type(w, SharingType::ReadOnly);
  // Lets a later change of the capture decision reach this window. The hook keeps the bare window
  // pointer, which holds because a close request only hides the window.
  set_remote_panel_sharing_hook([w](SharingType type) { (void)set_sharing_type(w, type); });
  gtk_widget_set_app_paintable(window, TRUE);
  // Cuts the corners only when they cannot be transparent.
  if (!panel->composited) shape_corners(window);
  // GTK keeps a window from being destroyed by a close request of the manager.
  g_signal_connect(window, "delete-event", G_CALLBACK(gtk_widget_hide_on_delete), nullptr);
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), panel);

  panel->fixed = gtk_fixed_new();
  gtk_container_add(GTK_CONTAINER(window), panel->fixed);
  panel->body = gtk_drawing_area_new();
  gtk_widget_set_size_request(panel->body, static_cast<int>(kRemoteWidth), static_cast<int>(kRemoteHeight));
  g_signal_connect(panel->body, "draw", G_CALLBACK(draw_body), panel);
  // Added first so that the controls put in later lie over it.
  gtk_fixed_put(GTK_FIXED(panel->fixed), panel->body, 0, 0);
  atk_object_set_name(gtk_widget_get_accessible(window), "Brelvano remote");

  panel->header = add_control(*panel, kTagHeader);
  gtk_widget_set_tooltip_text(panel->header, "Drag to move");
  panel->more = add_control(*panel, kTagMore);
  gtk_widget_set_tooltip_text(panel->more, "More");
  AtkObject* more = gtk_widget_get_accessible(panel->more);
  atk_object_set_role(more, ATK_ROLE_PUSH_BUTTON);
  atk_object_set_name(more, "More");
  // The tag is also the array position, which control_widget relies on.
  for (const auto tag : kActionTags) panel->buttons[tag] = add_control(*panel, tag);
  // Shows the contents but not the window itself.
  gtk_widget_show_all(panel->fixed);
  return panel;
}

}  // namespace

// Replaces the previous callback; an empty one switches reporting off. The same goes for the two
// setters below.
void set_remote_action_callback(RemoteActionCallback callback) { callbacks().action = std::move(callback); }
void set_remote_moved_callback(RemoteMovedCallback callback) { callbacks().moved = std::move(callback); }
void set_studio_event_callback(StudioEventCallback callback) { callbacks().studio = std::move(callback); }

// Buttons and menu items, from the pointer or from perform_remote_press, come together here. The
// callback gets plain numbers, with kind and index as in RemoteAction; without one the action is
// only logged.
void dispatch_remote_action(std::uint8_t kind, std::uint8_t index) {
  if (auto& action = callbacks().action) {
    action(kind, index);
    return;
  }
  // Rebuilt just for the log text; a kind other than 0 is treated as a menu item.
  const RemoteAction remote{kind == 0 ? RemoteAction::Kind::Button : RemoteAction::Kind::Menu, index};
  log_target(kLogRemote)->debug("remote: no handler for {}", remote_action_debug(remote));
}

void dispatch_studio_event(std::uint8_t code) {
  if (auto& studio = callbacks().studio) studio(code);
}

namespace {

// The covered flag is stored on the widget itself under this key. Before the first visibility
// event it reads as 0, meaning not covered.
constexpr const char* kStudioCoveredKey = "brelvano-studio-covered";

gboolean studio_state_changed(GtkWidget*, GdkEventWindowState* event, gpointer) {
  // The mask tells which states have changed, so maximising a window, for example, sends nothing.
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) != 0) {
    dispatch_studio_event(static_cast<std::uint8_t>(
        (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0 ? StudioEvent::Minimized : StudioEvent::Restored));
  }
  return FALSE;
}
gboolean studio_focus_in(GtkWidget*, GdkEvent*, gpointer) {
  dispatch_studio_event(static_cast<std::uint8_t>(StudioEvent::AppActivated));
  return FALSE;
}
gboolean studio_focus_out(GtkWidget*, GdkEvent*, gpointer) {
  dispatch_studio_event(static_cast<std::uint8_t>(StudioEvent::AppDeactivated));
  return FALSE;
}
gboolean studio_visibility(GtkWidget* widget, GdkEventVisibility* event, gpointer) {
  // Stored before the event goes out, so a handler that calls studio_window_facts sees the new
  // value.
  g_object_set_data(G_OBJECT(widget), kStudioCoveredKey,
                    GINT_TO_POINTER(event->state == GDK_VISIBILITY_FULLY_OBSCURED ? 1 : 0));
  dispatch_studio_event(static_cast<std::uint8_t>(StudioEvent::Occlusion));
  return FALSE;
}

// Reads the active window that the window manager publishes on the root window. An empty result
// means it could not be read, which differs from a stored None, meaning that no window is active.
std::optional<unsigned long> active_window(GdkDisplay* display) {
  if (!GDK_IS_X11_DISPLAY(display)) return std::nullopt;
  Display* x = gdk_x11_display_get_xdisplay(display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = gdk_x11_get_xatom_by_name_for_display(display, "_NET_ACTIVE_WINDOW");
  // Asks for a single item of type XA_WINDOW.
  if (XGetWindowProperty(x, DefaultRootWindow(x), property, 0, 1, False, XA_WINDOW, &type, &format, &count, &after,
                         &data) != Success) {
    return std::nullopt;
  }
  std::optional<unsigned long> out;
  // Xlib returns 32-bit items as unsigned long even where that type has 64 bits, hence the cast.
  // The value must be copied out before XFree releases the buffer.
  if (data != nullptr && count == 1 && format == 32) out = *reinterpret_cast<unsigned long*>(data);
  if (data != nullptr) XFree(data);
  return out;
}

}  // namespace

// Meant to be called once per window: each call connects another set of handlers, so a second one
// would report the same event twice.
void observe_studio(GtkWindow* studio) {
  if (!base::is_main_thread()) {
    warn_off_main(OffMainEntry::observe_studio_for_remote, kLogRemote);
    return;
  }
  if (studio == nullptr) return;
  GtkWidget* widget = GTK_WIDGET(studio);
  // Visibility events in particular arrive only when requested, and the covered flag depends on
  // them.
  gtk_widget_add_events(widget, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK | GDK_FOCUS_CHANGE_MASK);
  g_signal_connect(widget, "window-state-event", G_CALLBACK(studio_state_changed), nullptr);
  g_signal_connect(widget, "focus-in-event", G_CALLBACK(studio_focus_in), nullptr);
  g_signal_connect(widget, "focus-out-event", G_CALLBACK(studio_focus_out), nullptr);
  g_signal_connect(widget, "visibility-notify-event", G_CALLBACK(studio_visibility), nullptr);
}

std::optional<StudioWindowFacts> studio_window_facts(GtkWindow* studio) {
  if (!base::is_main_thread() || studio == nullptr) return std::nullopt;
  GtkWidget* widget = GTK_WIDGET(studio);
  StudioWindowFacts facts;
  // Null until the widget is realized, which the code below reads as neither iconified nor active.
  GdkWindow* gdk = gtk_widget_get_window(widget);
  facts.visible = gtk_widget_get_mapped(widget) != FALSE;
  facts.iconified = gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
    GdkDisplay* display = gdk_window_get_display(gdk);
    const auto active = active_window(display);
    // The two activity facts exclude each other: own_active is considered only when this window is
    // not the active one. On a display other than X11 both keep their defaults.
    facts.active = active && *active == GDK_WINDOW_XID(gdk);
    // None names no application: openbox says so for a moment while the focus moves
    // between two of our windows. Ours is a table lookup of the windows this display made.
    facts.own_active = active && !facts.active &&
                       (*active == None || gdk_x11_window_lookup_for_display(display, *active) != nullptr);
  }
  facts.covered = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(widget), kStudioCoveredKey)) != 0;
  return facts;
}

bool remote_panel_exists() { return base::is_main_thread() && panel_slot() != nullptr; }

// A hidden panel still exists, so this can be false while remote_panel_exists is true.
bool remote_panel_visible() {
  if (!base::is_main_thread()) return false;
  const auto* panel = panel_slot();
  return panel != nullptr && gtk_widget_get_visible(panel->window);
}

std::vector<core::Rect> remote_screen_frames() {
  if (!base::is_main_thread()) return {};
  return highlight_screen_frames();
}

bool remote_panel_dragging() {
  const auto* panel = base::is_main_thread() ? panel_slot() : nullptr;
  return panel != nullptr && panel->machine.dragging();
}

// Drops a drag without finish_drag, so the panel is neither clamped nor reported as moved.
void clear_remote_dragging() {
  if (auto* panel = base::is_main_thread() ? panel_slot() : nullptr) panel->machine.cancel_drag();
}

// Calling it again keeps the existing panel and still returns true. It does not show the window.
bool create_remote_panel() {
  if (!base::is_main_thread()) return false;
  if (panel_slot() == nullptr) panel_slot() = make_panel();
  return true;
}

// False means either that there is no panel or that the view and motion setting are unchanged. The
// model must be updated first, because the attributes, the pulse and the drawing all read from it.
bool build_remote_panel_content(const RemoteView& view) {
  auto* panel = base::is_main_thread() ? panel_slot() : nullptr;
  if (panel == nullptr) return false;
  if (!apply_remote_view(panel->content, view, reduce_motion(), measure_text, has_symbol)) return false;
  sync_attributes(*panel);
  sync_pulse(*panel);
  gtk_widget_queue_draw(panel->window);
  return true;
}

// Gives the position relative to the primary monitor: with that monitor at x 1920 and the window
// at root x 2020, the result is 100.
std::optional<core::Rect> remote_panel_frame() {
  const auto* panel = base::is_main_thread() ? panel_slot() : nullptr;
  if (panel == nullptr) return std::nullopt;
  int ox = 0, oy = 0;
  primary_origin(&ox, &oy);
  return core::Rect{static_cast<float>(panel->root_x - ox), static_cast<float>(panel->root_y - oy), kRemoteWidth,
                    kRemoteHeight};
}

// The reverse of remote_panel_frame: 99.6 rounds to 100 and, with the monitor at 1920, becomes
// root x 2020. It neither clamps nor calls the moved callback.
void set_remote_panel_frame(const core::Rect& rect) {
  auto* panel = base::is_main_thread() ? panel_slot() : nullptr;
  if (panel == nullptr) return;
  int ox = 0, oy = 0;
  primary_origin(&ox, &oy);
  move_root(*panel, static_cast<int>(std::lround(rect.x)) + ox, static_cast<int>(std::lround(rect.y)) + oy);
}

void order_remote_panel_front() {
  auto* panel = base::is_main_thread() ? panel_slot() : nullptr;
  if (panel == nullptr) return;
  // Shown first, because the GdkWindow to raise may not exist before that. The flush sends the
  // requests at once instead of waiting for the main loop.
  gtk_widget_show(panel->window);
  if (GdkWindow* gdk = gtk_widget_get_window(panel->window)) gdk_window_raise(gdk);
  gdk_display_flush(gtk_widget_get_display(panel->window));
}

void order_remote_panel_out() {
  auto* panel = base::is_main_thread() ? panel_slot() : nullptr;
  if (panel == nullptr) return;
  // A hidden window may never get the button release, and a leftover drag start would make the
  // panel follow the next motion.
  panel->machine.cancel_drag();
  gtk_widget_hide(panel->window);
}

// Does what a click would do without a pointer event. True means that a menu was opened or an
// action dispatched; a blur press without a target returns false.
bool perform_remote_press(std::uint8_t tag) {
  auto* panel = base::is_main_thread() ? panel_slot() : nullptr;
  if (panel == nullptr) return false;
  if (tag == kTagMore) {
    // Returns a copy that must be freed here, or null when no event is being handled.
    GdkEvent* current = gtk_get_current_event();
    show_remote_menu(*panel, current);
    if (current != nullptr) gdk_event_free(current);
    return true;
  }
  const auto action = RemotePressMachine::perform_press(panel->content, tag);
  if (!action) return false;
  dispatch_remote_action(static_cast<std::uint8_t>(action->kind), action->index);
  return true;
}

// Points at the live model, so its contents change with later updates and pointer events. Null
// when there is no panel or off the main thread.
const RemoteContent* remote_panel_content() {
  const auto* panel = base::is_main_thread() ? panel_slot() : nullptr;
  return panel != nullptr ? &panel->content : nullptr;
}

// The window stays owned by the panel, so callers must not destroy it.
GtkWindow* remote_panel_window() {
  auto* panel = base::is_main_thread() ? panel_slot() : nullptr;
  return panel != nullptr ? GTK_WINDOW(panel->window) : nullptr;
}

}  // namespace brelvano::platform
