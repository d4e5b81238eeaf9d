#include "brelvano/platform/x_errors.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <array>
#include <atomic>
#include <mutex>

#include "log.hpp"
#include "main_thread_check.hpp"

// Last: Xlib's extension interface (XESetWireToError) defines min and max as macros.
#include <X11/Xlibint.h>
#undef min
#undef max

namespace brelvano::platform {
namespace {

XErrorHandler g_previous = nullptr;
std::atomic<unsigned long> g_logged{0};

int on_x_error(Display* display, XErrorEvent* error) {
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk != nullptr && GDK_IS_X11_DISPLAY(gdk) && GDK_DISPLAY_XDISPLAY(gdk) == display && g_previous != nullptr) {
    return g_previous(display, error);
  }
  g_logged.fetch_add(1, std::memory_order_relaxed);
  char text[256] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  log_target(kLogWindow)->warn("X error on a private connection: {} (request {}.{}, resource 0x{:x})", text,
                               static_cast<int>(error->request_code), static_cast<int>(error->minor_code),
                               error->resourceid);
  return 0;
}

// Another client can destroy one of our windows at any moment (a meeting app, `xdotool
// windowclose` on the Presenter). GDK hears of it only when it reads the DestroyNotify, and
// what GTK sends on the window until then fails with BadWindow (BadDrawable if it draws):
// seen were the cursor for a crossing (XIChangeCursor), the background and geometry for the
// next frame, properties, coordinate and pointer queries. They come from GDK's event
// handling, frame clock and timeouts, outside any error trap, and GDK's handler ends the
// program on them. No trap of ours can surround them, and a trap held open would hide every
// other error on the display as well. So they are dropped where Xlib unpacks an error,
// before any error handler: that holds whichever handler is set (GDK sets its own back while
// any trap is pushed, and a trap's pop reads late errors with it). Only errors naming a
// window registered here are dropped; a BadWindow on one of them means it was gone when the
// request arrived, and GDK stops using it once it reads the destroy. A trap around such a
// request sees success, which changes nothing on a gone window. Every other error reaches
// GDK as before.
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

Display* g_gdk_xdisplay = nullptr;
WireToError g_previous_bad_window = nullptr;
WireToError g_previous_bad_drawable = nullptr;
std::atomic<unsigned long> g_dropped{0};

// The newest windows registered; a Presenter registers two per opening, and errors on an old
// one can only come in the moments after it went.
constexpr std::size_t kTolerated = 64;
std::array<std::atomic<unsigned long>, kTolerated> g_tolerated{};
std::atomic<std::size_t> g_next_tolerated{0};

bool tolerated(unsigned long xid) {
  if (xid == 0) return false;
  for (const auto& entry : g_tolerated) {
    if (entry.load(std::memory_order_acquire) == xid) return true;
  }
  return false;
}

// Runs inside Xlib with the display locked: it only counts and logs.
Bool filter_gone_window_error(Display* display, XErrorEvent* error, xError* wire) {
  if (display == g_gdk_xdisplay && tolerated(error->resourceid)) {
    g_dropped.fetch_add(1, std::memory_order_relaxed);
    log_target(kLogWindow)->debug("X request {}.{} on window 0x{:x}, which another client destroyed: ignored",
                                  static_cast<int>(error->request_code), static_cast<int>(error->minor_code),
                                  error->resourceid);
    return False;
  }
  const WireToError previous = error->error_code == BadWindow ? g_previous_bad_window : g_previous_bad_drawable;
  return previous != nullptr ? previous(display, error, wire) : True;
}

}  // namespace

void install_x_error_logging() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetErrorHandler(&on_x_error); });
}

unsigned long x_error_count() { return g_logged.load(std::memory_order_relaxed); }

void tolerate_outside_destroy(unsigned long xid) {
  if (xid == 0 || !on_main_thread()) return;
  GdkDisplay* gdk = gdk_display_get_default();
  if (gdk == nullptr || !GDK_IS_X11_DISPLAY(gdk)) return;
  static std::once_flag once;
  std::call_once(once, [gdk] {
    g_gdk_xdisplay = GDK_DISPLAY_XDISPLAY(gdk);
    g_previous_bad_window = XESetWireToError(g_gdk_xdisplay, BadWindow, &filter_gone_window_error);
    g_previous_bad_drawable = XESetWireToError(g_gdk_xdisplay, BadDrawable, &filter_gone_window_error);
  });
  if (tolerated(xid)) return;
  const auto slot = g_next_tolerated.fetch_add(1, std::memory_order_relaxed) % kTolerated;
  g_tolerated[slot].store(xid, std::memory_order_release);
}

unsigned long tolerated_x_error_count() { return g_dropped.load(std::memory_order_relaxed); }

void init_x_threads() { XInitThreads(); }

}  // namespace brelvano::platform
