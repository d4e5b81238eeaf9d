#pragma once

// Whether a compositing manager runs (it holds _NET_WM_CM_S0, which GDK follows). Without
// one an ARGB window shows its transparent pixels black, so every panel that wants to be
// see-through asks here first, and follows the change notice. Main thread only.

#include <cstdint>
#include <functional>
#include <optional>

typedef struct _GtkWindow GtkWindow;

namespace brelvano::platform {

// False off the main thread or without a display.
bool screen_is_composited();

// Calls `listener` on the main thread with the new answer each time a compositing manager
// starts or stops. Returns an id for remove_compositing_listener, 0 when nothing was added
// (off the main thread, no display).
using CompositingListener = std::function<void(bool composited)>;
std::uint64_t add_compositing_listener(CompositingListener listener);
void remove_compositing_listener(std::uint64_t id);

// The X window a tool layer may draw into: the panel's own, when a compositing manager
// runs and the panel is realised on a 32-bit (ARGB) visual; none otherwise, and then the
// layer has no drawing surface.
std::optional<unsigned long> tool_layer_drawable(GtkWindow* panel);

}  // namespace brelvano::platform
