// Ending a session: the stop every stopper shares, the ordered teardown, and the task the
// Presenter's close runs.
#include <fmt/format.h>
#include <malloc.h>

#include "brelvano/app/emitters.hpp"
#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/session/poll_worker.hpp"
#include "runtime/session/session_guards.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/session/session_ops.hpp"
#include "runtime/window_size/auto_fit.hpp"
#include "runtime/window_size/resize_steps.hpp"
#include "runtime/window_size/window_size_result.hpp"

namespace brelvano::app {
namespace {

inline constexpr LogTarget kTeardownLog{"brelvano_app_lib::runtime::session"};

std::mutex& restore_mutex() {
  static std::mutex m;
  return m;
}
RestoreWindowFrame& restore_slot() {
  static auto* restore = new RestoreWindowFrame;  // lives to the end of the process
  return *restore;
}

// One teardown step: whatever escapes it is logged, and the teardown goes on.
template <typename F>
void step(const char* what, F&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    kTeardownLog.error("session teardown: {}: {}", what, e.what());
  } catch (...) {
    kTeardownLog.error("session teardown: {}: unknown failure", what);
  }
}

// `presenter_kept` is true only between its set and clear in the teardown; this clears it
// on a way out that skipped the clear.
class KeptPresenterFlag {
 public:
  explicit KeptPresenterFlag(AppState& state) : state_(state) {}
  KeptPresenterFlag(const KeptPresenterFlag&) = delete;
  KeptPresenterFlag& operator=(const KeptPresenterFlag&) = delete;
  ~KeptPresenterFlag() {
    try {
      std::lock_guard lock(state_.runtime.lock);
      state_.runtime.value.presenter_kept = false;
    } catch (...) {
    }
  }

 private:
  AppState& state_;
};

void stop_session_blocking(const SessionEnv& env, bool may_keep_presenter) {
  AppState& state = *env.state;
  core::SessionStatus status;
  {
    std::lock_guard lock(state.session->lock);
    status = state.session->value.status;
  }
  bool keep = false;
  if (status == core::SessionStatus::Draft) {
    kSessionLog.info("draft discarded");
    keep = true;
  } else if ((status == core::SessionStatus::Live || status == core::SessionStatus::Paused) && may_keep_presenter &&
             clone_settings(state).openPresenterAtLaunch) {
    kSessionLog.info("share ended; {} stays open, blank", kPresenterName);
    keep = true;
  }
  teardown_session(state, keep);
  emit_session_state(env);
}

}  // namespace

void install_restore_window_frame(RestoreWindowFrame restore) {
  const std::lock_guard lock(restore_mutex());
  restore_slot() = std::move(restore);
}

RestoreWindowFrame installed_restore_window_frame() {
  const std::lock_guard lock(restore_mutex());
  return restore_slot();
}

