/*
 * Puts a drawing area with an X window of its own into a GTK container, so that a renderer can
 * draw into that window while clicks pass through it. Creation realises the area, empties its
 * input shape and hands back the window id, a counter of exposes and, given a host window, a
 * shared record of whether host and view can be seen. Signal handlers keep the counter and the
 * record current until the area goes. The remaining functions remove a view or restack the
 * top-level windows that hold given widgets.
 */
#include "brelvano/platform/native_view.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <X11/Xlib.h>

#include <mutex>

#include "brelvano/platform/main_thread_rules.hpp"
#include "log.hpp"
#include "main_thread_check.hpp"
#include "x11_stacking.hpp"

namespace brelvano::platform {
namespace {

// Paints nothing, but counts: without a compositing manager X keeps a window's content
// only while nothing covers it, so every expose asks the render thread to draw again.
gboolean draw_nothing(GtkWidget*, cairo_t*, gpointer data) {
  // The handler owns a shared_ptr of its own, so the counter lives on whichever of the widget and
  // the NativeView goes first.
  auto* exposures = static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
  (*exposures)->fetch_add(1, std::memory_order_release);
  // TRUE ends the emission, so no later handler paints over the content.
  return TRUE;
}

// Runs when the signal connection is dropped, and gives up the handler's share of the counter, not
// the counter itself while another holder remains.
void free_exposures(gpointer data, GClosure*) {
  delete static_cast<std::shared_ptr<std::atomic<std::uint64_t>>*>(data);
}

// What the view's host and its own window report, kept on the view's drawing area: the
// handlers on the host are connected to the area, so they go with it.
constexpr const char* kVisibilityKey = "brelvano-view-visibility";

// Gives a borrowed pointer, valid while the area keeps its data, or null when no host is being
// watched.
HostVisibility* visibility_of(gpointer area) {
  auto* held = static_cast<std::shared_ptr<HostVisibility>*>(g_object_get_data(G_OBJECT(area), kVisibilityKey));
  return held != nullptr ? held->get() : nullptr;
}

void free_visibility(gpointer data) { delete static_cast<std::shared_ptr<HostVisibility>*>(data); }

// A withdrawn window counts as iconified too: either bit is enough to report the host as hidden.
constexpr auto kHiddenStates = GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN;

gboolean track_host_state(GtkWidget*, GdkEventWindowState* event, gpointer area) {
  // `new_window_state` is the full state after the change, so an iconified and maximised host
  // still reads as hidden, and a restore clears the flag.
  if (auto* v = visibility_of(area)) v->set_host_iconified((event->new_window_state & kHiddenStates) != 0);
  return FALSE;
}

gboolean track_host_map(GtkWidget*, GdkEvent* event, gpointer area) {
  // Serves both map-event and unmap-event; the event's type tells which one came.
  if (auto* v = visibility_of(area)) v->set_host_mapped(event->type == GDK_MAP);
  return FALSE;
}

gboolean track_host_visibility(GtkWidget*, GdkEventVisibility* event, gpointer area) {
  // A partly covered host does not count as obscured: some of it still shows.
  if (auto* v = visibility_of(area)) v->set_host_obscured(event->state == GDK_VISIBILITY_FULLY_OBSCURED);
  return FALSE;
}

// Without a compositing manager X tells a window that other windows cover all of it; the
// view can be covered while its host still shows elsewhere.
gboolean track_view_visibility(GtkWidget* area, GdkEventVisibility* event, gpointer) {
  if (auto* v = visibility_of(area)) v->set_view_obscured(event->state == GDK_VISIBILITY_FULLY_OBSCURED);
  return FALSE;
}

// Reads the host's present state first, since the signals tell of later changes only, then ties
// the record to the area and connects the handlers.
void watch_host(GtkWidget* area, GtkWindow* host, std::shared_ptr<HostVisibility> visibility) {
  GtkWidget* widget = GTK_WIDGET(host);
  GdkWindow* host_window = gtk_widget_get_window(widget);
  if (host_window != nullptr) {
    const auto state = gdk_window_get_state(host_window);
    // Viewable also demands that the ancestors of the window are mapped, which the widget's own
    // flag does not tell.
    visibility->set_host_mapped(gtk_widget_get_mapped(widget) && gdk_window_is_viewable(host_window));
    visibility->set_host_iconified((state & kHiddenStates) != 0);
  } else {
    visibility->set_host_mapped(false);
  }
  // This moves from `visibility`, so it has to follow the reads above. It comes before the
  // connections so that the handlers find the record.
  g_object_set_data_full(G_OBJECT(area), kVisibilityKey, new std::shared_ptr<HostVisibility>(std::move(visibility)),
                         &free_visibility);
  gtk_widget_add_events(widget, GDK_VISIBILITY_NOTIFY_MASK | GDK_STRUCTURE_MASK);
  // Connecting through the area drops these handlers once it is finalised; the host may live
  // longer and would otherwise call them with a dangling pointer.
  g_signal_connect_object(widget, "window-state-event", G_CALLBACK(track_host_state), area, GConnectFlags{});
  g_signal_connect_object(widget, "map-event", G_CALLBACK(track_host_map), area, GConnectFlags{});
  g_signal_connect_object(widget, "unmap-event", G_CALLBACK(track_host_map), area, GConnectFlags{});
  g_signal_connect_object(widget, "visibility-notify-event", G_CALLBACK(track_host_visibility), area,
                          GConnectFlags{});
  g_signal_connect(area, "visibility-notify-event", G_CALLBACK(track_view_visibility), nullptr);
}

// An empty region lets no pointer input in. Passing null instead would remove the shape and give
// the window its full input area back.
void set_empty_input_shape(GdkWindow* window) {
  cairo_region_t* empty = cairo_region_create();
  gdk_window_input_shape_combine_region(window, empty, 0, 0);
  cairo_region_destroy(empty);
}

}  // namespace

Result<NativeView> create_native_view(GtkContainer* parent, GtkWindow* host) {
  return create_native_view(parent, host, NativeViewOptions{});
}

Result<NativeView> create_native_view(GtkContainer* parent, GtkWindow* host, const NativeViewOptions& options) {
  if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
  if (parent == nullptr) return std::unexpected(PlatformError::invalid_handle());
  GdkVisual* visual = nullptr;
  // Zero means no particular visual is asked for, and GTK's own choice stands.
  if (options.visual_id != 0) {
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(parent));
    visual = GDK_IS_X11_SCREEN(screen) ? gdk_x11_screen_lookup_visual(screen, options.visual_id) : nullptr;
    if (visual == nullptr) return std::unexpected(PlatformError::invalid_argument("no such visual on the screen"));
  }
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_set_app_paintable(area, TRUE);
  // An X window's visual is fixed when it is created, so this must come before the area is
  // realised.
  if (visual != nullptr) gtk_widget_set_visual(area, visual);
  gtk_widget_set_hexpand(area, !options.fixed_size);
  gtk_widget_set_vexpand(area, !options.fixed_size);
  // Before it is realised: its X window then selects what tells that it is covered.
  if (host != nullptr) gtk_widget_add_events(area, GDK_VISIBILITY_NOTIFY_MASK);
  auto exposures = std::make_shared<std::atomic<std::uint64_t>>(0);
  g_signal_connect_data(area, "draw", G_CALLBACK(draw_nothing),
                        new std::shared_ptr<std::atomic<std::uint64_t>>(exposures), &free_exposures, GConnectFlags{});
  auto view = MainRef<GtkWidget>::retain(area);  // the container's floating ref is sunk on add
  gtk_container_add(parent, area);
  if (!options.hidden) gtk_widget_show(area);
  // A hidden view is realised as well, since the window id is needed at once.
  gtk_widget_realize(area);
  GdkWindow* gdk_window = gtk_widget_get_window(area);
  // GDK may keep a child window purely on the client side, with no X window behind it;
  // `gdk_window_ensure_native` forces a real one.
  if (gdk_window == nullptr || !gdk_window_ensure_native(gdk_window) || !GDK_IS_X11_WINDOW(gdk_window)) {
    // Takes the area out of the parent again, so a failure leaves no stray child there.
    gtk_widget_destroy(area);
    return std::unexpected(PlatformError::os("the view has no X window of its own"));
  }
  // No background: GTK must never clear over what the GL surface shows.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_pattern(gdk_window, nullptr);
  G_GNUC_END_IGNORE_DEPRECATIONS
  // Every window made native with it takes no input either: clicks reach what lies beneath.
  GdkWindow* toplevel = gdk_window_get_toplevel(gdk_window);
  // The walk stops short of the top-level, which keeps its input. With a native box between
  // top-level and view, the box and the view are emptied and clicks land on the top-level.
  for (GdkWindow* w = gdk_window_get_parent(gdk_window); w != nullptr && w != toplevel; w = gdk_window_get_parent(w)) {
    if (gdk_window_has_native(w)) set_empty_input_shape(w);
  }
  set_empty_input_shape(gdk_window);

