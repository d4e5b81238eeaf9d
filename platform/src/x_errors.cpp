#include "brelvano/platform/x_errors.hpp"

#include <gdk/gdkx.h>
#include <X11/Xlib.h>

#include <atomic>
#include <mutex>

#include "log.hpp"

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

}  // namespace

void install_x_error_logging() {
  static std::once_flag once;
  std::call_once(once, [] { g_previous = XSetErrorHandler(&on_x_error); });
}

unsigned long x_error_count() { return g_logged.load(std::memory_order_relaxed); }

void init_x_threads() { XInitThreads(); }

}  // namespace brelvano::platform
