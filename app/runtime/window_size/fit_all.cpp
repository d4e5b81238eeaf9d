/*
 * Tries to give each shared window the shape of its cell in one pass over the session. Candidates
 * that can't be fitted are tallied first; the rest go through the permission check, then each is
 * looked up, tested, resized and remembered in session order. A candidate ends in the tally's done
 * or skipped list unless an error ends the whole run, and the tally becomes the report at the end.
 * The auto_fit lock is held here only for short steps, not across a resize.
 */
#include "runtime/window_size/fit_all.hpp"

#include <cmath>
#include <mutex>

#include "brelvano/capture/test_pattern.hpp"
#include "runtime/window_size/fit_target.hpp"
#include "runtime/window_size/resize_steps.hpp"
#include "runtime/window_size/window_size_result.hpp"
#include "runtime/window_size/window_size_state.hpp"

namespace brelvano::app {
namespace {

// Rejects NaN, infinity and sides of half a pixel or less, so the ratios below have no zero
// divisor.
bool usable(float v) { return std::isfinite(v) && v > 0.5f; }

// The cell's shape within 0.5 % of the window's.
bool has_cell_shape(const core::Rect& cell, const core::Rect& window) {
  if (!usable(cell.w) || !usable(cell.h) || !usable(window.w) || !usable(window.h)) return false;
  // Compares proportions, not sizes: for an 800 × 600 cell, a 1000 × 753 window is off by 0.4 %
  // and passes, while 1000 × 754 is off by 0.53 % and gets resized.
  return std::fabs((cell.w / cell.h) / (window.w / window.h) - 1.0f) < 0.005f;
}

// Negated so that a NaN difference counts as off; a plain > would let it pass as within tolerance.
bool off_by_more_than(float a, float b, float tolerance) { return !(std::fabs(a - b) <= tolerance); }

// Automatic runs only: whether the user sized the window since the program last fitted it.
bool sized_by_user(AppState& state, std::uint32_t source, const core::Rect& frame) {
  std::lock_guard lock(state.window_size.auto_fit.lock);
  auto& fit = state.window_size.auto_fit.value;
  auto& memory = fit.windows[source];
  // A mark holds only for the generation it was made in, so advancing the generation ends it
  // without visiting the windows.
  if (memory.user_sized_at == fit.generation) return true;
  if (memory.fitted_size && (std::fabs(frame.w - memory.fitted_size->first) > 2.0f ||
                             std::fabs(frame.h - memory.fitted_size->second) > 2.0f)) {
    memory.user_sized_at = fit.generation;
    // Forgetting the fitted size lets the window be fitted again in the next generation. If it
    // stayed, the same difference would set a new mark each time and automatic runs would keep
    // skipping the window.
    memory.fitted_size.reset();
    return true;
  }
  return false;
}

struct Remaining {
  capture::WindowId window = 0;
  std::string label;
  std::uint32_t source = 0;
  core::Rect cell;
};

}  // namespace

std::expected<FitReport, CommandError> fit_all_windows_core(const SessionEnv& env, bool automatic,
                                                            const WindowSizeIo& io) {
  AppState& state = *env.state;
  if (env.track_usage_event) {
    env.track_usage_event(
        analytics::feature_used(automatic ? analytics::FeatureName::AutoFit : analytics::FeatureName::FitAll));
  }
  {
    std::lock_guard lock(state.session->lock);
    // Refused before any permission prompt, though the usage event has been counted by now.
    if (state.session->value.status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  }
  const auto candidates = fit_candidates(refresh_session_placements(env));
  FitTally tally;
  std::vector<Remaining> remaining;
  for (const auto& c : candidates) {
    if (!c.window || capture::is_test_pattern_id(*c.window)) {
      tally.skipped.push_back(fit_skip(c.source, c.label, FitSkipReason::TestPattern));
    } else if (!c.cell) {
      tally.skipped.push_back(fit_skip(c.source, c.label, FitSkipReason::NoCell));
    } else {
      remaining.push_back({*c.window, c.label, c.source, *c.cell});
    }
  }
  // Permission matters only if something is left to resize: a session of test patterns alone never
  // prompts. Without it an automatic run turns each window into a skip, while a manual one fails
  // as a whole.
  if (!remaining.empty()) {
    if (automatic) {
      if (!platform::accessibility_trusted()) {
        for (const auto& r : remaining) tally.skipped.push_back(fit_skip(r.source, r.label, FitSkipReason::Accessibility));
        remaining.clear();
      }
    } else {
      if (auto allowed = check_accessibility(env, "your windows"); !allowed) {
        return std::unexpected(std::move(allowed.error()));
      }
      std::lock_guard lock(state.window_size.auto_fit.lock);
      // An explicit request overrides the user's own sizing: windows marked in generation 4 are
      // free for automatic runs again in generation 5. A run denied permission has returned above
      // and leaves the marks alone.
      ++state.window_size.auto_fit.value.generation;
    }
  }
  const std::uint64_t epoch = state.window_size.window_size_epoch.load();
  // One screen list serves the whole batch, and it isn't asked for when no window remains.
  const auto screens = remaining.empty() ? std::vector<platform::ScreenFrame>{} : io_screens(io);
  const auto server = window_server_of(state);

  for (const auto& r : remaining) {
    const auto target = platform::resolve_resize_target(*server, r.window);
    if (!target) {
      tally.skipped.push_back(fit_skip(r.source, r.label, skip_reason_for(target.error())));
      continue;
    }
    // These two tests come before sized_by_user, so the frame of a minimized or hidden window is
    // never taken for a size the user chose.
    if (target->minimized) {
      tally.skipped.push_back(fit_skip(r.source, r.label, FitSkipReason::Minimized));
      continue;
    }
    if (!target->on_screen) {
      tally.skipped.push_back(fit_skip(r.source, r.label, FitSkipReason::Hidden));
      continue;
    }
    if (automatic && sized_by_user(state, r.source, target->frame)) {
      tally.skipped.push_back(fit_skip(r.source, r.label, FitSkipReason::UserResized));
      continue;
    }
    if (has_cell_shape(r.cell, target->frame)) {
      // Counts as done but not as resized. The present size is remembered, so a later change by
      // the user is measured from here.
      set_fit_memory(state, r.source, FitMemory{std::nullopt, std::pair{target->frame.w, target->frame.h}});
      tally.done.push_back({r.source, r.label});
      continue;
    }
    const auto chosen = platform::display_for_rect(target->frame, screens);
    if (!chosen) {
      tally.skipped.push_back(fit_skip(r.source, r.label, FitSkipReason::Refused));
      continue;
    }
    const auto screen = screen_for_window(*chosen, *target);
    const auto fit = compute_resize_target(WindowSizeAction::FitToCell, target->frame, screen, r.cell.w, r.cell.h);
    const ResizeSubject subject{r.source, r.window, target->pid, target->wm_class, r.label};
    const auto actual = resize_and_remember(state, subject, fit.frame, screen, epoch, io.sleep);
    if (!actual) {
      // An ended session stops the batch instead of skipping one window, so no report is made even
      // if earlier windows were resized.
      if (std::holds_alternative<SessionEnded>(actual.error())) return std::unexpected(session_ended_error());
      const auto& error = std::get<platform::WindowResizeError>(actual.error());
      kWindowSizeLog.info("fit all: {}: {}", r.label, error.message());
      auto skip = fit_skip(r.source, r.label, skip_reason_for(error));
      // Refused gathers several kinds of error, so the error's own message replaces the general
      // label; other reasons keep theirs.
      if (skip.reason == FitSkipReason::Refused) skip.detail = error.message();
      tally.skipped.push_back(std::move(skip));
      continue;
    }
    // Remembers the size the window took, not the one asked for. If an application stops at 700
    // wide when asked for 800, storing 800 would make the next automatic run blame the user for
    // the difference.
    set_fit_memory(state, r.source, FitMemory{std::nullopt, std::pair{actual->w, actual->h}});
    ++tally.resized;
    // A partial window is listed as done too; being half a unit short is still a full fit.
    if (off_by_more_than(actual->w, fit.frame.w, 1.0f) || off_by_more_than(actual->h, fit.frame.h, 1.0f)) {
      tally.partial.push_back({r.source, r.label});
    }
    tally.done.push_back({r.source, r.label});
  }
  if (tally.resized > 0) emit_window_size_state(env);
  // The counts are read here because the tally is moved away on the next step.
  const std::size_t done = tally.done.size();
  const std::size_t skipped = tally.skipped.size();
  auto report = summarize_fit_report(WindowSizeAction::FitToCell, automatic, std::move(tally));
  kWindowSizeLog.info("fit all ({}): {} done, {} skipped: {}", automatic ? "auto" : "manual", done, skipped,
                      report.message);
  return report;
}

}  // namespace brelvano::app
