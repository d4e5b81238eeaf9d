#pragma once

namespace brelvano::platform {

// X errors on the program's private connections (EGL's display, the render threads')
// are logged and never end the process; errors on GTK's own connection still go to GDK's
// handler. Installed once, after GTK has opened its display; later calls do nothing.
void install_x_error_logging();

// How many X errors on private connections were logged since the process started.
unsigned long x_error_count();

// A window of ours that another client may destroy at any moment (the Presenter). GTK's
// requests on it that reach the X server after the destroy, before GDK has read of it, fail;
// those errors (BadWindow, BadDrawable naming this window) are logged at debug level instead
// of reaching GDK's handler, which would end the program. Main thread, once the window is
// realised; the newest 64 windows are kept.
void tolerate_outside_destroy(unsigned long xid);

// How many such errors were dropped since the process started.
unsigned long tolerated_x_error_count();

// Xlib's thread support, first thing in a process that uses Xlib from several threads.
void init_x_threads();

}  // namespace brelvano::platform
