/*
 * Runs one accessibility request from start to end: it sets the shared flag, prompts, publishes
 * the resulting state and records the matching usage event.
 */
#include "runtime/window_size/accessibility_request.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/emitters.hpp"
#include "brelvano/platform/window_resize.hpp"

namespace brelvano::app {

capture::PermissionState request_accessibility_permission_job(const SessionEnv& env) {
  // Every request asks, whatever the flag held before.
  env.state->window_size.accessibility_requested.store(true);
  // The prompt returns true while trust is still missing, so true maps to Denied and false to
  // Granted.
  const bool still_untrusted = platform::prompt_accessibility_trust();
  const auto state = still_untrusted ? capture::PermissionState::Denied : capture::PermissionState::Granted;
  (void)emit_permission_state(*env.events, "accessibility_state_changed", state);
  // The tracker is optional; without it the state is still sent and returned.
  if (env.track_usage_event) {
    if (still_untrusted) {
      env.track_usage_event(analytics::PermissionDenied{analytics::PermissionKind::Accessibility});
    } else {
      env.track_usage_event(analytics::PermissionGranted{analytics::PermissionKind::Accessibility});
    }
  }
  return state;
}

}  // namespace brelvano::app
