#pragma once

// Fitting every shared window of the session to its cell: Studio's fit_all_windows and
// the automatic runs of "window-autofit". Blocks for the window manager and the screen
// list: never on the main thread.

#include <expected>

#include "brelvano/app/command_error.hpp"
#include "runtime/session/session_env.hpp"
#include "runtime/window_size/fit_candidates.hpp"
#include "runtime/window_size/fit_report.hpp"

namespace brelvano::app {

// An automatic run never prompts, leaves windows the user sized alone, and fails only
// when no session runs or one ended under it. Call with no lock held.
std::expected<FitReport, CommandError> fit_all_windows_core(const SessionEnv& env, bool automatic,
                                                            const WindowSizeIo& io = {});

}  // namespace brelvano::app
