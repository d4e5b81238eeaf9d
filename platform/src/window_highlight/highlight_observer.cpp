// The observer: the root window's _NET_ACTIVE_WINDOW and _NET_CURRENT_DESKTOP, the window
// manager's word for "another application became active" and "the desktop changed".

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "brelvano/base/main_thread.hpp"
#include "window_highlight/overlay_record.hpp"

namespace brelvano::platform {
namespace {

struct Atoms {
  Atom active = None;
  Atom desktop = None;
};
Atoms g_atoms;

GdkFilterReturn root_changed(GdkXEvent* native, GdkEvent*, gpointer) {
  const auto* event = static_cast<XEvent*>(native);
  if (event->type != PropertyNotify) return GDK_FILTER_CONTINUE;
  auto& state = highlight_main_state();
  // A sync that is running finishes first; the observer then sees its records.
  if (state.borrowed) return GDK_FILTER_CONTINUE;
  if (event->xproperty.atom == g_atoms.active) {
    on_active_window_pid(state.frontmost_pid ? state.frontmost_pid() : std::nullopt);
  } else if (event->xproperty.atom == g_atoms.desktop) {
    on_desktop_switched();
  }
  return GDK_FILTER_CONTINUE;
}

}  // namespace

void install_highlight_observer(std::function<std::optional<std::uint32_t>()> frontmost_pid) {
  if (!base::is_main_thread()) return;
  auto& state = highlight_main_state();
  state.frontmost_pid = std::move(frontmost_pid);
  if (state.observing) return;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  g_atoms.active = XInternAtom(x, "_NET_ACTIVE_WINDOW", False);
  g_atoms.desktop = XInternAtom(x, "_NET_CURRENT_DESKTOP", False);
  GdkWindow* root = gdk_get_default_root_window();
  gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
  gdk_window_add_filter(root, root_changed, nullptr);
  state.observing = true;
}

}  // namespace brelvano::platform
