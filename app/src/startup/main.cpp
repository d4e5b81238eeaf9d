#include "brelvano/app/allocator.hpp"
#include "brelvano/app/run.hpp"
#include "brelvano/app/wiring.hpp"
#include "../../runtime/https_client.hpp"

#include <X11/Xlib.h>

#include <cstdlib>

int main(int argc, char** argv) {
  // Before any thread.
  brelvano::app::set_up_allocator();
  // Before any other Xlib call: GDK's display is used from several threads.
  XInitThreads();
  // Before any thread, and before WebKit starts: Studio's page is then painted from buffers
  // of its own. WebKit's DMA-BUF renderer paints through GDK's GL path, which on a desktop
  // without a compositing manager leaves what another window uncovered as bare window
  // background until the page itself changes there. A value the user set is kept.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  // Before any thread: libcurl's global state. Never cleaned up (the exit is _exit).
  brelvano::app::init_http_once();
  brelvano::app::wire_setup_slots();
  brelvano::app::run_app_main(argc, argv);
}
