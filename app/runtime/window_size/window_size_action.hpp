#pragma once

// Fitting one source's window to its cell, making it 1:1, or putting it back: Studio's
// three window commands and the highlight tab's menu run this. Blocks for the window
// manager and for the screen list from the main loop: never call it on the main thread.

#include <cstdint>
#include <expected>

#include "brelvano/app/command_error.hpp"
#include "runtime/session/session_env.hpp"
#include "runtime/window_size/fit_candidates.hpp"
#include "runtime/window_size/fit_report.hpp"
#include "runtime/window_size/window_size_result.hpp"

namespace brelvano::app {

// Call with no lock held.
std::expected<WindowSizeResult, CommandError> apply_window_size_action(const SessionEnv& env, std::uint32_t source,
                                                                       WindowSizeAction action,
                                                                       const WindowSizeIo& io = {});

}  // namespace brelvano::app
