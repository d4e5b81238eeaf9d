// Go Live: the running draft gets a Presenter window, or, when that cannot be done, a new
// canvas with one; a stop meanwhile wins.
#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/capture.hpp"
#include "runtime/session/session_guards.hpp"
#include "runtime/session/session_lifecycle.hpp"

namespace brelvano::app {
namespace {

constexpr const char* kDraftDiscarded = "The draft was discarded while Brelvano Presenter was opening";

CommandError draft_discarded() { return {ErrorCode::NoSession, kDraftDiscarded}; }

// Expects the session lock to be held. Going paused leaves hasShared untouched, so a session that
// has shared before still says so.
void go_live_status(core::Session& session, bool go_live) {
  if (go_live) {
    session.status = core::SessionStatus::Live;
    session.hasShared = true;
  } else {
    session.status = core::SessionStatus::Paused;
  }
}

}  // namespace

// Window work runs with no lock held, so a stop can come in between. The runtime's generation is
// therefore noted once and compared again before a result is stored; a difference means the draft
// is gone, and the call answers with draft_discarded. Where both locks are needed, the runtime's
// is taken before the session's, and that order must be kept to avoid a deadlock.
std::expected<SessionState, CommandError> attach_presenter(const SessionEnv& env, bool live) {
  AppState& state = *env.state;
  // 1.
  core::SessionStatus status;
  {
    std::lock_guard lock(state.session->lock);
    status = state.session->value.status;
  }
  // A session that is already presenting gets no second window, only fresh placements.
  if (status == core::SessionStatus::Live || status == core::SessionStatus::Paused) {
    return refresh_session_placements(env);
  }
  if (status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  // 2-3.
  auto starting = StartingFlag::claim(state);
  // Of two Go Live calls at once, the second ends here with SessionActive instead of opening
  // another window.
  if (!starting) return std::unexpected(CommandError{ErrorCode::SessionActive, "Brelvano Presenter is already opening"});
  PresenterCountGuard presenting = PresenterCountGuard::arm(env.app);
  // 4-5.
  std::uint64_t generation = 0;
  bool had_presenter = false;
  {
    std::lock_guard lock(state.runtime.lock);
    // Read under one lock, so both values describe the same canvas.
    generation = state.runtime.value.generation;
    had_presenter = state.runtime.value.canvas && state.runtime.value.canvas->presenter;
  }
  const core::Settings settings = clone_settings(state);
  const auto [width, height] = output_size(settings);
  // An explicit `live` wins over the setting: only live = false together with startWithSharingOff
  // = true ends in Paused.
  const bool go_live = live || !settings.startWithSharingOff;
  // 6-7.
  if (!had_presenter) {
    auto attached = env.canvases->attach_presenter_to_draft(width, height, go_live ? 1 : 0);
    if (!attached) {
      kSessionLog.warn("attach the Presenter to the draft: {}; opening a new canvas", attached.error());
      // 8a.
      std::unique_ptr<Canvas> draft_canvas;
      bool still_draft = false;
      {
        std::lock_guard lock(state.runtime.lock);
        std::lock_guard session_lock(state.session->lock);
        auto& session = state.session->value;
        // Check, status change and taking the canvas out form one step under both locks. Whoever
        // finds the draft gone or replaced leaves everything as it is.
        if (session.status == core::SessionStatus::Draft && state.runtime.value.generation == generation) {
          go_live_status(session, go_live);
          draft_canvas = std::move(state.runtime.value.canvas);
          still_draft = true;
        }
      }
      if (!still_draft) return std::unexpected(draft_discarded());
      // 8b-c.
      if (draft_canvas) close_canvas(std::move(*draft_canvas));
      auto opened = env.canvases->open_canvas(width, height);
      if (!opened) {
        const auto set = go_live ? core::SessionStatus::Live : core::SessionStatus::Paused;
        std::lock_guard lock(state.session->lock);
        // The session returns to Draft only if it still has the status set above; a stop that has
        // made it Idle in the meantime is not undone.
        if (state.session->value.status == set) state.session->value.status = core::SessionStatus::Draft;
        return std::unexpected(CommandError::internal(opened.error().message()));
      }
      // 8d-f.
      std::optional<Canvas> mine(std::move(*opened));
      std::unique_ptr<Canvas> replaced;
      {
        std::lock_guard lock(state.runtime.lock);
        if (state.runtime.value.generation == generation) {
          // On a match the runtime takes the new canvas and `mine` becomes empty. If `mine` is
          // still filled afterwards, nobody else owns that canvas, so it is closed here. Both
          // closings happen outside the lock.
          replaced = std::exchange(state.runtime.value.canvas, std::make_unique<Canvas>(std::move(*mine)));
          mine.reset();
        }
      }
      if (mine) {
        close_canvas(std::move(*mine));
        return std::unexpected(draft_discarded());
      }
      if (replaced) close_canvas(std::move(*replaced));
      // 8g. The new canvas starts from fresh streams.
      std::vector<std::pair<std::uint32_t, capture::WindowId>> pairs;
      {
        std::lock_guard lock(state.session->lock);
        // The pairs are copied so that the captures restart without the session lock; sources
        // without a window have nothing to restart.
        for (const auto& source : state.session->value.sources) {
          if (source.window) pairs.emplace_back(source.id, *source.window);
        }
      }
      for (const auto& [source, window] : pairs) {
        stop_source_capture(state, source);
        (void)start_source_capture(env.state, env.capture_events, source, window);
      }
    }
  }
  // 9.
  {
    std::lock_guard lock(state.runtime.lock);
    std::lock_guard session_lock(state.session->lock);
    auto& session = state.session->value;
    // The last check for a stop, on every path that gets this far, including a draft that already
    // had its Presenter.
    if (state.runtime.value.generation != generation || session.status == core::SessionStatus::Idle) {
      return std::unexpected(draft_discarded());
    }
    // After the fallback the status is already Live or Paused and stays so; only a session still
    // in Draft is switched.
    if (session.status == core::SessionStatus::Draft) go_live_status(session, go_live);
  }
  // 10.
  if (had_presenter) {
    adopt_standby_presenter(env, width, height);
  } else if (env.notify_call_runtime) {
    env.notify_call_runtime();
  }
  kSessionLog.info("draft opened in {}", kPresenterName);
  // Runs after the locks are released, since refreshing the placements takes the session lock
  // itself.
  emit_session_state(env);
  return refresh_session_placements(env);
}

}  // namespace brelvano::app
