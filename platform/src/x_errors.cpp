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
//
// A request that fails that way can leave a chain behind it: GTK paints through a pixmap it
// makes on the window, so CreatePixmap fails on the gone window, and what follows on the
// pixmap that never came to be (RENDER's CreatePicture, FreePicture, FreePixmap) fails
// naming our own new pixmap or picture. Those are dropped too, while they follow a dropped
// error closely: our own resource that is none of our windows, within a few hundred requests.
using WireToError = Bool (*)(Display*, XErrorEvent*, xError*);

Display* g_gdk_xdisplay = nullptr;
// The error codes filtered, with the conversion Xlib had for each before.
struct Filtered {
  int code = -1;
  WireToError previous = nullptr;
};
constexpr std::size_t kFilteredCodes = 4;  // BadWindow, BadDrawable, BadPixmap, RENDER's BadPicture
std::array<Filtered, kFilteredCodes> g_filtered{};
std::atomic<unsigned long> g_dropped{0};
// The serial of the last error dropped for a gone window; 0 before any.
std::atomic<unsigned long> g_last_dropped_serial{0};
constexpr unsigned long kChainRequests = 512;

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

bool our_resource(Display* display, unsigned long xid) {
  return (xid & ~display->resource_mask) == display->resource_base;
}

// A window GDK has: errors on our live windows are never part of a chain. A table lookup,
// no request.
bool known_window(unsigned long xid) {
  GdkDisplay* gdk = gdk_display_get_default();
  return gdk != nullptr && gdk_x11_window_lookup_for_display(gdk, xid) != nullptr;
}

// Follows a dropped error closely enough to be part of its chain.
bool in_chain(unsigned long serial) {
  const unsigned long last = g_last_dropped_serial.load(std::memory_order_relaxed);
  return last != 0 && serial >= last && serial - last <= kChainRequests;
}

// Runs inside Xlib with the display locked: it only counts and logs.
Bool filter_gone_window_error(Display* display, XErrorEvent* error, xError* wire) {
  if (display == g_gdk_xdisplay) {
    const bool window_gone = (error->error_code == BadWindow || error->error_code == BadDrawable) &&
                             tolerated(error->resourceid);
    if (window_gone || (in_chain(error->serial) && our_resource(display, error->resourceid) &&
                        !known_window(error->resourceid))) {
      g_dropped.fetch_add(1, std::memory_order_relaxed);
      g_last_dropped_serial.store(error->serial, std::memory_order_relaxed);
      log_target(kLogWindow)->debug("X request {}.{} on 0x{:x}, after another client destroyed our window: ignored",
                                    static_cast<int>(error->request_code), static_cast<int>(error->minor_code),
                                    error->resourceid);
      return False;
    }
  }
  for (const auto& filtered : g_filtered) {
    if (filtered.code == error->error_code) {
      return filtered.previous != nullptr ? filtered.previous(display, error, wire) : True;
    }
  }
  return True;
}

void filter_code(std::size_t slot, int code) {
  g_filtered[slot] = {code, XESetWireToError(g_gdk_xdisplay, code, &filter_gone_window_error)};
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
    filter_code(0, BadWindow);
    filter_code(1, BadDrawable);
    filter_code(2, BadPixmap);
    int render_opcode = 0;
    int render_event = 0;
    int render_error = 0;
    if (XQueryExtension(g_gdk_xdisplay, "RENDER", &render_opcode, &render_event, &render_error)) {
      filter_code(3, render_error + 1);  // BadPicture
    }
  });
  if (tolerated(xid)) return;
  const auto slot = g_next_tolerated.fetch_add(1, std::memory_order_relaxed) % kTolerated;
  g_tolerated[slot].store(xid, std::memory_order_release);
}

unsigned long tolerated_x_error_count() { return g_dropped.load(std::memory_order_relaxed); }

void init_x_threads() { XInitThreads(); }

}  // namespace brelvano::platform
