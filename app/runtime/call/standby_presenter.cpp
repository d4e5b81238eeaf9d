/*
 * Opens and closes the standby Presenter and reads the flags that describe it. An opening claims
 * presenter_opening under the session lock, then either attaches a Presenter to the running draft
 * or builds a canvas for the idle session and installs it only if nothing has changed meanwhile.
 * Closing takes the canvas, or just the draft's Presenter, out of the shared state under the locks
 * and tears it down after they are released. Where both locks are held, the runtime lock is taken
 * before the session lock; the reverse order could deadlock.
 */
#include "runtime/call/standby_presenter.hpp"

#include <chrono>
#include <shared_mutex>

#include "brelvano/platform/main_thread.hpp"
#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/canvas/presenter_window.hpp"
#include "runtime/session/session_lifecycle.hpp"

namespace brelvano::app {
namespace {

class StandbyCanvasOpener final : public CanvasOpener {
 public:
  explicit StandbyCanvasOpener(AppHandle app) : app_(std::move(app)) {}

  std::expected<Canvas, CanvasError> open_canvas(std::uint32_t width, std::uint32_t height) override {
    return block_on_open_canvas(app_, width, height);
  }
  std::expected<Canvas, CanvasError> open_draft_canvas(std::uint32_t width, std::uint32_t height) override {
    return app::open_draft_canvas(app_, width, height);
  }
  std::expected<void, CanvasError> attach_presenter_to_draft(std::uint32_t width, std::uint32_t height,
                                                             std::uint8_t) override {
    return block_on_attach_presenter(app_, width, height);
  }
  bool resize_presenter(std::uint32_t width, std::uint32_t height) override {
    auto app = app_;
    // The lambda holds its own copies, so it does not depend on this object. A missing result and
    // a resize that returned false both answer false.
    auto resized = platform::run_on_main([app, width, height] { return resize_presenter_window(app, width, height); },
                                         std::chrono::seconds(2));
    return resized && *resized;
  }

 private:
  AppHandle app_;
};

// `presenter_opening`, held from a won compare-exchange until the guard goes.
class OpeningFlag {
 public:
  // Build the guard only after winning the flag: its destructor clears the flag unconditionally,
  // also when the opening throws.
  explicit OpeningFlag(AppState& state) : state_(state) {}
  OpeningFlag(const OpeningFlag&) = delete;
  OpeningFlag& operator=(const OpeningFlag&) = delete;
  ~OpeningFlag() { state_.presenter_opening.store(false); }

 private:
  AppState& state_;
};

bool sharing(core::SessionStatus status) {
  return status == core::SessionStatus::Live || status == core::SessionStatus::Paused;
}

std::pair<std::uint32_t, std::uint32_t> output_size_of(const AppState& state) {
  std::shared_lock lock(state.settings->lock);
  return canvas_size_for_resolution(static_cast<std::uint32_t>(state.settings->value.outputResolution));
}

void store_standby_size(const StandbyEnv& env, std::pair<std::uint32_t, std::uint32_t> size) {
  // Without a call runtime there is nowhere to keep the size, and the opening still counts as
  // done.
  if (!env.runtime) return;
  const std::scoped_lock lock(env.runtime->lock);
  env.runtime->standby_size = size;
}

bool open_on_the_draft(const StandbyEnv& env) {
  const auto [width, height] = output_size_of(*env.state);
  auto attached = env.canvases->attach_presenter_to_draft(width, height, 2);
  if (!attached) {
    kCallLog.warn("standby {} for the draft: {}", kPresenterName, attached.error().message());
    return false;
  }
  store_standby_size(env, {width, height});
  kCallLog.info("standby {} open on the draft", kPresenterName);
  return true;
}

// The opening blocks, so it runs with no lock held and the state is checked again before the
// canvas is installed. A canvas already in the slot counts as success and is left as it is.
bool open_at_idle(const StandbyEnv& env) {
  AppState& state = *env.state;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state.runtime.lock);
    if (state.runtime.value.canvas) return true;
    generation = state.runtime.value.generation;
  }
  const auto [width, height] = output_size_of(state);
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    // An idle session of another size is replaced to match the coming canvas: one of 1280x720
    // gives way when the output is 1920x1080. A session that is already starting is left alone.
    if (session.status == core::SessionStatus::Idle && !state.session_starting.load() &&
        (session.canvasWidth != width || session.canvasHeight != height)) {
      session = core::new_session(width, height);
    }
  }
  auto opened = env.canvases->open_canvas(width, height);
  if (!opened) {
    kCallLog.warn("standby {}: {}", kPresenterName, opened.error().message());
    return false;
  }
  // Starts do not claim the opening flag: one that put its own canvas in meanwhile keeps it,
  // and this one goes.
  std::optional<Canvas> refused;
  {
    std::lock_guard lock(state.runtime.lock);
    bool idle = false;
    {
      std::lock_guard session_lock(state.session->lock);
      idle = state.session->value.status == core::SessionStatus::Idle && !state.session_starting.load();
    }
    // All three conditions must hold. If the generation was 7 before the opening and is 8 now, the
    // canvas is refused even with an empty slot and an idle session.
    if (!state.runtime.value.canvas && idle && state.runtime.value.generation == generation) {
      state.runtime.value.canvas = std::make_unique<Canvas>(std::move(*opened));
    } else {
      refused = std::move(*opened);
    }
  }
  if (refused) {
    kCallLog.info("standby {}: a session took over while it was opening", kPresenterName);
    // Closing joins the render thread, so it waits until both locks are released.
    close_canvas(std::move(*refused));
    return false;
  }
  store_standby_size(env, {width, height});
  kCallLog.info("standby {} open ({}x{}, behind other windows)", kPresenterName, width, height);
  return true;
}

}  // namespace

