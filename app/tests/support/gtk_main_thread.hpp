#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/x_errors.hpp"

namespace brelvano::app::testing {

// Makes the test's thread the program's main thread, once a process: Xlib threads, GTK, the
// main-thread record, and the default main context owned for the whole test, as a running
// main loop owns it, so that work posted from other threads always waits for this thread.
inline void become_gtk_main_thread() {
  static const bool started = [] {
    platform::init_x_threads();
    gtk_init(nullptr, nullptr);
    base::record_main_thread();
    g_main_context_acquire(g_main_context_default());
    return true;
  }();
  (void)started;
}

}  // namespace brelvano::app::testing
