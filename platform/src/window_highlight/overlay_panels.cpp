// The outline and tab windows: override-redirect GTK windows drawn with cairo and Pango.
// With a compositing manager they use an ARGB visual and paint only their ring and their
// rounded tab; without one an ARGB window would show black where it is clear, so they keep
// the screen's own visual and a shape mask cuts them to the same ring and rounded tab.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cmath>

#include "brelvano/platform/window_options.hpp"
#include "log.hpp"
#include "panel_shape.hpp"
#include "window_highlight/overlay_record.hpp"

namespace brelvano::platform {
namespace {

constexpr const char* kPanelClass = "BrelvanoHighlightPanel";
constexpr int kLabelSize = 11;
// Each panel keeps a plain pointer to its record under this key; the signal handlers find the
// record through it.
constexpr const char* kRecordKey = "brelvano-highlight-record";

// Cairo wants channels from 0 to 1. alpha_scale multiplies the colour's own alpha, so callers can
// fade a colour or make it opaque.
void set_source(cairo_t* cr, core::Rgba c, double alpha_scale = 1.0) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0 * alpha_scale);
}

// A stroke is centred on its path, so the path is inset by half the line width to keep the ring
// inside the window. With a width of 4 the path starts at 2 and is w - 4 wide, and the stroke
// covers 0 to w. The radius shrinks by the same half, so the ring's outer edge has kOutlineRadius.
void outline_path(cairo_t* cr, int w, int h) {
  const double half = kOutlineWidth / 2.0;
  rounded_path(cr, half, half, w - kOutlineWidth, h - kOutlineWidth, kOutlineRadius - half, kAllRound);
  cairo_set_line_width(cr, kOutlineWidth);
}

WindowOverlays* record_of(GtkWidget* widget) {
  return static_cast<WindowOverlays*>(g_object_get_data(G_OBJECT(widget), kRecordKey));
}

// Returns TRUE on every path, which stops GTK's own drawing of the widget. The record is null once
// destroy_overlay_panels has cleared the key.
gboolean draw_outline(GtkWidget* widget, cairo_t* cr, gpointer) {
  const WindowOverlays* record = record_of(widget);
  if (record == nullptr) return TRUE;
  // SOURCE replaces pixels instead of blending, so painting with clear erases the previous frame;
  // with OVER it would change nothing.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  outline_path(cr, gtk_widget_get_allocated_width(widget), gtk_widget_get_allocated_height(widget));
  // Without a compositing manager nothing can blend with the desktop, so the scale cancels the
  // colour's alpha: for 128 it is 255 / 128, and 128 / 255 times that is 1. The fmax keeps an
  // alpha of 0 from dividing by zero.
  set_source(cr, record->outline_color, record->composited ? 1.0 : 255.0 / std::fmax(1.0, record->outline_color.a));
  cairo_stroke(cr);
  return TRUE;
}

// The caller owns the returned layout and must unref it. restyle_tab measures with the same
// function and weights that draw_tab paints with, so the stored positions fit the drawn text.
PangoLayout* label_layout(GtkWidget* widget, const std::string& text, PangoWeight weight) {
  PangoLayout* layout = gtk_widget_create_pango_layout(widget, text.c_str());
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_weight(font, weight);
  // An absolute size is in device units, so the text stays kLabelSize pixels high whatever the
  // font resolution setting.
  pango_font_description_set_absolute_size(font, kLabelSize * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  return layout;
}

gboolean draw_tab(GtkWidget* widget, cairo_t* cr, gpointer) {
  const WindowOverlays* record = record_of(widget);
  if (record == nullptr) return TRUE;
  const TabLook& look = record->look;
  const int w = gtk_widget_get_allocated_width(widget);
  const int h = gtk_widget_get_allocated_height(widget);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, 0);
  cairo_paint(cr);
  rounded_path(cr, 0, 0, w, h, kTabRadius, look.corners);
  set_source(cr, look.background, record->composited ? 1.0 : 255.0 / std::fmax(1.0, look.background.a));
  cairo_fill(cr);
  // Icon and text must blend over the background. Still under SOURCE, the cairo_paint for the icon
  // would also clear the tab outside the icon.
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  if (record->icon != nullptr) {
    // The icon is 14 wide, so it ends at 19 and leaves 5 pixels before the title, which starts at
    // 24 when there is an icon.
    gdk_cairo_set_source_pixbuf(cr, record->icon, 5, 3);
    cairo_paint(cr);
  }
  PangoLayout* title = label_layout(widget, look.title, PANGO_WEIGHT_SEMIBOLD);
  set_source(cr, look.label);
  cairo_move_to(cr, look.lead, look.title_y);
  pango_cairo_show_layout(cr, title);
  g_object_unref(title);
  PangoLayout* badge = label_layout(widget, look.badge, PANGO_WEIGHT_MEDIUM);
  set_source(cr, look.label, 0.85);
  cairo_move_to(cr, look.badge_x, look.badge_y);
  pango_cairo_show_layout(cr, badge);
  g_object_unref(badge);
  return TRUE;
}

