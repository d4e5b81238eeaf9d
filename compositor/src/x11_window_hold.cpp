#include "x11_window_hold.hpp"

#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <cstdlib>

namespace brelvano::compositor {
namespace {

// Keeps every other client's requests waiting until it goes.
class ServerHold {
 public:
  explicit ServerHold(Display* display) : display_(display) { XGrabServer(display_); }
  ServerHold(const ServerHold&) = delete;
  ServerHold& operator=(const ServerHold&) = delete;
  ~ServerHold() {
    XUngrabServer(display_);
    XFlush(display_);
  }

 private:
  Display* display_;
};

// Asked on the connection itself, so that a window that is gone answers here and reaches no
// error handler.
bool window_exists(Display* display, unsigned long window, unsigned* depth) {
  xcb_connection_t* connection = XGetXCBConnection(display);
  xcb_generic_error_t* error = nullptr;
  auto* reply = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, static_cast<xcb_drawable_t>(window)),
                                       &error);
  const bool exists = reply != nullptr && error == nullptr;
  if (exists && depth != nullptr) *depth = reply->depth;
  std::free(reply);
  std::free(error);
  return exists;
}

}  // namespace

bool while_window_exists(void* x11_display, unsigned long window, const std::function<void()>& make,
                         unsigned* depth) {
  auto* display = static_cast<Display*>(x11_display);
  if (depth != nullptr) *depth = 0;
  if (display == nullptr) {
    make();
    return true;
  }
  const ServerHold hold(display);
  if (!window_exists(display, window, depth)) return false;
  make();
  return true;
}

}  // namespace brelvano::compositor
