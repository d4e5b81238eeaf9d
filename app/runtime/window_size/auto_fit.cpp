/*
 * Fits the session's windows automatically once their layout has settled. auto_fit_thread supplies
 * the real callbacks and run_auto_fit loops on them: each wake or elapsed limit samples the
 * setting and the layout, note_layout_for_auto_fit sets or clears the deadline, and a deadline
 * that has passed starts a fit. auto_fit_outcome then reduces the report to something comparable,
 * so the same trouble is not announced after every run. The state between rounds sits in the
 * window_size block under its own lock, which is not held while fitting.
 */
#include "runtime/window_size/auto_fit.hpp"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

#include "runtime/session/session_env.hpp"
#include "runtime/window_size/fit_all.hpp"
#include "runtime/window_size/layout_signature.hpp"
#include "runtime/window_size/resize_steps.hpp"

namespace brelvano::app {

void note_layout_for_auto_fit(AutoFitState& state, const std::optional<LayoutSignature>& layout, bool enabled,
                              AutoFitClock::time_point now) {
  // No layout means no session. Forgetting the previous one makes the next session's first layout
  // count as new; the generation is left as it is.
  if (!layout) {
    state.layout.reset();
    state.last_outcome.reset();
    state.deadline.reset();
    state.windows.clear();
    state.enabled = false;
    return;
  }
  const std::optional<LayoutSignature> previous = std::exchange(state.layout, layout);
  const bool was_enabled = std::exchange(state.enabled, enabled);
  // The layout was stored above even though fitting is off; only the pending run is cancelled.
  if (!enabled) {
    state.deadline.reset();
    return;
  }
  // A first layout, or one whose `layout` part differs, starts a new generation. Other differences
  // only set the deadline again, unless fitting has just been switched on.
  if (!previous || previous->layout != layout->layout) {
    ++state.generation;
    state.deadline = now + kAutoFitDebounce;
  } else if (*previous != *layout) {
    if (!was_enabled) ++state.generation;
    // Counted from now, so each further change pushes the run back and it starts only after a
    // pause of kAutoFitDebounce.
    state.deadline = now + kAutoFitDebounce;
  } else if (!was_enabled) {
    // Switching fitting on schedules a run even though the layout has not changed.
    ++state.generation;
    state.deadline = now + kAutoFitDebounce;
  }
}

AutoFitOutcome auto_fit_outcome(const FitReport& report) {
  AutoFitOutcome out;
  for (const auto& skip : report.skipped) {
    if (skip.reason == FitSkipReason::TestPattern || skip.reason == FitSkipReason::NoCell ||
        skip.reason == FitSkipReason::UserResized) {
      continue;
    }
    out.emplace_back(skip.source, static_cast<std::uint8_t>(skip.reason));
  }
  // A partly fitted window counts as Refused, so it is reported like one that would not resize.
  for (const auto source : report.partial) out.emplace_back(source, static_cast<std::uint8_t>(FitSkipReason::Refused));
  // Sorted and without duplicates, so two reports that list the same sources in another order
  // compare equal.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

void run_auto_fit(AppState& state, const AutoFitIo& io) {
  std::optional<AutoFitClock::time_point> limit;
  // The limit starts empty, so the first round waits for a wake; later it is the pending deadline,
  // if there is one.
  while (io.wait(limit)) {
    // The callbacks are called before the auto-fit lock is taken, because the real ones take the
    // settings and session locks themselves.
    const bool enabled = io.enabled();
    const auto layout = io.layout();
    const auto now = io.now();
    bool run = false;
    {
      std::lock_guard lock(state.window_size.auto_fit.lock);
      auto& fit = state.window_size.auto_fit.value;
      note_layout_for_auto_fit(fit, layout, enabled, now);
      if (fit.deadline && now >= *fit.deadline) {
        // Cleared before the fit runs, so a failed fit is not repeated until a new change sets
        // another deadline.
        fit.deadline.reset();
        run = true;
      }
      limit = fit.deadline;
    }
    if (!run) continue;
    auto report = io.fit_all();
    if (!report) {
      kWindowSizeLog.info("auto-fit: {}", report.error().message);
      continue;
    }
    // The whole report, skip reasons included: the info line and the toast leave out the windows
    // an automatic run passes over on purpose (sized by the user, test patterns, no cell).
    if (kWindowSizeLog.enabled(spdlog::level::debug)) kWindowSizeLog.debug("auto-fit report: {}", fit_report_json(*report));
    auto outcome = auto_fit_outcome(*report);
    bool send = false;
    {
      std::lock_guard lock(state.window_size.auto_fit.lock);
      auto& fit = state.window_size.auto_fit.value;
      if (outcome.empty()) {
        // A run without trouble forgets the last outcome, so the same trouble is announced again
        // if it returns.
        fit.last_outcome.reset();
      } else if (fit.last_outcome != outcome) {
        fit.last_outcome = std::move(outcome);
        send = true;
      }
    }
    // Sent after the lock is released. An outcome without a message is still remembered, but not
    // sent.
    if (send && !report->message.empty()) io.send_windows_resized(*report);
  }
}

void auto_fit_thread(const AppHandle& app, core::Receiver<Wake> wake) {
  auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return;
  // The callbacks hold the shell weakly and lock it for each call. Once it is gone, fit_all
  // returns an error and send_windows_resized does nothing.
  std::weak_ptr<Shell> weak_app = app;
  AutoFitIo io;
  io.wait = [&wake](std::optional<AutoFitClock::time_point> limit) {
    if (limit) {
      core::RecvStatus status = core::RecvStatus::value;
      (void)wake.recv_until(*limit, &status);
      // Only a disconnected channel ends the loop; reaching the limit returns true so that the due
      // run can start.
      if (status == core::RecvStatus::disconnected) return false;
    } else if (!wake.recv()) {
      return false;
    }
    // Drains the queued wakes, so a burst of them costs one look at the layout.
    while (wake.try_recv()) {
    }
    return true;
  };
  io.now = [] { return AutoFitClock::now(); };
  io.enabled = [&state] {
    std::shared_lock lock(state->settings->lock);
    return state->settings->value.autoFitWindows;
  };
  io.layout = [&state, weak_app]() -> std::optional<LayoutSignature> {
    const auto app = weak_app.lock();
    // Without a session environment the placements are refreshed from the state alone, so the
    // signature below still uses refreshed rectangles.
    const auto env = app ? session_env(app) : std::nullopt;
    if (env) {
      (void)refresh_session_placements(*env);
    } else {
      (void)refresh_session_placements(*state);
    }
    // The stored rectangles: the published ones are converted for Studio.
    std::lock_guard lock(state->session->lock);
    if (state->session->value.status == core::SessionStatus::Idle) return std::nullopt;
    return layout_signature(state->session->value);
  };
  io.fit_all = [weak_app]() -> std::expected<FitReport, CommandError> {
    const auto app = weak_app.lock();
    const auto env = app ? session_env(app) : std::nullopt;
    if (!env) return std::unexpected(CommandError::internal("the application is shutting down"));
    return fit_all_windows_core(*env, true);
  };
  io.send_windows_resized = [weak_app](const FitReport& report) {
    if (const auto app = weak_app.lock()) (void)app->events().emit("windows_resized", fit_report_json(report));
  };
  run_auto_fit(*state, io);
}

}  // namespace brelvano::app
