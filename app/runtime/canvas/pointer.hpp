#pragma once

// The presenter's mouse pointer as the canvas draws it, and the on-screen
// window list it is matched against.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "brelvano/core/layout_types.hpp"

namespace brelvano::app {

// One reading of the pointer, in desktop coordinates.
struct PointerSample {
  float x = 0.0f;
  float y = 0.0f;
  bool left_down = false;
};

// Where the pointer is. Called once per frame on the render thread; none when
// it cannot be read.
class PointerReader {
 public:
  virtual ~PointerReader() = default;
  virtual std::optional<PointerSample> read() = 0;
};

// The pointer read from the X server over a connection of the reader's own,
// opened on the first read (so on the render thread).
std::shared_ptr<PointerReader> x11_pointer_reader();

// One window of the on-screen list, front to back, in desktop coordinates:
// owned 1 is a window of a shared source (its own or a related one), owned 0
// a window that hides what lies behind it.
struct PointerHitWindow {
  std::uint32_t owned = 0;
  std::uint32_t source_id = 0;
  core::Rect rect;
};
using PointerHitList = std::shared_ptr<const std::vector<PointerHitWindow>>;

// The process-wide latest list, published by the session's poll worker on
// every tick and emptied when it ends; none until it first publishes. Readers
// take a reference under the slot's lock.
PointerHitList pointer_hit_list();
void publish_pointer_hit_list(PointerHitList list);

}  // namespace brelvano::app