std::shared_ptr<CanvasOpener> standby_canvas_opener(AppHandle app) {
  return std::make_shared<StandbyCanvasOpener>(std::move(app));
}

PresenterFlags read_presenter_flags(AppState& state) {
  bool has_presenter = false;
  bool kept = false;
  core::SessionStatus status = core::SessionStatus::Idle;
  {
    std::lock_guard lock(state.runtime.lock);
    has_presenter = state.runtime.value.canvas && state.runtime.value.canvas->presenter.has_value();
    kept = state.runtime.value.presenter_kept;
    // Taken while the runtime lock is still held, so that the canvas and the status describe the
    // same moment.
    std::lock_guard session_lock(state.session->lock);
    status = state.session->value.status;
  }
  PresenterFlags flags;
  flags.busy = sharing(status) || state.presenter_opening.load() || state.session_starting.load();
  flags.presenter_open = (has_presenter || kept) && !flags.busy;
  return flags;
}

bool open_standby(const StandbyEnv& env) {
  AppState& state = *env.state;
  core::SessionStatus status = core::SessionStatus::Idle;
  {
    std::lock_guard lock(state.session->lock);
    status = state.session->value.status;
    if (sharing(status) || state.session_starting.load()) return false;
    bool expected = false;
    // Claimed under the same session lock as the checks above, so a start that takes this lock is
    // either seen here or comes after the claim. Losing the exchange means another opening holds
    // the flag; returning before the guard exists leaves that flag alone.
    if (!state.presenter_opening.compare_exchange_strong(expected, true)) return false;
  }
  const OpeningFlag opening(state);
  try {
    if (status == core::SessionStatus::Draft) return open_on_the_draft(env);
    return open_at_idle(env);
  } catch (const std::exception& e) {
    // An exception ends as false like other failed openings, and the guard clears the flag on the
    // way out.
    kCallLog.warn("standby {}: {}", kPresenterName, e.what());
    return false;
  }
}

void close_standby(const StandbyEnv& env) {
  AppState& state = *env.state;
  std::unique_ptr<Canvas> taken;
  std::optional<DetachedPresenter> detached;
  {
    std::lock_guard lock(state.runtime.lock);
    core::SessionStatus status = core::SessionStatus::Idle;
    bool starting = false;
    {
      // A start claims its flag under the session lock while the status is still idle, so
      // the two read together tell whether this canvas is about to be adopted.
      std::lock_guard session_lock(state.session->lock);
      status = state.session->value.status;
      starting = state.session_starting.load();
    }
    // When a start or another opening is under way nothing is taken out, and the function ends
    // without closing anything.
    const bool give_way = starting || state.presenter_opening.load();
    auto& canvas = state.runtime.value.canvas;
    if (!give_way && status == core::SessionStatus::Draft && canvas && canvas->presenter) {
      // The canvas stays in its slot and goes on rendering the draft. Detaching never blocks, so
      // it may run under the lock.
      detached = detach_presenter_window(*canvas);
    } else if (!give_way && status == core::SessionStatus::Idle) {
      // The move leaves the slot empty. If it was empty already, taken stays null and nothing is
      // closed below.
      taken = std::move(canvas);
    }
  }
  if (taken) {
    close_canvas(std::move(*taken));
    kCallLog.info("standby {} closed", kPresenterName);
  }
  if (detached) {
    // This waits for the render thread's reply, so it must come after the locks are released.
    destroy_detached_presenter(std::move(*detached));
    kCallLog.info("standby {} closed; the draft goes on", kPresenterName);
  }
}

}  // namespace brelvano::app
