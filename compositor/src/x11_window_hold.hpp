#pragma once

#include <functional>

namespace brelvano::compositor {

// Runs `make` while the X server serves no other client, if `window` exists then: no other
// client can destroy the window before `make` is done. Returns false, without running it,
// for a window that is gone. A null display runs `make` unchecked.
bool while_window_exists(void* x11_display, unsigned long window, const std::function<void()>& make);

}  // namespace brelvano::compositor
