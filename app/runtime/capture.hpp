#pragma once

// Source capture: each source of a session is captured by one stream of the
// backend that owns its window; the stream's newest frame waits in the
// source's latest-frame slot for the render thread, and the stream's other
// events become the source's status.

#include <cstdint>
#include <expected>
#include <memory>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/session_state.hpp"
#include "brelvano/capture/backend.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/core/settings.hpp"

namespace brelvano::app {

class EventHub;

// Where source capture reports to Studio. Called with no AppState lock held.
class SourceCaptureEvents {
 public:
  virtual ~SourceCaptureEvents() = default;
  // source_state_changed with the source as it is now.
  virtual void source_state_changed(const core::SessionSource& source) = 0;
  // permission_state_changed {state}.
  virtual void permission_state_changed(capture::PermissionState state) = 0;
};

// The source as Studio receives it.
SessionSource studio_source(const core::SessionSource& source);

// The events above through the program's event hub, which lives as long as
// the process. A failed emit is only logged.
std::shared_ptr<SourceCaptureEvents> hub_capture_events(EventHub& hub);

// The backend that owns a window: the test-pattern backend for its three ids,
// the main backend for every other.
capture::SharedBackend backend_for_window(const AppState& state, capture::WindowId window);

// The shared test-pattern backend (it keeps no per-stream state).
const capture::SharedBackend& test_pattern_backend();

// What a source's stream is asked for: the frame-rate setting, up to twice
// the canvas size, queue depth 3, never the pointer.
capture::StreamConfig source_stream_config(core::OutputResolution resolution,
                                           std::uint32_t frame_rate) noexcept;

// permissionDenied, notFound, notImplemented (unsupported) or capture, with
// the error's text.
CommandError capture_error_to_command_error(const capture::CaptureError& error);

// Starts (or restarts) the capture of a source: a new empty slot in `frames`,
// a stream through the owning backend, its handle in `captures`. A start that
// finishes after the session ended or the source went away or changed window
// is undone at once. A failure becomes the source's status and is published.
// Blocks while the backend starts the stream (up to about 5 s).
std::expected<void, CommandError> start_source_capture(const std::shared_ptr<AppState>& state,
                                                       const std::shared_ptr<SourceCaptureEvents>& events,
                                                       std::uint32_t source, capture::WindowId window);

// Stops a source's capture: its handle leaves `captures` under the runtime
// lock and is destroyed after it; then its slot leaves `frames`.
void stop_source_capture(AppState& state, std::uint32_t source);

// The status a stream event gives a source, or none for a frame.
std::optional<core::SourceStatus> status_for_stream_event(const capture::StreamEvent& event);

}  // namespace brelvano::app
