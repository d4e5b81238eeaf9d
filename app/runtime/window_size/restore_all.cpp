/*
 * Puts resized windows back to their recorded frames, either for the session's candidates or for
 * one source that has left it. The session-wide run refuses an idle session, pairs fresh
 * candidates with copies of their records, checks the permission once, then restores window by
 * window and sorts the outcomes into a tally for the report. resize_lock is held for one window at
 * a time and released before the records are updated. The single-source job has no return value
 * and reports through the log and, on failure, a toast.
 */
#include "runtime/window_size/restore_all.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "brelvano/app/emitters.hpp"
#include "runtime/session/session_lifecycle.hpp"
#include "runtime/window_size/resize_steps.hpp"
#include "runtime/window_size/window_size_result.hpp"
#include "runtime/window_size/window_size_state.hpp"

namespace brelvano::app {
namespace {

// Locks saved_frames itself, so it must be called without that lock held.
void drop_first_record(AppState& state, std::uint32_t source) {
  std::lock_guard lock(state.window_size.saved_frames.lock);
  (void)take_saved_frame(state.window_size.saved_frames.value, source);
}

}  // namespace

std::expected<FitReport, CommandError> restore_all_windows_blocking(const SessionEnv& env, const WindowSizeIo& io) {
  AppState& state = *env.state;
  {
    // The scope releases the session lock before the placement refresh and the window calls below.
    std::lock_guard lock(state.session->lock);
    if (state.session->value.status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  }
  const auto candidates = fit_candidates(refresh_session_placements(env));
  // Holds copies, so the loop further down can erase records without leaving a pair that points at
  // one.
  std::vector<std::pair<FitCandidate, SavedFrame>> pairs;
  {
    std::lock_guard lock(state.window_size.saved_frames.lock);
    const auto& frames = state.window_size.saved_frames.value;
    for (const auto& c : candidates) {
      const auto found =
          std::find_if(frames.begin(), frames.end(), [&](const SavedFrame& f) { return f.source == c.source; });
      if (found != frames.end()) pairs.emplace_back(c, *found);
    }
  }
  // With nothing to restore, the user isn't prompted and the call ends in an empty report.
  if (!pairs.empty()) {
    if (auto allowed = check_accessibility(env, "your windows"); !allowed) {
      return std::unexpected(std::move(allowed.error()));
    }
  }
  FitTally tally;
  for (const auto& [candidate, saved] : pairs) {
    const auto source = candidate.source;
    const auto& label = candidate.label;
    // A record for window 7 is useless once the source shows window 9 or none: it is dropped and
    // no window moves.
    if (!candidate.window || *candidate.window != saved.window) {
      drop_first_record(state, source);
      tally.skipped.push_back(fit_skip(source, label, FitSkipReason::Gone));
      continue;
    }
    std::expected<capture::WindowFrame, platform::WindowResizeError> restored;
    {
      std::lock_guard resize(state.window_size.resize_lock);
      restored = restore_window_frame(state, saved, io.sleep);
    }
    if (restored) {
      drop_first_record(state, source);
      set_fit_memory(state, source, FitMemory{auto_fit_generation(state), std::nullopt});
      // A window asked back to 1000 wide that stops at 1004 is listed under both partial and done.
      // A changed position alone doesn't count.
      if (std::fabs(saved.frame.w - restored->w) > 1.0f || std::fabs(saved.frame.h - restored->h) > 1.0f) {
        tally.partial.push_back({source, label});
      }
      tally.done.push_back({source, label});
      continue;
    }
    if (restored.error().kind() == platform::WindowResizeError::Kind::Gone) {
      drop_first_record(state, source);
      tally.skipped.push_back(fit_skip(source, label, FitSkipReason::Gone));
      continue;
    }
    // From here on the record stays.
    kWindowSizeLog.info("restore all: {}: {}", label, restored.error().message());
    auto skip = fit_skip(source, label, skip_reason_for(restored.error()));
    if (skip.reason == FitSkipReason::Refused) skip.detail = restored.error().message();
    tally.skipped.push_back(std::move(skip));
  }
  // Sent once after the loop instead of once per window, and not at all when no pair was handled.
  if (!tally.done.empty() || !tally.skipped.empty()) emit_window_size_state(env);
  return summarize_fit_report(WindowSizeAction::Restore, false, std::move(tally));
}

void restore_removed_source_job(const SessionEnv& env, const std::string& app_name, std::uint32_t source,
                                const SavedFrame& saved) {
  const auto restore = installed_restore_window_frame();
  if (!restore) return;
  std::expected<capture::WindowFrame, platform::WindowResizeError> restored;
  {
    // restore_window_frame relies on its caller for this lock; the inner scope frees it before
    // logging and the toast.
    std::lock_guard resize(env.state->window_size.resize_lock);
    restored = restore(*env.state, saved);
  }
  if (restored) {
    kWindowSizeLog.info("restored {} (source {}) to {}", app_name, source, rect_debug(to_rect(*restored)));
    return;
  }
  kWindowSizeLog.warn("restore {}: {}", app_name, restored.error().message());
  if (env.events != nullptr) {
    (void)emit_toast(*env.events, {ToastLevel::Warn, fmt::format("Couldn't restore {}'s window size: {}.", app_name,
                                                                 restored.error().message())});
  }
}

}  // namespace brelvano::app
