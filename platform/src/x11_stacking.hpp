#pragma once

typedef struct _GdkWindow GdkWindow;

namespace brelvano::platform {

// Puts the top-level `window` directly below `sibling`, or below every other window when
// `sibling` is null. With a window manager that takes restack requests this is one
// _NET_RESTACK_WINDOW message (the manager moves the frames); without one the windows are
// the root's own children and are restacked directly. X errors are trapped. Main thread.
void restack_below(GdkWindow* window, GdkWindow* sibling);

}  // namespace brelvano::platform