gboolean tab_pressed(GtkWidget* widget, GdkEventButton* event, gpointer) {
  WindowOverlays* record = record_of(widget);
  // GTK sends a double click as extra events of other types on top of the plain presses; skipping
  // those opens the menu once per press.
  if (record == nullptr || event->type != GDK_BUTTON_PRESS) return TRUE;
  open_highlight_menu(*record, event);
  return TRUE;
}

// WM_CLASS, the title and _NET_WM_PID, as the program's other windows carry them.
void name_panel(GtkWidget* panel, const char* title) {
  gtk_window_set_title(GTK_WINDOW(panel), title);
  // Realizing creates the X window without showing it, so the properties below are in place before
  // it is first mapped.
  gtk_widget_realize(panel);
  GdkWindow* gdk = gtk_widget_get_window(panel);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* display = GDK_WINDOW_XDISPLAY(gdk);
  const Window xid = GDK_WINDOW_XID(gdk);
  XClassHint hint;
  hint.res_name = const_cast<char*>(kPanelClass);
  hint.res_class = const_cast<char*>("Brelvano");
  XSetClassHint(display, xid, &hint);
  // Xlib reads format 32 data as an array of C longs, even where a long has 64 bits, so the pid
  // must be widened first.
  const unsigned long pid = static_cast<unsigned long>(getpid());
  XChangeProperty(display, xid, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
}

GtkWidget* make_panel(bool ignores_mouse, const char* title, bool composited, WindowOverlays& record) {
  GtkWidget* panel = gtk_window_new(GTK_WINDOW_POPUP);
  // This reference belongs to the record and is dropped in destroy_overlay_panels.
  g_object_ref_sink(panel);
  gtk_widget_set_app_paintable(panel, TRUE);
  gtk_window_set_accept_focus(GTK_WINDOW(panel), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(panel), 10, 10);
  WindowOptions options;
  options.ignores_mouse = ignores_mouse;
  options.exclude_from_capture = true;
  options.transparent = composited;
  options.level = PanelLevel::Normal;
  // A GTK window's visual has to be settled before it is realized, so the options go before
  // name_panel, which realizes the panel.
  apply_window_options(GTK_WINDOW(panel), options);
  // A panel made while the program's windows are capturable matches the others.
  if (highlight_main_state().highlight_capturable) (void)set_sharing_type(GTK_WINDOW(panel), SharingType::ReadOnly);
  // The pointer is not owned, so the record must stay at its address while the panel lives.
  // WindowOverlays cannot be copied, and the record map holds it by unique_ptr.
  g_object_set_data(G_OBJECT(panel), kRecordKey, &record);
  name_panel(panel, title);
  return panel;
}

}  // namespace

WindowOverlays::~WindowOverlays() { destroy_overlay_panels(*this); }

std::uint64_t panel_number(GtkWidget* panel) {
  if (panel == nullptr) return 0;
  GdkWindow* gdk = gtk_widget_get_window(panel);
  if (gdk == nullptr || !GDK_IS_X11_WINDOW(gdk)) return 0;
  return GDK_WINDOW_XID(gdk);
}

