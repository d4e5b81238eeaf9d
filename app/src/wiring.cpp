#include "brelvano/app/wiring.hpp"

#include "brelvano/app/logging.hpp"
#include "brelvano/app/run.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "brelvano/capture/threads.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "runtime/thumbnails.hpp"

#include <gtk/gtk.h>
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

  // The picker's thumbnails.
  slots.thumbnail_thread_main = thumbnail_thread_main;

  // Studio: the window "main" with its view (automation allowed only when asked for), and
  // shown again on a second launch.
  slots.create_windows = [](const AppHandle& app) {
    StudioOptions options;
    options.automation = automation_requested(original_arguments());
#ifndef NDEBUG
    options.developer_extras = true;
#endif
    if (auto window = open_studio_window(app, std::move(options)); !window) {
      log_target("brelvano_app_lib::studio")->error("studio: {}", window.error());
    }
  };
  slots.show_studio = [](const AppHandle& app) {
    if (GtkWindow* window = app->window("main")) gtk_window_present(window);
  };
}

}  // namespace brelvano::app
