#pragma once

// A shared state for the update tests: test-pattern capture, no settings folder, an idle
// session, and small helpers to change the two values the update side reads.

#include <memory>

#include "brelvano/app/app_state.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/core/session.hpp"

namespace brelvano::app::testing {

inline std::shared_ptr<AppState> make_update_state() {
  return std::make_shared<AppState>(std::make_shared<capture::TestPatternBackend>(),
                                    capture::list_test_pattern_windows(), "/nonexistent",
                                    std::make_shared<SettingsCell>(core::default_settings()), core::new_session(1280, 720),
                                    std::chrono::steady_clock::now());
}

inline void set_check_for_updates(AppState& state, bool on) {
  const std::unique_lock lock(state.settings->lock);
  state.settings->value.checkForUpdates = on;
}

inline void set_session_status(AppState& state, core::SessionStatus status) {
  const std::lock_guard lock(state.session->lock);
  state.session->value.status = status;
}

}  // namespace brelvano::app::testing
