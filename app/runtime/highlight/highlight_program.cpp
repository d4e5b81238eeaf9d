// The follower as the program runs it: its thread, its wake-up, its reach into the window
// server and the main loop, and the set-up of the tab menu's handler and the observer.

#include <chrono>
#include <mutex>

#include "brelvano/app/emitters.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/parker.hpp"
#include "brelvano/platform/display.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "runtime/highlight/highlight_actions.hpp"
#include "runtime/highlight/highlight_follow.hpp"
#include "runtime/highlight/log.hpp"

namespace brelvano::app {
namespace {

constexpr std::uint32_t kTabIconSize = 28;  // 14 points at twice the pixels, for a sharp picture

// The lock guards only the pointer, which stays empty until the follower thread has started.
// Whoever wants to wake the thread copies the pointer out and uses that copy, so the lock is held
// just for the copy.
struct ParkerSlot {
  std::mutex lock;
  std::shared_ptr<core::Parker> parker;
};
ParkerSlot& parker_slot() {
  static auto* slot = new ParkerSlot;  // woken from any thread until the process ends
  return *slot;
}

// Set once: the first follower thread keeps it.
std::shared_ptr<core::Parker> record_parker() {
  auto& slot = parker_slot();
  const std::scoped_lock lock(slot.lock);
  if (!slot.parker) slot.parker = std::make_shared<core::Parker>();
  return slot.parker;
}

// Runs once, before the first tick, and copies the ids out of the state. The set is therefore
// fixed from the follower's start unless a tick itself changes it.
HighlightFollowState initial_state(const AppState& state) {
  HighlightFollowState follow;
  if (state.test_windows) {
    for (const auto& window : *state.test_windows) follow.test_pattern_ids.insert(window.id);
  }
  return follow;
}

}  // namespace

void wake_highlight_follow() {
  std::shared_ptr<core::Parker> parker;
  {
    auto& slot = parker_slot();
    const std::scoped_lock lock(slot.lock);
    parker = slot.parker;
  }
  // Unparked outside the slot's lock; the local shared_ptr keeps the parker alive meanwhile. It is
  // null when no follower thread has recorded one yet, and the wake-up is then dropped rather than
  // kept for later.
  if (parker) parker->unpark();
}

void sync_highlights_on_main(const std::vector<platform::HighlightTarget>& targets) { platform::sync_highlights(targets); }

void move_highlights_on_main(const std::vector<platform::HighlightMove>& moves) { platform::move_highlights(moves); }

// Clearing is a sync to an empty list of targets, so it goes down the same platform path as an
// ordinary update.
void clear_highlights_on_main() { platform::sync_highlights({}); }

FollowEnv program_follow_env(const AppHandle& app, const std::shared_ptr<AppState>& state) {
  (void)app;
  FollowEnv env;
  env.state = state;
  env.now = [] { return FollowClock::now(); };
  env.snapshot = [] { return current_window_snapshot(); };
  env.publish_snapshot = [](SharedOnscreenList list) { publish_window_snapshot(std::move(list)); };
  // The lambda holds its own copy of `window_server`, taken when the env is built, and does not go
  // back to the state on each call.
  env.list_windows = [server = state->window_server] { return server->list_onscreen_windows(); };
  env.describe = [server = state->window_server](std::span<const capture::WindowId> ids) {
    return server->describe_windows(ids);
  };
  env.list_displays = [] {
    std::vector<core::Rect> bounds;
    for (const auto& display : platform::list_displays()) bounds.push_back(display.bounds);
    return bounds;
  };
  env.overlay_numbers = [] { return platform::snapshot_highlight_targets(); };
  // Null stands both for a missing capture backend and for a process without an icon, so a caller
  // cannot tell the two apart.
  env.icon = [backend = state->capture](std::int32_t pid) -> std::shared_ptr<const capture::Thumbnail> {
    if (!backend) return nullptr;
    auto icon = backend->app_icon(pid, kTabIconSize);
    return icon ? std::make_shared<const capture::Thumbnail>(std::move(*icon)) : nullptr;
  };
  env.post_sync = [](std::vector<platform::HighlightTarget> rows) {
    // The rows are moved into the posted closure because the main thread may run it after the tick
    // that built them has gone on. The result tells whether the post was accepted, not whether the
    // sync has run.
    return platform::post_to_main([rows = std::move(rows)] { sync_highlights_on_main(rows); });
  };
  env.post_move = [](std::vector<platform::HighlightMove> moves) {
    return platform::post_to_main([moves = std::move(moves)] { move_highlights_on_main(moves); });
  };
  env.post_clear = [] { return platform::post_to_main([] { clear_highlights_on_main(); }); };
  env.push_tool_state = [] {
    // The hook is looked up at each call, so one that is set after the env was built still takes
    // effect; while it is unset the push does nothing.
    if (auto push = tool_state_hooks().push_tool_state_to_main_thread) push();
  };
  env.notify_armed = [](std::optional<std::uint64_t> armed) {
    notify_window_tools(WindowToolsMessage(WindowToolsMessage::Kind::Armed, armed));
  };
  env.wake = [] { wake_highlight_follow(); };
  return env;
}

void highlight_follow_thread(const AppHandle& app) {
  // Recorded before anything that can return early, so that wake-ups find a parker as soon as
  // possible.
  const auto parker = record_parker();
  const auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) {
    kHighlightLog.warn("highlight follow: no application state; the overlays stay off");
    return;
  }
  const FollowEnv env = program_follow_env(app, state);
  // Lives outside the loop because each tick compares with what the one before it left here. A
  // tick that throws leaves behind whatever it had already changed.
  HighlightFollowState follow = initial_state(*state);
  auto window_start = FollowClock::now();
  std::uint64_t ticks = 0;
  std::chrono::nanoseconds busy{0};
  for (;;) {
    const auto began = FollowClock::now();
    // Stays in force when the tick throws, so a tick that keeps failing is tried again after 250
    // ms instead of spinning.
    std::chrono::milliseconds sleep = kFollowIdle;
    // An exception leaving a thread's body would end the process, so both handlers log it and let
    // the loop go on.
    try {
      sleep = highlight_follow_tick(follow, env);
    } catch (const std::exception& error) {
      kHighlightLog.warn("highlight follow: tick failed: {}", error.what());
    } catch (...) {
      kHighlightLog.warn("highlight follow: tick failed: {}", "internal error");
    }
    const auto ended = FollowClock::now();
    busy += ended - began;
    ++ticks;
    const auto elapsed = std::chrono::duration<double>(ended - window_start).count();
    // The cast drops the fraction, so the report comes once five full seconds have passed: 4.9
    // gives 4 and waits, 5.0 gives 5 and reports. Busy time is scaled to one second: 0.05 s of
    // work over 5 s reads as 10 ms.
    if (static_cast<long long>(elapsed) > 4) {
      if (kHighlightLog.enabled(spdlog::level::trace)) {
        kHighlightLog.get()->trace("highlight follow: {} ticks, {:.2} ms busy/s", ticks,
                                   std::chrono::duration<double>(busy).count() * 1000.0 / elapsed);
      }
      // Reset even when tracing is off, so a trace level switched on later reports recent ticks
      // and not the whole run.
      window_start = ended;
      ticks = 0;
      busy = std::chrono::nanoseconds{0};
    }
    // `wake_highlight_follow` unparks this same parker, which is how a wait can end before `sleep`
    // is over.
    parker->park_for(sleep);
  }
}

