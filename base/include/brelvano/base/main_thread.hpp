#pragma once

// The record of which thread is the main thread: the one that runs the GTK
// main loop, recorded once by the set-up step before the loop starts. Every
// GTK, GDK and Xlib call belongs to it; the helpers that post work to it live
// in platform/.

#include <string_view>

namespace brelvano::base {

// Records the calling thread as the main thread. Only the first call in a
// process records; later ones change nothing.
void record_main_thread();
[[nodiscard]] bool is_main_thread();
[[nodiscard]] bool main_thread_recorded();

// The check at a GTK entry point: true on the main thread; elsewhere it logs
// the fault naming `what` and returns false, so that the caller can refuse
// the call instead of touching GTK from the wrong thread. Before the main
// thread is recorded (tests without a loop) every thread passes.
bool must_be_main_thread(std::string_view what);

}  // namespace brelvano::base