void teardown_session(AppState& state, bool keep_presenter) noexcept {
  KeptPresenterFlag kept_flag(state);
  // 1-7. Resized windows get their frames back, under resize_lock.
  step("restore windows", [&] {
    const bool restore = clone_settings(state).restoreWindowSizes;
    std::lock_guard resize(state.window_size.resize_lock);
    state.window_size.window_size_epoch.fetch_add(1);
    {
      // A pending automatic fit is cancelled, and what it knew of the windows goes.
      std::lock_guard lock(state.window_size.auto_fit.lock);
      note_layout_for_auto_fit(state.window_size.auto_fit.value, std::nullopt, false, AutoFitClock::now());
    }
    std::vector<SavedFrame> frames;
    {
      std::lock_guard lock(state.window_size.saved_frames.lock);
      frames.swap(state.window_size.saved_frames.value);
    }
    const auto restore_frame = installed_restore_window_frame();
    if (!restore || !restore_frame) return;
    for (const auto& saved : frames) {
      auto restored = restore_frame(state, saved);
      if (restored) {
        kWindowSizeLog.info("restored window {} to {}", saved.window, rect_debug(to_rect(*restored)));
      } else {
        kWindowSizeLog.warn("restore window {}: {}", saved.window, restored.error().message());
      }
    }
  });
  // 8. Out of the runtime block: canvas, poll thread, streams.
  std::unique_ptr<Canvas> canvas;
  std::optional<PollWorker> poll;
  std::map<std::uint32_t, capture::StreamHandle> streams;
  bool keep = false;
  step("take the canvas and the poll thread", [&] {
    std::lock_guard lock(state.runtime.lock);
    auto& runtime = state.runtime.value;
    runtime.generation += 1;
    canvas = std::move(runtime.canvas);
    keep = canvas && keep_presenter && canvas->presenter;
    runtime.presenter_kept = keep;
    poll = std::exchange(runtime.poll_worker, std::nullopt);
    streams.swap(runtime.captures);
  });
  // 9-11.
  step("stop the poll thread", [&] {
    if (poll) stop_poll_worker(std::move(*poll));
  });
  step("stop the captures", [&] { streams.clear(); });
  step("drop the frame slots", [&] {
    FramesMap frames;
    RelatedFramesMap related;
    {
      std::lock_guard lock(state.frames->lock);
      frames.swap(state.frames->value);
    }
    {
      std::lock_guard lock(state.related_frames->lock);
      related.swap(state.related_frames->value);
    }
  });
  // 12. A kept Presenter drops the old session's textures; any other canvas closes.
  step("release or close the canvas", [&] {
    if (!canvas) return;
    if (keep) {
      release_source_textures(*canvas);
    } else {
      close_canvas(std::move(*canvas));
      canvas.reset();
    }
  });
  // 13-15. The new idle session; the kept canvas goes back unless another came meanwhile.
  std::unique_ptr<Canvas> set_aside;
  step("install the idle session", [&] {
    const auto [width, height] = output_size(clone_settings(state));
    std::lock_guard lock(state.runtime.lock);
    auto& runtime = state.runtime.value;
    runtime.generation += 1;
    {
      std::lock_guard session_lock(state.session->lock);
      state.session->value = core::new_session(width, height);
    }
    runtime.presenter_kept = false;
    if (canvas) {
      if (!runtime.canvas) {
        runtime.canvas = std::move(canvas);
      } else {
        set_aside = std::move(canvas);
      }
    }
    streams.swap(runtime.captures);
  });
  step("close the set-aside canvas", [&] {
    if (set_aside) close_canvas(std::move(*set_aside));
  });
  // 16-19.
  step("carry the tool into the session", [&] { sync_tool_state_into_session(state); });
  step("tell the window tools", [&] { notify_window_tools({WindowToolsMessage::Kind::Redraw}); });
  step("stop late captures", [&] { streams.clear(); });
  step("drop late frame slots", [&] {
    FramesMap frames;
    std::lock_guard lock(state.frames->lock);
    frames.swap(state.frames->value);
  });
  // By now the session's streams and poll thread have been joined and its canvas closed (or
  // its textures dropped), and with them went what they held. Its frames and textures went
  // back to the system as they were freed (see set_up_allocator), as would one freed late by
  // a stream that outlived its join's bound; the smaller blocks freed inside the heaps would
  // stay in the allocator's free lists and let the footprint drift from session to session.
  step("return freed memory", [] { malloc_trim(0); });
}

std::expected<void, CommandError> stop_session_core(const SessionEnv& env, bool may_keep_presenter) {
  try {
    stop_session_blocking(env, may_keep_presenter);
  } catch (const std::exception& e) {
    return std::unexpected(CommandError::internal(e.what()));
  }
  return {};
}

std::expected<void, CommandError> await_stop_session(const SessionEnv& env) { return stop_session_core(env, true); }

void presenter_close_task(const SessionEnv& env) {
  AppState& state = *env.state;
  core::SessionStatus status;
  std::optional<DetachedPresenter> detached;
  {
    std::lock_guard lock(state.runtime.lock);
    {
      std::lock_guard session_lock(state.session->lock);
      status = state.session->value.status;
    }
    if (status == core::SessionStatus::Draft && state.runtime.value.canvas) {
      detached = detach_presenter_window(*state.runtime.value.canvas);
    }
  }
  if (status == core::SessionStatus::Draft) {
    if (detached) {
      try {
        destroy_detached_presenter(std::move(*detached));
      } catch (const std::exception&) {
      }
      kSessionLog.info("{} closed; the draft goes on", kPresenterName);
    }
    if (env.notify_call_runtime) env.notify_call_runtime();
    return;
  }
  if (auto stopped = stop_session_core(env, /*may_keep_presenter=*/false); !stopped) {
    kSessionLog.warn("stop session from canvas close: {}", stopped.error().message);
  }
}

}  // namespace brelvano::app
