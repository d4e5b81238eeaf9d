#include "brelvano/app/wiring.hpp"

#include "brelvano/app/setup.hpp"
#include "brelvano/capture/threads.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"

#include <spdlog/spdlog.h>

namespace brelvano::app {

void wire_setup_slots() {
  [[maybe_unused]] auto& slots = setup_slots();
  // One block per subsystem, each filling its own slots.

  // Capture: the X11 window backend. Without a display it is missing, and the
  // set-up step falls back to the test pattern.
  slots.make_window_backend = []() -> capture::SharedBackend {
    auto backend = capture_x11::X11CaptureBackend::create();
    if (!backend) {
      capture::log_target("brelvano_app_lib::runtime::capture")
          ->warn("capture backend: X11 unavailable: {}", backend.error().message());
      return nullptr;
    }
    return *backend;
  };
}

}  // namespace brelvano::app
