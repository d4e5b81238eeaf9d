#pragma once

// What the highlight tab's menu does: the handler the platform calls on the main thread with
// the tab's key and the chosen action, and the executor it hands the action to on the
// blocking pool. The menu never waits for an action.

#include <cstdint>
#include <functional>
#include <string>

#include "brelvano/platform/window_highlight.hpp"
#include "runtime/session/session_env.hpp"

namespace brelvano::app {

// A diagnostic key: the tab is not a shared window's, and only the event is sent.
inline constexpr std::uint64_t kDiagnosticKeyBit = std::uint64_t{1} << 62;

// What the handler reaches: the diagnostic event, and the executor on the blocking pool.
struct HighlightMenuEnv {
  std::function<void(std::string payload)> emit_debug_action;  // debug_highlight_action
  std::function<void(std::uint32_t source, platform::HighlightAction action)> run_on_pool;
};

// {"window":…,"action":…}
std::string debug_highlight_action_json(std::uint64_t window, platform::HighlightAction action);

void highlight_menu_handler(const HighlightMenuEnv& env, std::uint64_t key, platform::HighlightAction action);

// What the executor reaches beyond the session env (tests replace them).
struct HighlightActionSteps {
  std::function<void()> show_studio;
  std::function<void()> wake_follower;
};

// Carries out the action on the source; reports through toasts and the log; wakes the
// follower last. Blocks: run it on the blocking pool.
void run_highlight_action(const SessionEnv& env, const HighlightActionSteps& steps, std::uint32_t source,
                          platform::HighlightAction action);

// Set-up step 22: the menu handler and the observer, on the main thread.
void install_highlight_handlers(const AppHandle& app);

}  // namespace brelvano::app
