/*
 * Builds and steers the presenter's top-level window. Callers give and receive sizes in device
 * pixels, while GTK works in logical ones, so the code converts by the scale factor at each
 * crossing. Size, scale and close events go through a `Handlers` record that the window owns and
 * on to the caller's callbacks. A standby window is built hidden and later shown behind the
 * others, without taking the focus. Closing merely notifies the owner, who destroys the window.
 */
#include "brelvano/platform/presenter_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <cmath>
#include <memory>

#include "brelvano/platform/native_view.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "main_thread_check.hpp"
#include "x11_stacking.hpp"

namespace brelvano::platform {
namespace {

// Callbacks plus the last size reported, in device pixels. The zeros stand for nothing reported
// yet, so the first real size counts as a change.
struct Handlers {
  PresenterWindowEvents events;
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
};

constexpr const char* kHandlersKey = "brelvano-presenter-handlers";

// Converts logical to device pixels: 1280 x 720 at scale 2 gives 2560 x 1440. Negative sizes
// become 0 before the cast, which would otherwise wrap them to huge values.
std::pair<std::uint32_t, std::uint32_t> device_size(GtkWindow* window, int width, int height) {
  const int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window)), 1);
  return {static_cast<std::uint32_t>(std::max(width, 0)) * static_cast<std::uint32_t>(scale),
          static_cast<std::uint32_t>(std::max(height, 0)) * static_cast<std::uint32_t>(scale)};
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer data) {
  auto* handlers = static_cast<Handlers*>(data);
  const auto [w, h] = device_size(GTK_WINDOW(widget), event->width, event->height);
  // A configure event also comes when the window merely moves, so an unchanged size is not
  // reported.
  if (w != handlers->last_width || h != handlers->last_height) {
    handlers->last_width = w;
    handlers->last_height = h;
    if (handlers->events.resized) handlers->events.resized(w, h);
  }
  return FALSE;
}

void on_scale(GObject* object, GParamSpec*, gpointer data) {
  auto* handlers = static_cast<Handlers*>(data);
  GtkWindow* window = GTK_WINDOW(object);
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  const auto [w, h] = device_size(window, width, height);
  // Recorded here too, so that a configure event with this same size does not also fire `resized`.
  handlers->last_width = w;
  handlers->last_height = h;
  if (handlers->events.scale_changed) handlers->events.scale_changed(w, h);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* handlers = static_cast<Handlers*>(data);
  if (handlers->events.close_requested) handlers->events.close_requested();
  return TRUE;  // the owner decides when the window goes
}

// Registered as soon as the X window exists: another client can destroy it from then on.
void tolerate_destroy_once_realized(GtkWidget* widget, gpointer) {
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    tolerate_outside_destroy(gdk_x11_window_get_xid(gdk_window));
  }
}

void free_handlers(gpointer data) { delete static_cast<Handlers*>(data); }

// A window manager ignores restack requests for a window it has not mapped yet, so the
// standby window is sent back again once it is on screen.
gboolean lower_once_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget)) restack_below(gdk_window, nullptr);
  // Undoes the refusal that `show_presenter_behind` set before mapping.
  gtk_window_set_accept_focus(GTK_WINDOW(widget), TRUE);
  // Makes the handler run once: later maps, such as a restore by the user, must not send the
  // window back again. The function and the null data have to match those it was connected with.
  g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(&lower_once_mapped), nullptr);
  return FALSE;
}

}  // namespace

// Tells whether a window may be presented again after the presenter has been shown: it must exist,
// be visible and not be minimised.
bool refocus_allowed(GtkWindow* window) {
  if (window == nullptr || !gtk_widget_get_visible(GTK_WIDGET(window))) return false;
  // Presenting a minimised Studio would restore it: the person put it away on purpose.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  // Without a GDK window there is no minimised state to respect, so the answer is yes.
  return gdk == nullptr || (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0;
}

// Creates the window with its handlers and size. GTK keeps the top-level alive, so the returned
// pointer is borrowed and is ended through `destroy_presenter_window`.
Result<GtkWindow*> build_presenter_window(const PresenterWindowSpec& request, PresenterWindowEvents events) {
  if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
  if (request.width == 0 || request.height == 0) return std::unexpected(PlatformError::invalid_argument("canvas size"));
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, kPresenterTitle);
  gtk_window_set_role(window, "canvas");
  gtk_widget_set_app_paintable(widget, TRUE);
  auto* handlers = new Handlers{std::move(events)};
  // Ownership passes to the window here; the signal handlers below borrow the same pointer, which
  // is freed with the window's data.
  g_object_set_data_full(G_OBJECT(widget), kHandlersKey, handlers, &free_handlers);
  g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), handlers);
  g_signal_connect(widget, "notify::scale-factor", G_CALLBACK(on_scale), handlers);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), handlers);
  // Another client can destroy the X window outright (xdotool windowclose): that is a close
  // too, and the owner still tears down what draws into it.
  g_signal_connect(widget, "destroy-event", G_CALLBACK(on_delete), handlers);
  g_signal_connect_after(widget, "realize", G_CALLBACK(tolerate_destroy_once_realized), nullptr);
  resize_presenter(window, request.width, request.height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  // A standby window stays hidden until `show_presenter_behind`. Otherwise it is shown now, and
  // the window named in `refocus` is presented after it to get the focus back.
  if (!request.standby) {
    gtk_widget_show(widget);
    if (refocus_allowed(request.refocus)) gtk_window_present(request.refocus);
  }
  return window;
}

