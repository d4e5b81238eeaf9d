#pragma once

// Putting resized windows back: Studio's restore_all_windows, and the background restore
// after a resized source left the session. Both block for the window manager.

#include <cstdint>
#include <expected>
#include <string>

#include "brelvano/app/command_error.hpp"
#include "runtime/session/session_env.hpp"
#include "runtime/window_size/fit_candidates.hpp"
#include "runtime/window_size/fit_report.hpp"

namespace brelvano::app {

// Every source of the session with a saved frame, in session order. A failure other than
// a gone window keeps the record, so that a later restore can try again. Call with no lock
// held.
std::expected<FitReport, CommandError> restore_all_windows_blocking(const SessionEnv& env, const WindowSizeIo& io = {});

// After `source` (named `app_name` as the session held it) left the session with its
// record already taken out: puts the window back through the installed restore step,
// logging the outcome and toasting a failure.
void restore_removed_source_job(const SessionEnv& env, const std::string& app_name, std::uint32_t source,
                                const SavedFrame& saved);

}  // namespace brelvano::app
