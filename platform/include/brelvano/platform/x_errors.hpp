#pragma once

namespace brelvano::platform {

// X errors on the program's private connections (EGL's display, the render threads')
// are logged and never end the process; errors on GTK's own connection still go to GDK's
// handler. Installed once, after GTK has opened its display; later calls do nothing.
void install_x_error_logging();

// How many X errors on private connections were logged since the process started.
unsigned long x_error_count();

// Xlib's thread support, first thing in a process that uses Xlib from several threads.
void init_x_threads();

}  // namespace brelvano::platform
