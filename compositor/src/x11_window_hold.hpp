#pragma once

#include <functional>

namespace brelvano::compositor {

// Runs `make` while the X server serves no other client, if `window` exists then: no other
// client can destroy the window before `make` is done. Returns false, without running it,
// for a window that is gone. A null display runs `make` unchecked.
// `depth`, when given, receives the window's depth (0 with a null display).
bool while_window_exists(void* x11_display, unsigned long window, const std::function<void()>& make,
                         unsigned* depth = nullptr);

}  // namespace brelvano::compositor
