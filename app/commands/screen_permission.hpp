#pragma once
// The capture permission as the backend reports it, and the request that asks the system for
// it on the main thread, then tells Studio and the usage statistics what it answered.
#include <expected>
#include <functional>
#include <string>

#include "brelvano/app/command_error.hpp"
#include "brelvano/capture/backend.hpp"
#include "runtime/analytics/usage_event.hpp"

namespace brelvano::app::commands {

struct PermissionRequestEnv {
  capture::SharedBackend backend;  // none: nothing is captured, so nothing needs permission
  // Hands the job to the main thread without waiting for it; the refusal's text when it
  // cannot. A job that is dropped unrun drops what it holds.
  std::function<std::expected<void, std::string>(std::function<void()>)> run_on_main;
  // permission_state_changed {"state": ...}; a failure is ignored.
  std::function<void(capture::PermissionState)> emit;
  std::function<void(analytics::UsageEvent)> track_usage_event;
};

// The backend's state, asked without prompting.
capture::PermissionState current_permission_state(const capture::SharedBackend& backend);

// The request: the backend asks on the main thread, the answer comes back over a channel of
// this request's own and is emitted and recorded before it is returned. The job refused:
// internal with the refusal's text; dropped unrun (or its request failed): internal
// "receiving on a closed channel". Blocks the calling command thread until the job ran or
// was dropped.
std::expected<capture::PermissionState, CommandError> request_screen_permission(const PermissionRequestEnv& env);

}  // namespace brelvano::app::commands
