#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <cstdlib>

#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/x_errors.hpp"

namespace brelvano::app::bench {

// True once the benchmark's thread is the program's main thread on a display: Xlib threads,
// GTK, the main-thread record, the default main context owned, X errors logged. False
// without a display, so a benchmark can skip itself. Once a process.
inline bool display_ready() {
  static const bool ready = [] {
    if (std::getenv("DISPLAY") == nullptr) return false;
    platform::init_x_threads();
    if (!gtk_init_check(nullptr, nullptr)) return false;
    base::record_main_thread();
    g_main_context_acquire(g_main_context_default());
    platform::install_x_error_logging();
    return true;
  }();
  return ready;
}

}  // namespace brelvano::app::bench
