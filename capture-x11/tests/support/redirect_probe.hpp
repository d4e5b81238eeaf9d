#pragma once

// What the X server itself says about a window's redirection, for the tests that check
// the stills let their windows go.

#include <xcb/xcb.h>

namespace brelvano::capture_x11::testing {

// Whether the server keeps `window` redirected (XComposite), asked on a connection of the
// caller's own: only a redirected window has a window pixmap to name. Meaningful while no
// compositing manager runs, as under the tests' Xvfb.
bool window_redirected(xcb_window_t window);

}  // namespace brelvano::capture_x11::testing