  NativeView out;
  out.view = std::move(view);
  out.window = gdk_x11_window_get_xid(gdk_window);
  out.exposures = std::move(exposures);
  if (host != nullptr) {
    out.host = std::make_shared<HostVisibility>();
    // The area's data and the returned view share one record, so the caller sees what the handlers
    // write.
    watch_host(area, host, out.host);
  }
  return out;
}

// Takes the view over and destroys its widget, which also removes it from its container. Off the
// main thread GTK must not be touched, so the references are deliberately leaked and the widget
// stays.
void remove_native_view(NativeView view) {
  if (!on_main_thread()) {
    warn_off_main(OffMainEntry::remove_native_view, kLogNativeView);
    view.view.leak();
    view.anchor.leak();
    return;
  }
  if (GtkWidget* widget = view.view.get()) gtk_widget_destroy(widget);
  view.view.reset();
  view.anchor.reset();
}

// Puts the top-level holding `target` below the one holding `reference`; the widgets themselves
// keep their places.
Result<> order_window_below(GtkWidget* reference, GtkWidget* target) {
  if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
  if (reference == nullptr || target == nullptr) return std::unexpected(PlatformError::invalid_handle());
  GtkWidget* reference_top = gtk_widget_get_toplevel(reference);
  GtkWidget* target_top = gtk_widget_get_toplevel(target);
  // `gtk_widget_get_toplevel` returns the topmost ancestor even when that is no window, as for a
  // widget not yet placed in one.
  if (!gtk_widget_is_toplevel(reference_top) || !gtk_widget_is_toplevel(target_top)) {
    return std::unexpected(PlatformError::invalid_handle());
  }
  GdkWindow* below = gtk_widget_get_window(target_top);
  GdkWindow* above = gtk_widget_get_window(reference_top);
  if (below == nullptr || above == nullptr || !GDK_IS_X11_WINDOW(below) || !GDK_IS_X11_WINDOW(above)) {
    return std::unexpected(PlatformError::invalid_handle());
  }
  restack_below(below, above);
  return {};
}

Result<> order_view_window_back(GtkWidget* view) {
  if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
  if (view == nullptr) return std::unexpected(PlatformError::invalid_handle());
  GtkWidget* top = gtk_widget_get_toplevel(view);
  GdkWindow* window = gtk_widget_is_toplevel(top) ? gtk_widget_get_window(top) : nullptr;
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::unexpected(PlatformError::invalid_handle());
  // Names no reference window, unlike `order_window_below`.
  restack_below(window, nullptr);
  return {};
}

}  // namespace brelvano::platform