void install_highlight_handlers(const AppHandle& app) {
  set_wake_highlight_follow_hook([] { wake_highlight_follow(); });
  // The callbacks stay installed in the platform layer; holding the shell weakly keeps them from
  // prolonging its life. Each one locks it again when it runs.
  std::weak_ptr<Shell> weak = app;
  HighlightMenuEnv menu;
  menu.emit_debug_action = [weak](std::string payload) {
    if (auto shell = weak.lock()) (void)shell->events().emit("debug_highlight_action", std::move(payload));
  };
  menu.run_on_pool = [weak](std::uint32_t source, platform::HighlightAction action) {
    auto shell = weak.lock();
    auto env = session_env(shell);
    // Without a session env, the chosen action is dropped with no log line.
    if (!env) return;
    HighlightActionSteps steps;
    steps.show_studio = [weak] {
      auto locked = weak.lock();
      if (locked && setup_slots().show_studio) setup_slots().show_studio(locked);
    };
    steps.wake_follower = [] { wake_highlight_follow(); };
    // The job owns its env and steps, since it can start after this callback has returned.
    // `show_studio` reads its slot only when the action calls it.
    const bool queued = task_runtime().blocking_pool().submit(
        [env = std::move(*env), steps = std::move(steps), source, action] { run_highlight_action(env, steps, source, action); });
    if (!queued) kHighlightLog.warn("highlight menu {}: {}", platform::highlight_action_name(action), "no thread could take the job");
  };
  platform::set_highlight_menu_handler(
      [menu = std::move(menu)](std::uint64_t key, platform::HighlightAction action) { highlight_menu_handler(menu, key, action); });
  // Only the observer needs the state, for its window server; the wake hook and the menu handler
  // are installed without it.
  if (auto state = app ? app->try_state<AppState>() : nullptr) {
    platform::install_highlight_observer([server = state->window_server] { return server->frontmost_pid(); });
  }
}

}  // namespace brelvano::app
