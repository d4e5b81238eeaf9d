#pragma once

// The mouse pointer on the desktop, read from the X server.

#include <memory>
#include <optional>

namespace brelvano::platform {

struct DesktopPointer {
  float x = 0.0f;  // desktop coordinates: root pixels less the primary monitor's origin
  float y = 0.0f;
  bool left_down = false;
};

// Reads the pointer over an X connection of its own, so it can run on any one
// thread (the canvas render thread) without touching GTK's. Not thread-safe:
// one reader per thread.
class X11PointerReader {
 public:
  // None when no display can be opened.
  static std::unique_ptr<X11PointerReader> open();
  ~X11PointerReader();
  X11PointerReader(const X11PointerReader&) = delete;
  X11PointerReader& operator=(const X11PointerReader&) = delete;

  // None when the pointer is on another screen or the query fails.
  std::optional<DesktopPointer> read();

 private:
  X11PointerReader() = default;
  void refresh_origin();
  void* display_ = nullptr;
  unsigned long root_ = 0;
  int origin_x_ = 0;
  int origin_y_ = 0;
  unsigned reads_ = 0;
};

}  // namespace brelvano::platform
