// The "remote" thread: five rounds a second while a session is live or paused, one a second
// otherwise, each condensing the settings, the call and the session into the remote's view.

#include <shared_mutex>

#include "brelvano/app/app_state.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/hotkeys/shared_window_front.hpp"
#include "runtime/remote/remote_round.hpp"
#include "runtime/remote/remote_runtime.hpp"

namespace brelvano::app::remote {
namespace {

constexpr auto kActiveRound = std::chrono::milliseconds(200);
constexpr auto kIdleRound = std::chrono::seconds(1);

// Copies everything a round needs, so the view is built with neither lock held. The settings lock
// is released before the session lock is taken; the two halves may therefore stem from slightly
// different moments, which a later round evens out.
RoundInputs read_inputs(AppState& state, bool in_call) {
  RoundInputs in;
  {
    const std::shared_lock lock(state.settings->lock);
    const auto& s = state.settings->value;
    in.show_setting = s.showFloatingRemote;
    in.accent = s.accentColor;
    in.draw_tools = s.showWindowTools;
    in.live_nudge = s.liveNudge;
  }
  in.in_call = in_call;
  {
    const std::lock_guard lock(state.session->lock);
    const auto& session = state.session->value;
    in.status = session.status;
    in.has_shared = session.hasShared;
    in.layout = session.layout;
    in.focus = session.focus;
    in.boost = session.boost;
    in.main_source = core::main_source(session);
    in.sources.reserve(session.sources.size());
    for (const auto& source : session.sources) {
      // Only whether a whole-window blur is set goes into the round, not its value.
      in.sources.push_back({source.id, source.appName, source.title, source.wholeBlur.has_value()});
    }
  }
  return in;
}


// Hands the apply step to the main thread. The job holds the shell weakly, so one that runs late,
// after the shell is gone, does nothing; a job that cannot be posted is logged and dropped.
void publish(const AppHandle& app) {
  std::weak_ptr<Shell> weak = app;
  const bool posted = platform::post_to_main([weak] {
    if (auto shell = weak.lock()) apply_floating_remote(shell);
  });
  if (!posted) kRemoteLog.debug("remote: main thread unavailable: {}", "the main loop is not running");
}

}  // namespace

PublishedView build_remote_round(AppState& state, bool in_call, bool front_tracking) {
  RoundInputs in = read_inputs(state, in_call);
  const bool active = in.status == core::SessionStatus::Live || in.status == core::SessionStatus::Paused;
  // The front-most shared window is looked up only for an active session while Studio is away;
  // otherwise front_source stays as read_inputs left it.
  if (active && front_tracking) in.front_source = collect_shared_window_front_state(state);
  return build_published_view(in);
}

// The loop has no exit, so this call never returns.
void remote_thread(const AppHandle& app) {
  auto parker = std::make_shared<core::Parker>();
  // Registered before the first round, so a wake-up that comes while that round is still being
  // built ends the wait after it.
  set_remote_thread_parker(parker);
  const auto state = app->state<AppState>();
  auto& shared = remote_shared();
  const auto started = Clock::now();
  NudgeTimer nudge;
  bool previous_active = false;
  for (;;) {
    const bool tracking = shared.front_tracking.load();
    const bool in_call = snapshot_call_state(app->try_state<CallRuntime>().get()).inCall;
    PublishedView view = build_remote_round(*state, in_call, tracking);
    const double now = std::chrono::duration<double>(Clock::now() - started).count();
    // The nudge is filled in before the comparison below, so its turning on or off counts as a
    // change of the view.
    view.view.nudge = nudge.update(view.nudge_candidate, now);

    bool changed = false;
    bool nudge_changed = false;
    {
      // Comparing and replacing under one lock means the change is measured against exactly the
      // view being replaced. Logging and posting wait until the lock is released.
      const std::scoped_lock lock(shared.lock);
      nudge_changed = shared.state.view.view.nudge != view.view.nudge;
      changed = !(shared.state.view == view);
      shared.state.view = view;
    }
    if (nudge_changed) kRemoteLog.info("floating remote: go-Live nudge {}", view.view.nudge ? "on" : "off");

    if (view.active) {
      // An active session posts an apply every round, changed or not.
      publish(app);
      parker->park_for(kActiveRound);
    } else {
      // When idle, only a change is posted, or the first round after an active one. A session that
      // ends gives one last apply, and then the thread stays quiet at one round a second until
      // something differs.
      if (changed || previous_active) publish(app);
      parker->park_for(kIdleRound);
    }
    previous_active = view.active;
  }
}

}  // namespace brelvano::app::remote
