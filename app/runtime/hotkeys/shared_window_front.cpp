/*
 * Finds the front-most shared window in two passes: the session's window sources are gathered
 * under the lock, then the on-screen windows are walked and the first one that belongs to a source
 * wins. This relies on the list running from front to back. Without candidates or a window server
 * the answer is none, and no windows are listed.
 */
#include "runtime/hotkeys/shared_window_front.hpp"

#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace brelvano::app {

std::optional<std::uint32_t> collect_shared_window_front_state(AppState& state) {
  std::vector<std::pair<capture::WindowId, std::uint32_t>> candidates;  // window, source
  {
    const std::lock_guard lock(state.session->lock);
    for (const auto& source : state.session->value.sources) {
      if (!source.window) continue;
      const bool test_pattern = std::any_of(state.test_windows->begin(), state.test_windows->end(),
                                            [&](const capture::WindowInfo& w) { return w.id == *source.window; });
      if (!test_pattern) candidates.emplace_back(*source.window, source.id);
    }
  }
  if (candidates.empty() || !state.window_server) return std::nullopt;
  const auto own_pid = static_cast<std::uint32_t>(::getpid());
  for (const auto& window : state.window_server->list_onscreen_windows()) {
    // A skipped window does not end the search, so a shared window beneath one of this program's
    // own is still found.
    if (window.owner_pid == own_pid || window.alpha <= 0.01f) continue;
    const auto found = std::find_if(candidates.begin(), candidates.end(),
                                    [&](const auto& candidate) { return candidate.first == window.number; });
    if (found != candidates.end()) return found->second;
  }
  return std::nullopt;
}

}  // namespace brelvano::app
