#pragma once

// Why the canvas or its Presenter window could not open, attach or close. The
// session's commands answer these texts as internal errors.

#include <cstdint>
#include <string_view>

#include "brelvano/app/app_error.hpp"

namespace brelvano::app {

enum class CanvasErrorKind : std::uint8_t {
  not_set_up,             // "the application is not set up yet"
  presenter_not_open,     // "Brelvano Presenter isn't open"
  old_presenter_closing,  // "the previous Brelvano Presenter window is still closing; try again"
  closed_while_opening,   // "the Brelvano Presenter window was closed while it was opening"
  draft_ended,            // "the draft ended while Brelvano Presenter was opening"
  main_loop_ended,        // "the main loop has ended"
  window_not_built,       // "the main loop did not build the Presenter window"
  window_not_destroyed,   // "the main loop did not take the window's destruction"
  blocking_wait,          // "the blocking wait could not run"
  gpu_init,               // "canvas GPU init failed: {}"
  window,                 // the platform's text for a Presenter window it could not make
  thread,                 // the system's text for a render thread it would not start
};
constexpr std::string_view error_text(CanvasErrorKind kind) {
  switch (kind) {
    case CanvasErrorKind::not_set_up: return "the application is not set up yet";
    case CanvasErrorKind::presenter_not_open: return "Brelvano Presenter isn't open";
    case CanvasErrorKind::old_presenter_closing:
      return "the previous Brelvano Presenter window is still closing; try again";
    case CanvasErrorKind::closed_while_opening: return "the Brelvano Presenter window was closed while it was opening";
    case CanvasErrorKind::draft_ended: return "the draft ended while Brelvano Presenter was opening";
    case CanvasErrorKind::main_loop_ended: return "the main loop has ended";
    case CanvasErrorKind::window_not_built: return "the main loop did not build the Presenter window";
    case CanvasErrorKind::window_not_destroyed: return "the main loop did not take the window's destruction";
    case CanvasErrorKind::blocking_wait: return "the blocking wait could not run";
    case CanvasErrorKind::gpu_init: return "canvas GPU init failed: {}";
    case CanvasErrorKind::window:
    case CanvasErrorKind::thread: return "{}";
  }
  return "";
}
using CanvasError = AppError<CanvasErrorKind>;

}  // namespace brelvano::app
