#pragma once

// What the session operations reach beyond AppState: the canvases they open and close, the
// events they publish, the usage queue and the call runtime. The program builds it from the
// application handle; tests build one around fakes. Every member is safe to copy and to use
// from any thread.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/app/shell.hpp"
#include "runtime/analytics/usage_event.hpp"
#include "runtime/canvas/canvas.hpp"

namespace brelvano::app {

class SourceCaptureEvents;

// How the session gets its canvases. Every call blocks while the window work runs on the
// main thread; call with no lock held.
class CanvasOpener {
 public:
  virtual ~CanvasOpener() = default;
  // A canvas with its Presenter window (never standby).
  virtual std::expected<Canvas, CanvasError> open_canvas(std::uint32_t width, std::uint32_t height) = 0;
  // A canvas that renders into the Studio preview only.
  virtual std::expected<Canvas, CanvasError> open_draft_canvas(std::uint32_t width, std::uint32_t height) = 0;
  // A Presenter window for the running draft canvas. `sharing`: 0 the draft becomes
  // paused, 1 live, 2 its status is left alone.
  virtual std::expected<void, CanvasError> attach_presenter_to_draft(std::uint32_t width, std::uint32_t height,
                                                                     std::uint8_t sharing) = 0;
  // Resizes the open Presenter window to width × height device pixels; false without one.
  virtual bool resize_presenter(std::uint32_t width, std::uint32_t height) = 0;
};

// The program's: the Presenter window's openings through `app`.
std::shared_ptr<CanvasOpener> presenter_canvas_opener(AppHandle app);

struct SessionEnv {
  std::shared_ptr<AppState> state;
  AppHandle app;                          // none in tests
  EventHub* events = nullptr;             // never null in a usable env
  SessionPublishSteps steps;              // the placement refresh always set
  std::shared_ptr<CanvasOpener> canvases;
  std::shared_ptr<SourceCaptureEvents> capture_events;
  std::function<void(analytics::UsageEvent)> track_usage_event;
  std::function<void()> notify_call_runtime;
  // Runs a task on the command pool without waiting for it.
  std::function<void(std::function<void()>)> spawn;
};

// Where the program's source streams report. Their callbacks hold it weakly (a stream that
// outlives the program does nothing), so it lives with the application, not with one
// command's env: a stream whose events died would never tell the session that its window
// closed.
std::shared_ptr<SourceCaptureEvents> program_capture_events(const AppHandle& app);

// The env of the running program; none before the set-up step has handed out AppState.
std::optional<SessionEnv> session_env(const AppHandle& app);
// The same around an already looked-up state and the steps of `events`' publisher.
SessionEnv session_env(std::shared_ptr<AppState> state, AppHandle app, EventHub& events,
                       const SessionPublishSteps& steps);

// session_state_changed through the env's steps. Call with no session lock held.
void emit_session_state(const SessionEnv& env);

// Recomputes the placements and badge with the current settings, stores them in the
// session and returns its snapshot (the publish step, get_session_state and every reply that
// carries the session).
SessionState refresh_session_placements(AppState& state);
SessionState refresh_session_placements(const SessionEnv& env);

// Wakes the call runtime so that it reads the session and the Presenter again. Nothing when
// call detection is not running.
void notify_call_runtime(const AppHandle& app);

}  // namespace brelvano::app
