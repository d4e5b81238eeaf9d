#pragma once

// One window stream: a thread "capture-watch-{id}" with its own XCB
// connection that redirects the window with XComposite, names its pixmap,
// grabs it through MIT-SHM when DAMAGE says it changed (paced to the frame
// rate), and watches the window five times a second and on every X event
// (closed, minimised, restored, resized).

#include <optional>

#include "brelvano/capture/backend.hpp"
#include "brelvano/capture_x11/stream_size.hpp"

namespace brelvano::capture_x11 {

struct StreamStartOptions {
  // Frames fitted into exactly this box instead of the config's caps.
  std::optional<PixelSize> fixed_size;
  // Whether lifecycle events (Minimized, Stopped) are watched for.
  bool watch = true;
};

// Blocks for at most about 5 s while the stream thread sets up.
capture::CaptureResult<capture::StreamHandle> start_window_stream(
    capture::WindowId window, const capture::StreamConfig& config,
    capture::StreamCallback callback, const StreamStartOptions& options);

}  // namespace brelvano::capture_x11
