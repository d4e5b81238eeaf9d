/*
 * Runs one window-size action on one source: fit its window to its cell, make it 1:1, or restore
 * it. The entry point rejects an idle session, an unknown source and a source without a real
 * window, then hands over to the restore path or the fit path. Both check the accessibility
 * permission before they move the window, and both end a success by updating the fit memory and
 * announcing the new state. The fit path reads the session epoch early and has it compared again
 * under resize_lock, which stops the resize if the session ended in between.
 */
#include "runtime/window_size/window_size_action.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "brelvano/capture/test_pattern.hpp"
#include "runtime/window_size/fit_target.hpp"
#include "runtime/window_size/resize_steps.hpp"
#include "runtime/window_size/window_size_state.hpp"

namespace brelvano::app {
namespace {

CommandError no_window_to_resize() { return CommandError::invalid_argument("Test patterns have no real window to resize."); }

CommandError nothing_to_restore(std::string_view label) {
  return CommandError::invalid_argument(
      fmt::format("Brelvano hasn't resized {}, so there is nothing to restore.", label));
}

// Returns a copy and leaves the record in the list, so a restore that fails can still be repeated.
std::optional<SavedFrame> first_saved_frame(AppState& state, std::uint32_t source) {
  std::lock_guard lock(state.window_size.saved_frames.lock);
  const auto& frames = state.window_size.saved_frames.value;
  const auto found = std::find_if(frames.begin(), frames.end(), [&](const SavedFrame& f) { return f.source == source; });
  if (found == frames.end()) return std::nullopt;
  return *found;
}

void drop_saved_frame(AppState& state, std::uint32_t source) {
  std::lock_guard lock(state.window_size.saved_frames.lock);
  (void)take_saved_frame(state.window_size.saved_frames.value, source);
}

std::expected<WindowSizeResult, CommandError> restore_one(const SessionEnv& env, std::uint32_t source,
                                                          capture::WindowId window, const std::string& label,
                                                          const WindowSizeIo& io) {
  AppState& state = *env.state;
  const auto saved = first_saved_frame(state, source);
  if (!saved) return std::unexpected(nothing_to_restore(label));
  // The record belongs to a window this source no longer shows. Dropping it changes what can be
  // restored, so the state is sent even though the action fails, with the same answer as when no
  // record exists.
  if (saved->window != window) {
    drop_saved_frame(state, source);
    emit_window_size_state(env);
    return std::unexpected(nothing_to_restore(label));
  }
  // Checked only once there is something to restore, so a pointless request doesn't bring up the
  // prompt.
  if (auto allowed = check_accessibility(env, label); !allowed) return std::unexpected(std::move(allowed.error()));
  std::expected<capture::WindowFrame, platform::WindowResizeError> restored;
  {
    std::lock_guard resize(state.window_size.resize_lock);
    restored = restore_window_frame(state, *saved, io.sleep);
  }
  if (!restored) {
    // Only Gone makes the record worthless; after another error it stays for a later attempt.
    if (restored.error().kind() == platform::WindowResizeError::Kind::Gone) {
      drop_saved_frame(state, source);
      emit_window_size_state(env);
    }
    return std::unexpected(window_resize_error_message(label, restored.error()));
  }
  drop_saved_frame(state, source);
  set_fit_memory(state, source, FitMemory{auto_fit_generation(state), std::nullopt});
  emit_window_size_state(env);
  // A restore has no cell, so the zeros and the scale of 1 are fillers: for this action the
  // builder reports a pixel ratio of 0 and words its message from the two frames alone.
  return build_window_size_result(source, label, WindowSizeAction::Restore, FitTarget{to_rect(saved->frame)}, 0.0f,
                                  0.0f, 1.0f, to_rect(*restored));
}

std::expected<WindowSizeResult, CommandError> fit_one(const SessionEnv& env, std::uint32_t source,
                                                      capture::WindowId window, const std::string& label,
                                                      const std::optional<core::Rect>& cell, WindowSizeAction action,
                                                      const WindowSizeIo& io) {
  AppState& state = *env.state;
  // Tested before the permission, so a source without a cell fails without a prompt.
  if (!cell) {
    return std::unexpected(
        CommandError::invalid_argument(fmt::format("{} isn't shown in this layout, so it has no cell to fit.", label)));
  }
  if (auto allowed = check_accessibility(env, label); !allowed) return std::unexpected(std::move(allowed.error()));
  // Must be read before the window and screen lookups. Read after them, it would already include a
  // session end that happened meanwhile, and the check in resize_and_remember would let the resize
  // through.
  const std::uint64_t epoch = state.window_size.window_size_epoch.load();
  const auto server = window_server_of(state);
  const auto target = platform::resolve_resize_target(*server, window);
  using K = platform::WindowResizeError::Kind;
  if (!target) return std::unexpected(window_resize_error_message(label, target.error()));
  // Comes before the on-screen test, so a window that is both minimized and off screen is reported
  // as minimized.
  if (target->minimized) {
    return std::unexpected(window_resize_error_message(label, platform::WindowResizeError::of(K::Minimized)));
  }
  if (!target->on_screen) {
    return std::unexpected(window_resize_error_message(label, platform::WindowResizeError::of(K::OffScreen)));
  }
  const auto screens = io_screens(io);
  // The display is chosen by where the window is now, not by where the target would put it.
  const auto chosen = platform::display_for_rect(target->frame, screens);
  if (!chosen) return std::unexpected(no_display_error());
  const auto screen = screen_for_window(*chosen, *target);
  // The cell is in canvas pixels and the frame in points, with the screen's scale between them: at
  // scale 2, a cell of 1600 × 1200 is 1:1 with a window of 800 × 600.
  const FitTarget fit = compute_resize_target(action, target->frame, screen, cell->w, cell->h);
  kWindowSizeLog.info("window size {} on source {} ({}): cell {}, now {}, target {} (scale {})",
                      fit_action_name(action), source, label, rect_debug(*cell), rect_debug(target->frame),
                      rect_debug(fit.frame), debug_f32(screen.scale));
  // The pid and class go into the saved record, where restore_window_frame later compares them
  // with the window's current ones.
  const ResizeSubject subject{source, window, target->pid, target->wm_class, label};
  const auto actual = resize_and_remember(state, subject, fit.frame, screen, epoch, io.sleep);
  if (!actual) {
    if (std::holds_alternative<SessionEnded>(actual.error())) return std::unexpected(session_ended_error());
    return std::unexpected(window_resize_error_message(label, std::get<platform::WindowResizeError>(actual.error())));
  }
  // A cell fit remembers the size the window really reached: asked for 800 wide but held at 820,
  // it stores 820. The 1:1 action stores the current generation and no size, as a restore does.
  if (action == WindowSizeAction::FitToCell) {
    set_fit_memory(state, source, FitMemory{std::nullopt, std::pair{actual->w, actual->h}});
  } else {
    set_fit_memory(state, source, FitMemory{auto_fit_generation(state), std::nullopt});
  }
  emit_window_size_state(env);
  auto result = build_window_size_result(source, label, action, fit, cell->w, cell->h, screen.scale, *actual);
  kWindowSizeLog.info("window size: {} → {} ({})", label, rect_debug(result.actual), result.message);
  return result;
}

}  // namespace

std::expected<WindowSizeResult, CommandError> apply_window_size_action(const SessionEnv& env, std::uint32_t source,
                                                                       WindowSizeAction action,
                                                                       const WindowSizeIo& io) {
  AppState& state = *env.state;
  {
    std::lock_guard lock(state.session->lock);
    if (state.session->value.status == core::SessionStatus::Idle) return std::unexpected(CommandError::no_session());
  }
  // The source and its cell are both looked up in this one copy, so they agree with each other
  // even if the session changes meanwhile.
  const SessionState snapshot = refresh_session_placements(env);
  const auto found = std::find_if(snapshot.sources.begin(), snapshot.sources.end(),
                                  [&](const core::SessionSource& s) { return s.id == source; });
  if (found == snapshot.sources.end()) {
    return std::unexpected(CommandError{ErrorCode::NotFound, fmt::format("unknown source {}", source)});
  }
  const std::string label = source_label(found->appName);
  if (!found->window || capture::is_test_pattern_id(*found->window)) return std::unexpected(no_window_to_resize());
  if (action == WindowSizeAction::Restore) return restore_one(env, source, *found->window, label, io);
  // usable_cell may yield nothing; fit_one turns that into the error about the layout.
  return fit_one(env, source, *found->window, label, usable_cell(snapshot, source), action, io);
}

}  // namespace brelvano::app