// Overwrites both panel pointers without releasing them, so a record that already has panels must
// go through destroy_overlay_panels first.
void create_overlay_panels(WindowOverlays& record, bool composited) {
  record.composited = composited;
  record.outline = make_panel(true, kOutlineTitle, composited, record);
  g_signal_connect(record.outline, "draw", G_CALLBACK(draw_outline), nullptr);
  record.tab = make_panel(false, kTabTitle, composited, record);
  // The tab needs presses in its event mask for button-press-event to arrive; the outline is made
  // to ignore the mouse and gets no such handler.
  gtk_widget_add_events(record.tab, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(record.tab, "draw", G_CALLBACK(draw_tab), nullptr);
  g_signal_connect(record.tab, "button-press-event", G_CALLBACK(tab_pressed), nullptr);
  // The new panels are hidden and still at their default size, so the order and frames stored for
  // earlier ones no longer hold.
  record.ordered_in = false;
  record.window_frame.reset();
  record.outline_frame.reset();
  record.tab_frame.reset();
}

// Can be called again on the same record: pointers are set to null as they are released. The
// destructor relies on this after an explicit call.
void destroy_overlay_panels(WindowOverlays& record) {
  for (GtkWidget** panel : {&record.tab, &record.outline}) {
    if (*panel == nullptr) continue;
    // Cleared before the destroy, so that a handler running during or after it finds no record
    // instead of a dangling one.
    g_object_set_data(G_OBJECT(*panel), kRecordKey, nullptr);
    gtk_widget_destroy(*panel);
    g_object_unref(*panel);
    *panel = nullptr;
  }
  if (record.icon != nullptr) {
    g_object_unref(record.icon);
    record.icon = nullptr;
  }
}

void set_tab_icon(WindowOverlays& record, const capture::Thumbnail& icon) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // The size must be set before the first write, because the loader applies it while it decodes.
  gdk_pixbuf_loader_set_size(loader, 14, 14);
  // The pixbuf is complete only after a successful close, so both steps must succeed. If either
  // fails, the record keeps the icon it had.
  const bool read = gdk_pixbuf_loader_write(loader, icon.bytes.data(), icon.bytes.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
  if (read) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
      if (record.icon != nullptr) g_object_unref(record.icon);
      // The loader owns its pixbuf, so the record takes its own reference before the loader is
      // released.
      record.icon = GDK_PIXBUF(g_object_ref(pixbuf));
    }
  } else {
    (void)gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

void restyle_tab(WindowOverlays& record, const AppliedContent& content, bool has_icon) {
  TabLook& look = record.look;
  look.title = content.title;
  look.badge = content.badge;
  look.background = content.color;
  look.label = label_color(content.color);
  record.outline_color = content.color;
  record.focused = content.focused;
  record.blurred = content.blurred;
  record.resized = content.resized;
  int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
  PangoLayout* title = label_layout(record.tab, content.title, PANGO_WEIGHT_SEMIBOLD);
  pango_layout_get_pixel_size(title, &w1, &h1);
  g_object_unref(title);
  PangoLayout* badge = label_layout(record.tab, content.badge, PANGO_WEIGHT_MEDIUM);
  pango_layout_get_pixel_size(badge, &w2, &h2);
  g_object_unref(badge);
  // The tab runs from left to right: lead, title, a gap of 6, badge, a margin of 8. With an icon,
  // a title 60 wide and a badge 30 wide, badge_x is 24 + 60 + 6 = 90 and the tab is 90 + 30 + 8 =
  // 128 wide.
  look.lead = has_icon ? 24.0f : 8.0f;
  // Rounded so that the centred text starts on a whole pixel.
  look.title_y = std::round((kTabHeight - static_cast<float>(h1)) / 2.0f);
  look.badge_x = look.lead + static_cast<float>(w1) + 6.0f;
  look.badge_y = std::round((kTabHeight - static_cast<float>(h2)) / 2.0f);
  record.tab_size = PanelSize{std::ceil(look.lead + static_cast<float>(w1) + 6.0f + static_cast<float>(w2) + 8.0f),
                              kTabHeight};
  record.applied = content;
  gtk_widget_queue_draw(record.tab);
  gtk_widget_queue_draw(record.outline);
}

void restack_above(Display* display, unsigned long window, unsigned long sibling) {
  if (sibling != 0) {
    XWindowChanges changes{};
    // X accepts only a true sibling here, a window with the same parent, and answers anything else
    // with a BadMatch error.
    changes.sibling = sibling;
    changes.stack_mode = Above;
    XConfigureWindow(display, window, CWSibling | CWStackMode, &changes);
  } else {
    XRaiseWindow(display, window);
  }
}

// The desktop's origin (the primary monitor's corner) in GDK's root coordinates.
void desktop_origin(int& x, int& y) {
  // Both stay 0 when there is no display or monitor, so callers can add them without a check.
  x = 0;
  y = 0;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle geometry;
  gdk_monitor_get_geometry(monitor, &geometry);
  x = geometry.x;
  y = geometry.y;
}

void set_panel_frame(GtkWidget* panel, const core::Rect& frame) {
  int ox = 0, oy = 0;
  desktop_origin(ox, oy);
  // The frame counts from the desktop's origin, GTK from the root's. With the primary monitor at x
  // = 1920, a frame.x of 100.4 becomes 100 + 1920 = 2020.
  const int x = static_cast<int>(std::lround(frame.x)) + ox;
  const int y = static_cast<int>(std::lround(frame.y)) + oy;
  // X refuses windows with a width or height of 0, so a frame that rounds to nothing still gets
  // one pixel.
  const int w = std::max(1, static_cast<int>(std::lround(frame.w)));
  const int h = std::max(1, static_cast<int>(std::lround(frame.h)));
  gtk_window_move(GTK_WINDOW(panel), x, y);
  gtk_window_resize(GTK_WINDOW(panel), w, h);
  // GTK may carry out a resize later; going to the GdkWindow as well moves and sizes the X window
  // right away.
  if (GdkWindow* gdk = gtk_widget_get_window(panel)) gdk_window_move_resize(gdk, x, y, w, h);
  gtk_widget_queue_draw(panel);
}

void shape_outline(WindowOverlays& record, int w, int h) {
  if (record.composited) {
    // A null region removes any shape; the ARGB visual already leaves the rest of the panel clear.
    gtk_widget_shape_combine_region(record.outline, nullptr);
    return;
  }
  // The mask comes from the same path function as draw_outline, so w and h must be the panel's
  // current size or the cut and the drawing no longer match.
  shape_panel(record.outline, w, h, [w, h](cairo_t* cr) { outline_path(cr, w, h); }, false);
}

void shape_tab(WindowOverlays& record, int w, int h) {
  if (record.composited) {
    gtk_widget_shape_combine_region(record.tab, nullptr);
    return;
  }
  const CornerSet corners = record.look.corners;
  shape_panel(record.tab, w, h, [w, h, corners](cairo_t* cr) { rounded_path(cr, 0, 0, w, h, kTabRadius, corners); },
              true);
}

float title_bar_height(std::uint64_t client) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  if (gdk_display == nullptr || !GDK_IS_X11_DISPLAY(gdk_display) || client == 0) return 0.0f;
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  // The client belongs to another program and may vanish at any moment. Without the trap, the
  // resulting X error would end this process.
  gdk_x11_display_error_trap_push(gdk_display);
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  float top = 0.0f;
  if (XGetWindowProperty(display, client, XInternAtom(display, "_NET_FRAME_EXTENTS", False), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32 && count == 4) {
    // The property lists left, right, top and bottom, so index 2 is the top. {1, 1, 30, 1} gives
    // 30, which becomes 15 at a scale of 2.
    top = static_cast<float>(reinterpret_cast<unsigned long*>(data)[2]);
  }
  if (data != nullptr) XFree(data);
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
  GdkMonitor* monitor = gdk_display_get_monitor(gdk_display, 0);
  const int scale = monitor != nullptr ? gdk_monitor_get_scale_factor(monitor) : 1;
  // The property is in device pixels while GDK's coordinates are scaled, hence the division.
  return scale > 1 ? top / static_cast<float>(scale) : top;
}

}  // namespace brelvano::platform
