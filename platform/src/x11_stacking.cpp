/*
 * Sends one stacking request for a GDK window, choosing between a window manager message, a direct
 * configure and a plain lower. The choice depends on whether the manager advertises the restack
 * hint and whether there is a sibling.
 */
#include "x11_stacking.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace brelvano::platform {

void restack_below(GdkWindow* window, GdkWindow* sibling) {
  GdkDisplay* display = gdk_window_get_display(window);
  Display* xdisplay = GDK_DISPLAY_XDISPLAY(display);
  const Window xwindow = GDK_WINDOW_XID(window);
  const Window xsibling = sibling != nullptr ? GDK_WINDOW_XID(sibling) : None;
  GdkScreen* screen = gdk_window_get_screen(window);
  gdk_x11_display_error_trap_push(display);
  if (gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_RESTACK_WINDOW"))) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.serial = 0;
    event.xclient.send_event = True;
    event.xclient.display = xdisplay;
    event.xclient.window = xwindow;
    event.xclient.message_type = gdk_x11_get_xatom_by_name_for_display(display, "_NET_RESTACK_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;  // a direct request, not an application's own wish
    event.xclient.data.l[1] = static_cast<long>(xsibling);
    event.xclient.data.l[2] = Below;
    // The event goes to the root window, where a window manager listens for such requests; the
    // window to move is named inside it.
    XSendEvent(xdisplay, GDK_WINDOW_XID(gdk_screen_get_root_window(screen)), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
  } else if (xsibling != None) {
    XWindowChanges changes{};
    changes.sibling = xsibling;
    changes.stack_mode = Below;
    XConfigureWindow(xdisplay, xwindow, CWSibling | CWStackMode, &changes);
  } else {
    XLowerWindow(xdisplay, xwindow);
  }
  // The ignoring pop does not wait for the server, so this sends the buffered request now.
  XFlush(xdisplay);
  gdk_x11_display_error_trap_pop_ignored(display);
}

}  // namespace brelvano::platform
