#pragma once

// Asking for the permission to act on other windows (Studio's
// request_accessibility_permission). On X11 nothing needs granting, so the
// answer is granted; the steps stay so that an untrusted program (a test's
// trust seam) behaves as the design says.

#include "brelvano/capture/types.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app {

// Marks that the program has asked (so fitting never prompts on its own after this),
// asks with the prompt, sends accessibility_state_changed {"state":…} (a failed
// delivery is dropped), records permission_granted or permission_denied for
// "accessibility", and returns the state. Blocking; call with no lock held.
capture::PermissionState request_accessibility_permission_job(const SessionEnv& env);

}  // namespace brelvano::app
