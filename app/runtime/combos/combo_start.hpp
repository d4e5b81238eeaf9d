#pragma once

// Starting a saved combo: its sources matched to the windows open now, a draft in the way
// ended, a presenting session started with the matched windows and their saved blur, then
// the saved layout, freeform cells and focus applied. The Studio command and a combo's
// global shortcut both come here.

#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/session_state.hpp"
#include "brelvano/capture/types.hpp"
#include "brelvano/core/template_match.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app {

// A fresh listing (which also becomes `last_windows`) taken on the blocking pool. A job that
// does not finish is internal; the listing's own error comes back unchanged.
std::expected<std::vector<capture::WindowInfo>, CommandError> list_windows_for_matching(
    const std::shared_ptr<AppState>& state);

// The matcher's view of each listed window, in the same order.
std::vector<core::CandidateWindow> to_match_candidates(std::span<const capture::WindowInfo> windows);

// "Started \"{}\" with {} of {} windows." and what was missing; empty when every source started.
struct ComboStartCounts {
  std::size_t started = 0;
  std::size_t sources = 0;
  bool left_out = false;  // matched windows beyond the source limit
};
std::string combo_partial_start_message(const std::string& name, const ComboStartCounts& counts,
                                        std::span<const core::AppIdentity> missing_apps);

// Starts the combo `id` (compared exactly). Returns the session as the publish left it.
// Blocks for the listing, the draft's stop and the session start: run it on the command pool.
std::expected<SessionState, CommandError> start_combo_core(const SessionEnv& env, const std::string& id);

}  // namespace brelvano::app
