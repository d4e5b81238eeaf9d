/*
 * Reports where the pointer is and whether the left button is down, over an X connection the
 * reader opens and closes itself. Positions are relative to the desktop origin, which is computed
 * from the monitor list and cached between reads. A reader must come from open(), because later
 * calls use the connection without checking it.
 */
#include "brelvano/platform/pointer.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <vector>

#include "brelvano/core/desktop.hpp"

namespace brelvano::platform {
namespace {
// The monitors move rarely; their origin is looked up again about once a second.
constexpr unsigned kOriginRefreshReads = 30;
}  // namespace

std::unique_ptr<X11PointerReader> X11PointerReader::open() {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return nullptr;
  auto reader = std::unique_ptr<X11PointerReader>(new X11PointerReader());
  reader->display_ = dpy;
  reader->root_ = DefaultRootWindow(dpy);
  // Without this, positions would be offset by an unset origin until the first periodic refresh.
  reader->refresh_origin();
  return reader;
}

X11PointerReader::~X11PointerReader() {
  if (display_ != nullptr) XCloseDisplay(static_cast<Display*>(display_));
}

// Keeps the previous origin if the server lacks RandR. A null monitor list is passed on as an
// empty one.
void X11PointerReader::refresh_origin() {
  auto* dpy = static_cast<Display*>(display_);
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(dpy, &event_base, &error_base)) return;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root_, True, &count);
  std::vector<core::MonitorRect> rects;
  for (int i = 0; monitors != nullptr && i < count; ++i) {
    rects.push_back({monitors[i].x, monitors[i].y, static_cast<std::uint32_t>(monitors[i].width),
                     static_cast<std::uint32_t>(monitors[i].height), monitors[i].primary != 0});
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  const core::DesktopOrigin origin = core::desktop_origin(rects);
  origin_x_ = origin.x;
  origin_y_ = origin.y;
}

std::optional<DesktopPointer> X11PointerReader::read() {
  auto* dpy = static_cast<Display*>(display_);
  if (++reads_ % kOriginRefreshReads == 0) refresh_origin();
  Window root_return = 0, child = 0;
  int root_x = 0, root_y = 0, win_x = 0, win_y = 0;
  unsigned mask = 0;
  if (!XQueryPointer(dpy, root_, &root_return, &child, &root_x, &root_y, &win_x, &win_y, &mask)) {
    return std::nullopt;  // on another screen
  }
  // With an origin of (100, 0), a root position of (300, 50) becomes (200, 50).
  return DesktopPointer{static_cast<float>(root_x - origin_x_), static_cast<float>(root_y - origin_y_),
                        (mask & Button1Mask) != 0};
}

}  // namespace brelvano::platform
