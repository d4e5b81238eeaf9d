/*
 * Checks the accessibility permission, resizes windows through the window server, and keeps a
 * record per source of the frame its window had before, so that a later restore can move it back.
 * A resize runs under resize_lock, takes the saved_frames lock briefly inside it, and may try a
 * second size when the application doesn't accept the first. A restore first checks that the
 * window id still names the same window, then moves it; it leaves the record in place, and its
 * caller removes it. The records, the fit memory and the epoch all live in the window_size part of
 * AppState.
 */
#include "runtime/window_size/resize_steps.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "brelvano/app/emitters.hpp"
#include "runtime/window_size/fit_target.hpp"
#include "runtime/window_size/window_size_result.hpp"

namespace brelvano::app {
namespace {

std::string pid_text(std::optional<std::int32_t> pid) {
  return pid ? fmt::format("Some({})", *pid) : std::string("None");
}

// The quotes keep a class that is literally named None apart from a missing one in the log.
std::string class_text(const std::optional<std::string>& name) {
  return name ? fmt::format("Some(\"{}\")", *name) : std::string("None");
}

// A difference of exactly 1 still passes: 800 and 801 match, 800 and 801.5 don't. NaN compares
// false, so it counts as a mismatch.
bool within_one(float a, float b) { return std::fabs(a - b) <= 1.0f; }

}  // namespace

// The fallback lets callers dereference the result without a null check of their own.
capture::SharedWindowServer window_server_of(const AppState& state) {
  return state.window_server ? state.window_server : capture::empty_window_server();
}

core::Rect to_rect(const capture::WindowFrame& f) { return {f.x, f.y, f.w, f.h}; }
capture::WindowFrame to_window_frame(const core::Rect& r) { return {r.x, r.y, r.w, r.h}; }

std::expected<void, CommandError> check_accessibility(const SessionEnv& env, std::string_view who) {
  // Returns before the flag is touched, so a trusted program doesn't use up the one prompt.
  if (platform::accessibility_trusted()) return {};
  bool still_untrusted = true;
  // exchange sets the flag and reads its old value in one step, so two callers at once can't both
  // prompt. Whoever comes later keeps still_untrusted at true and fails until
  // accessibility_trusted() itself says yes.
  if (!env.state->window_size.accessibility_requested.exchange(true)) {
    still_untrusted = platform::prompt_accessibility_trust();
  }
  if (env.events != nullptr) {
    (void)emit_permission_state(*env.events, "accessibility_state_changed",
                                still_untrusted ? capture::PermissionState::Denied : capture::PermissionState::Granted);
  }
  if (still_untrusted) return std::unexpected(accessibility_denied_error(who));
  return {};
}

// Takes no lock itself: the caller holds saved_frames.lock for as long as it uses the vector.
std::optional<SavedFrame> take_saved_frame(std::vector<SavedFrame>& frames, std::uint32_t source) {
  const auto found = std::find_if(frames.begin(), frames.end(), [&](const SavedFrame& f) { return f.source == source; });
  if (found == frames.end()) return std::nullopt;
  // The value has to be moved out first, because erase destroys the element or shifts later ones
  // over it.
  SavedFrame taken = std::move(*found);
  frames.erase(found);
  return taken;
}

void set_fit_memory(AppState& state, std::uint32_t source, FitMemory memory) {
  std::lock_guard lock(state.window_size.auto_fit.lock);
  state.window_size.auto_fit.value.windows[source] = std::move(memory);
}

// Locks and unlocks by itself. A call inside the arguments of set_fit_memory is finished before
// that function takes the same lock, so the two don't nest.
std::uint64_t auto_fit_generation(AppState& state) {
  std::lock_guard lock(state.window_size.auto_fit.lock);
  return state.window_size.auto_fit.value.generation;
}

std::expected<core::Rect, ResizeFailure> resize_and_remember(AppState& state, const ResizeSubject& subject,
                                                             const core::Rect& target,
                                                             const platform::ScreenFrame& screen,
                                                             std::uint64_t epoch, const platform::Sleeper& sleep) {
  auto& sizes = state.window_size;
  std::lock_guard resize(sizes.resize_lock);
  // Compared only once resize_lock is held, since the wait for it can be long. If the action read
  // epoch 4 and it became 5 meanwhile, the window isn't touched.
  if (sizes.window_size_epoch.load() != epoch) return std::unexpected(SessionEnded{});
  const auto server = window_server_of(state);
  auto outcome = platform::resize_window_via_accessibility(*server, subject.window, target, sleep);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  {
    // The lock order is resize_lock, then saved_frames.lock; taking them the other way round
    // elsewhere could deadlock. The block ends before the second attempt, so readers of the
    // records don't wait for it.
    std::lock_guard lock(sizes.saved_frames.lock);
    auto& frames = sizes.saved_frames.value;
    // A window resized from 1000 × 700 to 900 × 600 and then to 800 × 600 keeps its 1000 × 700
    // record, because the second call finds source and window already listed.
    const bool recorded = std::any_of(frames.begin(), frames.end(), [&](const SavedFrame& f) {
      return f.source == subject.source && f.window == subject.window;
    });
    // The frame from before the first resize is the one to go back to; a record of
    // another window of this source no longer describes what the source shows.
    if (!recorded) {
      std::erase_if(frames, [&](const SavedFrame& f) { return f.source == subject.source; });
      frames.push_back(SavedFrame{subject.window, subject.source, subject.pid, to_window_frame(outcome->before),
                                  subject.wm_class});
    }
  }
  const core::Rect a = outcome->actual;
  // Only the size decides; a window that got its size at another position is accepted.
  if (within_one(a.w, target.w) && within_one(a.h, target.h)) return a;
  const core::Rect next = limited_window_retry(target, a, screen.visible_frame);
  // If the retry would ask for about the size the window already has, another request can't gain
  // anything.
  if (within_one(next.w, a.w) && within_one(next.h, a.h)) return a;
  kWindowSizeLog.info("window size: app limited {} to {}; trying {}", subject.label, rect_debug(a), rect_debug(next));
  // A second refusal says nothing new: the first attempt's frame stands.
  auto again = platform::resize_window_via_accessibility(*server, subject.window, next, sleep);
  // The second attempt starts from the first one's result, so its earlier frame must not go into
  // the record.
  return again ? again->actual : a;
}

std::expected<capture::WindowFrame, platform::WindowResizeError> restore_window_frame(AppState& state,
                                                                                      const SavedFrame& saved,
                                                                                      const platform::Sleeper& sleep) {
  using K = platform::WindowResizeError::Kind;
  const auto server = window_server_of(state);
  const auto now = platform::resolve_resize_target(*server, saved.window);
  if (!now) {
    kWindowSizeLog.info("window {} is no longer the one Brelvano resized (pid {} → {}); not restoring", saved.window,
                        saved.pid, pid_text(std::nullopt));
    return std::unexpected(platform::WindowResizeError::of(K::Gone));
  }
  // An unknown pid (0) on either side proves nothing; the class still has to match.
  if (saved.pid > 0 && now->pid > 0 && saved.pid != now->pid) {
    kWindowSizeLog.info("window {} is no longer the one Brelvano resized (pid {} → {}); not restoring", saved.window,
                        saved.pid, pid_text(now->pid));
    return std::unexpected(platform::WindowResizeError::of(K::Gone));
  }
  // Two missing classes are equal, but a missing one against a present one is a mismatch and ends
  // in Gone.
  if (saved.wm_class != now->wm_class) {
    kWindowSizeLog.info("window {} is no longer the one Brelvano resized (class {} → {}); not restoring",
                        saved.window, class_text(saved.wm_class), class_text(now->wm_class));
    return std::unexpected(platform::WindowResizeError::of(K::Gone));
  }
  auto outcome = platform::resize_window_via_accessibility(*server, saved.window, to_rect(saved.frame), sleep);
  // The error keeps its own kind, so callers can tell Gone from a failure that leaves the record
  // worth keeping.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  return to_window_frame(outcome->actual);
}

}  // namespace brelvano::app
