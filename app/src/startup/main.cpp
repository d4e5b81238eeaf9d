#include "brelvano/app/run.hpp"
#include "brelvano/app/wiring.hpp"
#include "../../runtime/https_client.hpp"

#include <X11/Xlib.h>
#include <malloc.h>

int main(int argc, char** argv) {
  // Before any thread: two malloc arenas for the whole process. Every session starts and ends
  // its own threads (render, poll, captures), and with glibc's default of one arena per
  // thread up to eight per core, what each new thread frees stays scattered over the
  // arenas it was given: the footprint drifted up by a fraction of a MiB per session.
  mallopt(M_ARENA_MAX, 2);
  // Before any other Xlib call: GDK's display is used from several threads.
  XInitThreads();
  // Before any thread: libcurl's global state. Never cleaned up (the exit is _exit).
  brelvano::app::init_http_once();
  brelvano::app::wire_setup_slots();
  brelvano::app::run_app_main(argc, argv);
}