// Shows a standby window without letting it take the focus, and asks twice for the back of the
// stack: right after showing, and again from the map handler.
Result<> show_presenter_behind(GtkWindow* window) {
  if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
  if (window == nullptr) return std::unexpected(PlatformError::invalid_handle());
  // Both focus settings must be in place before the show, because the window manager reads them as
  // it maps the window.
  gtk_window_set_focus_on_map(window, FALSE);
  gtk_window_set_accept_focus(window, FALSE);
  // It may take the focus later, once the user turns to it: accepting is restored on map.
  g_signal_connect(window, "map-event", G_CALLBACK(lower_once_mapped), nullptr);
  gtk_widget_show(GTK_WIDGET(window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr || !GDK_IS_X11_WINDOW(gdk_window)) return std::unexpected(PlatformError::invalid_handle());
  restack_below(gdk_window, nullptr);
  return {};
}

// Asks the window manager to hold the content to width : height while the user resizes it. It is a
// hint, so the window manager decides how far to follow it.
Result<> lock_content_aspect(GtkWindow* window, std::uint32_t width, std::uint32_t height) {
  if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
  if (window == nullptr) return std::unexpected(PlatformError::invalid_handle());
  if (width == 0 || height == 0) return std::unexpected(PlatformError::invalid_argument("aspect ratio"));
  GdkGeometry hints{};
  hints.min_aspect = static_cast<double>(width) / static_cast<double>(height);
  // Equal bounds leave one permitted ratio: 1920 x 1080 sets both to about 1.778.
  hints.max_aspect = hints.min_aspect;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_ASPECT);
  return {};
}

// Measures the actual GDK window, not the size once asked for, in device pixels. Before the window
// is realised there is nothing to measure, hence nullopt.
std::optional<std::pair<std::uint32_t, std::uint32_t>> presenter_inner_size(GtkWindow* window) {
  if (window == nullptr || !gtk_widget_get_realized(GTK_WIDGET(window))) return std::nullopt;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window == nullptr) return std::nullopt;
  return device_size(window, gdk_window_get_width(gdk_window), gdk_window_get_height(gdk_window));
}

// A null or unrealised window counts as not minimised.
bool presenter_minimized(GtkWindow* window) {
  if (window == nullptr) return false;
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk_window != nullptr && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

// Takes device pixels and ignores a null window or a zero side.
void resize_presenter(GtkWindow* window, std::uint32_t width, std::uint32_t height) {
  if (window == nullptr || width == 0 || height == 0) return;
  // GDK's scale is the same for the whole display; before realisation it is GDK's own.
  const auto scale = static_cast<std::uint32_t>(std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window)), 1));
  // The division rounds down, so 1921 at scale 2 becomes 960 logical pixels, or 1920 on the
  // device. The floor of 1 keeps a tiny size from turning into 0, which GTK does not accept for a
  // resize.
  const int w = static_cast<int>(std::max<std::uint32_t>(width / scale, 1));
  const int h = static_cast<int>(std::max<std::uint32_t>(height / scale, 1));
  gtk_window_set_default_size(window, w, h);
  gtk_window_resize(window, w, h);
}

void destroy_presenter_window(GtkWindow* window) {
  if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
}

// Places the window buttons within a title bar whose height is given for a 1080-high canvas and
// scaled to the actual content. Without a bar height, or with fewer than two buttons, there is no
// layout.
std::optional<WindowButtonLayout> window_button_layout(std::optional<float> title_bar_height,
                                                       double content_height, double button_width,
                                                       double button_height, int button_count) {
  if (!title_bar_height || button_count < 2) return std::nullopt;
  const double ratio = static_cast<double>(*title_bar_height) / 1080.0;
  WindowButtonLayout out;
  // The bar is at least 22 high. A height of 40 on content 1080 high stays 40, and 16 x 16 buttons
  // get y = 12 and x0 = 18; on content 540 high, 20 is raised to 22, giving y = 3 and x0 = 9.
  out.bar = std::fmax(ratio * content_height, 22.0);
  out.y = std::round((out.bar - button_height) * 0.5);
  out.x0 = std::round(out.bar * 0.5 - 0.5 * button_width + 6.0);
  return out;
}

}  // namespace brelvano::platform
