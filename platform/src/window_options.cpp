#include "brelvano/platform/window_options.hpp"

#include <gtk/gtk.h>

#include "log.hpp"

namespace brelvano::platform {
namespace {

constexpr const char* kSharingKey = "brelvano-sharing-type";
// Sent again once mapped: managers read the desktop from this message, not from the
// initial state of a new window.
gboolean stick_when_mapped(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_window_stick(GTK_WINDOW(widget));
  return FALSE;
}

}  // namespace

void apply_window_options(GtkWindow* window, const WindowOptions& options) {
  if (window == nullptr) return;
  GtkWidget* widget = GTK_WIDGET(window);
  if (options.transparent) {
    gtk_window_set_decorated(window, FALSE);
    gtk_widget_set_app_paintable(widget, TRUE);
    if (gtk_widget_get_realized(widget)) {
      log_target(kLogWindow)->debug("window options: {} is realised; keeping its visual",
                                    gtk_window_get_title(window) ? gtk_window_get_title(window) : "panel");
    } else if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(widget))) {
      gtk_widget_set_visual(widget, rgba);
    }
  }
  gtk_window_set_keep_above(window, window_level(options.level) > 0 ? TRUE : FALSE);
  if (options.all_spaces) {
    gtk_window_stick(window);
    if (!gtk_widget_get_mapped(widget)) {
      g_signal_connect(widget, "map-event", G_CALLBACK(stick_when_mapped), nullptr);
    }
  }
  (void)set_sharing_type(window, options.exclude_from_capture ? SharingType::NoSharing : SharingType::ReadOnly);
  // GTK keeps a widget's input shape across realisation and its own shape updates.
  if (options.ignores_mouse) {
    cairo_region_t* empty = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget, empty);
    cairo_region_destroy(empty);
  } else {
    gtk_widget_input_shape_combine_region(widget, nullptr);
  }
}

Result<> set_sharing_type(GtkWindow* window, SharingType type) {
  if (window == nullptr) return std::unexpected(PlatformError::invalid_handle());
  // Stored as type + 1 so that "never set" (null) stays apart from None.
  g_object_set_data(G_OBJECT(window), kSharingKey,
                    GUINT_TO_POINTER(static_cast<unsigned>(type) + 1u));
  return std::unexpected(PlatformError::unsupported("sharing type"));
}

SharingType recorded_sharing_type(GtkWindow* window) {
  const auto stored = window == nullptr ? 0u : GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(window), kSharingKey));
  return stored == 1u ? SharingType::NoSharing : SharingType::ReadOnly;
}

}  // namespace brelvano::platform
