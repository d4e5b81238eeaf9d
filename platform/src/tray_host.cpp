#include <gio/gio.h>

#include <string>

#include "brelvano/platform/tray_indicator.hpp"
#include "main_thread_check.hpp"

// Last: Xlib's macros (None, Status) would rename the names above.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace brelvano::platform {
namespace {

// The panels of the StatusNotifier protocol find items through this watcher; the indicator
// registers with it, or falls back to an XEmbed icon when it is missing.
bool status_notifier_watcher_present() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", "org.kde.StatusNotifierWatcher"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
      nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    g_clear_error(&error);
    return false;
  }
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

// An XEmbed system tray owns the selection _NET_SYSTEM_TRAY_S<screen>.
bool xembed_tray_present() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return false;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(gdk_x11_screen_get_screen_number(screen));
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  const Atom atom = XInternAtom(xdisplay, selection.c_str(), False);
  return atom != 0 && XGetSelectionOwner(xdisplay, atom) != 0;
}

}  // namespace

bool tray_host_present() {
  if (!on_main_thread()) return false;
  return status_notifier_watcher_present() || xembed_tray_present();
}

}  // namespace brelvano::platform
