// The session-start step: a fresh session at the output size, one source per window, a
// canvas (adopted, presenting or a draft), captures, the poll thread, then the publish.
#include <algorithm>

#include "brelvano/app/setup.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/capture.hpp"
#include "runtime/session/poll_worker.hpp"
#include "runtime/session/session_guards.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/session/session_ops.hpp"

namespace brelvano::app {
namespace {

inline constexpr LogTarget kPollStartLog{"brelvano_app_lib::runtime::poll"};

constexpr const char* kEndedWhileOpening = "Brelvano Presenter was ended while it was opening";

CommandError session_active() { return {ErrorCode::SessionActive, "Brelvano Presenter is already open"}; }

// Puts an empty session of the given size in place under one hold of the session lock, dropping
// the sources and status a failed start had written.
void reset_session(AppState& state, std::uint32_t width, std::uint32_t height) {
  std::lock_guard lock(state.session->lock);
  state.session->value = core::new_session(width, height);
}

// A teardown ran while the start was under way: what the start still holds goes, the
// session is torn down again (closing whatever the first teardown kept) and published.
CommandError teardown_cancelled_start(const SessionEnv& env, std::optional<Canvas> canvas,
                                      std::optional<PollWorker> poll) {
  // The worker and canvas passed in are still owned by the start alone, so teardown_session, which
  // takes what the runtime block holds, would miss them; they are ended here first. An exception
  // is logged, and the caller still gets NoSession.
  kSessionLog.info("session stopped while it was starting");
  try {
    if (poll) stop_poll_worker(std::move(*poll));
    if (canvas) close_canvas(std::move(*canvas));
    teardown_session(*env.state, /*keep_presenter=*/false);
    emit_session_state(env);
  } catch (const std::exception& e) {
    kSessionLog.warn("tear down a cancelled start: {}", e.what());
  }
  return {ErrorCode::NoSession, kEndedWhileOpening};
}

}  // namespace

// Names come from the last window listing kept in the runtime block, so a window missing there
// gets "Unknown" and an empty title instead of failing the start. It takes the runtime lock
// itself, so don't call it with that lock held.
std::pair<std::string, std::string> lookup_window_names(AppState& state, capture::WindowId window) {
  std::lock_guard lock(state.runtime.lock);
  const auto& windows = state.runtime.value.last_windows;
  if (auto found = windows.find(window); found != windows.end()) {
    return {found->second.app_name, found->second.title};
  }
  return {"Unknown", ""};
}

// The recorded standby size is taken out under the call runtime's lock, so it is used once, and
// the resize runs after that lock is released. With no recorded size, or an equal one, the window
// is left as it is: 1920x1080 recorded against an output of 1280x720 resizes, 1280x720 does not. A
// failed resize is only logged.
void adopt_standby_presenter(const SessionEnv& env, std::uint32_t width, std::uint32_t height) {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> recorded;
  if (env.app) {
    if (auto runtime = env.app->try_state<CallRuntime>()) {
      const std::scoped_lock lock(runtime->lock);
      recorded = std::exchange(runtime->standby_size, std::nullopt);
    }
  }
  if (recorded && *recorded != std::pair{width, height}) {
    if (!env.canvases->resize_presenter(width, height)) {
      kCallLog.warn("resize the adopted Presenter: {}", "there is no Presenter window");
    }
  }
  kCallLog.info("session adopts the standby {} (same window)", kPresenterName);
  if (env.notify_call_runtime) env.notify_call_runtime();
}

// Opening a canvas and starting threads happen without the runtime lock, so a teardown can run in
// between. The start therefore notes the runtime generation early and compares it, in the same
// lock hold, before it takes the old canvas and before it stores the new canvas or the poll
// worker. A mismatch means a teardown ran, and the start undoes what it still owns.
std::expected<SessionState, CommandError> start_session_core(const SessionEnv& env,
                                                             std::span<const capture::WindowId> windows,
                                                             std::span<const capture::WindowId> hidden, bool present,
                                                             std::optional<core::LayoutKind> layout,
                                                             std::vector<SourceSetup> setups) {
  AppState& state = *env.state;
  // 1. Windows started hidden get the tool state's blur style as their whole-window blur.
  if (setups.size() < windows.size()) setups.resize(windows.size());
  const ToolState tool = current_tool_state();
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const bool is_hidden = std::find(hidden.begin(), hidden.end(), windows[i]) != hidden.end();
    // A whole-window blur the caller already set wins over the tool's style.
    if (is_hidden && !setups[i].whole_blur) setups[i].whole_blur = tool.blurStyle;
  }
  // 2.
  if (!present && windows.empty()) return std::unexpected(CommandError::invalid_argument("pick a window to start a draft"));
  // 3. One session, one start at a time.
  std::optional<StartingFlag> starting = [&]() -> std::optional<StartingFlag> {
    // The Idle check and the claim share one hold, so two starts can't both see Idle and go on. An
    // empty result becomes SessionActive.
    std::lock_guard lock(state.session->lock);
    if (state.session->value.status != core::SessionStatus::Idle) return std::nullopt;
    return StartingFlag::claim(state);
  }();
  if (!starting) return std::unexpected(session_active());
  // 4. A presenting start counts as presenting from here on.
  PresenterCountGuard presenting = present ? PresenterCountGuard::arm(env.app) : PresenterCountGuard{};
  // 5-7.
  std::uint64_t generation = 0;
  {
    // teardown_session raises this number each time it takes or replaces the runtime's contents.
    // If 7 is read here and a full teardown follows, the later checks find 9 and cancel the start.
    std::lock_guard lock(state.runtime.lock);
    generation = state.runtime.value.generation;
  }
  const core::Settings settings = clone_settings(state);
  const auto [width, height] = output_size(settings);
  struct Named {
    capture::WindowId window;
    std::string app_name;
    std::string title;
  };
  std::vector<Named> named;
  named.reserve(windows.size());
  // Names are gathered before the session lock is taken, because the lookup needs the runtime
  // lock, and the teardown takes the runtime lock before the session lock. Looking them up inside
  // the next block would reverse that order.
  for (const auto window : windows) {
    auto [app_name, title] = lookup_window_names(state, window);
    named.push_back({window, std::move(app_name), std::move(title)});
  }
  // 8. The fresh session with its sources, as one hold.
  std::vector<std::pair<std::uint32_t, capture::WindowId>> pairs;
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    session = core::new_session(width, height);
    {
      auto& tools = window_tools_shared();
      const std::lock_guard tools_lock(tools.lock);
      session.inkTool.color = tools.tool.color;
      session.inkTool.fading = tools.tool.fading;
      // Move and Blur have no ink tool; the new session then keeps its own default tool, while
      // colour and fading are still carried over.
      if (auto ink = ink_tool_of(tools.tool.tool)) session.inkTool.tool = *ink;
    }
    session.maxSources = core::kMaxSources;
    for (std::size_t i = 0; i < named.size(); ++i) {
      // Indexing setups by i holds because it was padded to at least the number of windows, and
      // named has one entry per window.
      auto added = core::add_session_source(session, named[i].window, named[i].app_name, named[i].title,
                                            setups[i].regions, setups[i].whole_blur);
      if (!added) {
        // A refused source drops the ones added before it too: if the third fails, the first two
        // go with it and no half-filled session stays behind.
        session = core::new_session(width, height);
        return std::unexpected(command_error_from(added.error()));
      }
      pairs.emplace_back(*added, named[i].window);
    }
  }
  // 9-10.
  apply_layout(state, layout.value_or(core::LayoutKind::AutoGrid));
  {
    std::lock_guard lock(state.session->lock);
    auto& session = state.session->value;
    // hasShared is set only for a start that goes Live at once; a draft, or a start with sharing
    // off, hasn't shown anything yet.
    if (!present) {
      session.status = core::SessionStatus::Draft;
    } else if (settings.startWithSharingOff) {
      session.status = core::SessionStatus::Paused;
    } else {
      session.status = core::SessionStatus::Live;
      session.hasShared = true;
    }
  }
  // 11. An open Presenter (a standby, or one kept blank) is taken over.
  std::unique_ptr<Canvas> taken;
  {
    std::lock_guard lock(state.runtime.lock);
    if (state.runtime.value.generation != generation) {
      return std::unexpected(teardown_cancelled_start(env, std::nullopt, std::nullopt));
    }
    // Moving the canvas out leaves the runtime block empty until step 13, so from here a teardown
    // can't find it and the start must store or close it.
    taken = std::move(state.runtime.value.canvas);
  }
  // 12.
  std::optional<Canvas> canvas;
  if (taken) {
    // A draft takes over the canvas without resizing it or notifying the call runtime.
    if (present) adopt_standby_presenter(env, width, height);
    canvas = std::move(*taken);
    taken.reset();
  } else {
    auto opened = present ? env.canvases->open_canvas(width, height) : env.canvases->open_draft_canvas(width, height);
    if (!opened) {
      // The session already has its sources and a non-idle status; without this reset the next
      // start would be refused as already open.
      reset_session(state, width, height);
      return std::unexpected(CommandError::internal(opened.error().message()));
    }
    canvas = std::move(*opened);
  }
  // 13.
  std::unique_ptr<Canvas> replaced;
  {
    std::lock_guard lock(state.runtime.lock);
    if (state.runtime.value.generation == generation) {
      // On a match the local canvas is emptied after the store, so a canvas still held below means
      // the start was cancelled. Whatever another path stored meanwhile lands in replaced and is
      // closed after the lock is released.
      replaced = std::exchange(state.runtime.value.canvas, std::make_unique<Canvas>(std::move(*canvas)));
      canvas.reset();
    }
  }
  if (canvas) return std::unexpected(teardown_cancelled_start(env, std::move(canvas), std::nullopt));
  if (replaced) close_canvas(std::move(*replaced));
  // 14-15.
  {
    std::lock_guard lock(state.started_at->lock);
    state.started_at->value = std::chrono::steady_clock::now();
  }
  // The result is discarded, so a window whose capture can't start doesn't fail the whole session.
  for (const auto& [source, window] : pairs) {
    (void)start_source_capture(env.state, env.capture_events, source, window);
  }
  // 16-18.
  std::optional<PollWorker> old_poll;
  auto poll = start_poll_worker(env.app, env.state);
  if (!poll) {
    // Without a poll thread the session still starts; the previous worker is taken out all the
    // same, so that it gets stopped below.
    kPollStartLog.error("could not start the poll thread: {}", poll.error());
    std::lock_guard lock(state.runtime.lock);
    old_poll = std::exchange(state.runtime.value.poll_worker, std::nullopt);
  } else {
    std::optional<PollWorker> mine(std::move(*poll));
    {
      // The same hand-over as for the canvas: a worker left in mine after the block means a
      // teardown came first. The canvas is no longer local by then, so only the worker is passed
      // on.
      std::lock_guard lock(state.runtime.lock);
      if (state.runtime.value.generation == generation) {
        old_poll = std::exchange(state.runtime.value.poll_worker, std::move(mine));
        mine.reset();
      }
    }
    if (mine) return std::unexpected(teardown_cancelled_start(env, std::nullopt, std::move(mine)));
  }
  if (old_poll) stop_poll_worker(std::move(*old_poll));
  // 19-21.
  if (!present) kSessionLog.info("draft started with {} sources", pairs.size());
  emit_session_state(env);
  return refresh_session_placements(env);
}

}  // namespace brelvano::app
