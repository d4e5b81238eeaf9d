#pragma once

// The "highlight-follow" thread: many times a second it decides which shared windows carry
// an outline and tab, where they are, what the tab says, and whether anything changed since
// the last tick; it hands the result to the main thread and never waits for it. It also
// tells the shared tool state which tool windows are visible.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/platform/window_highlight.hpp"
#include "runtime/highlight/window_snapshot.hpp"
#include "runtime/session/tool_state.hpp"

namespace brelvano::app {

using FollowClock = std::chrono::steady_clock;

inline constexpr std::chrono::milliseconds kFollowFast{16};
inline constexpr std::chrono::milliseconds kFollowSlow{100};
inline constexpr std::chrono::milliseconds kFollowIdle{250};
inline constexpr std::chrono::milliseconds kFastFollowFor{600};

// What a tick reaches beyond AppState. The program's reaches the window server, the
// snapshot slot, the displays and the main loop; tests inject each.
struct FollowEnv {
  std::shared_ptr<AppState> state;
  std::function<FollowClock::time_point()> now;
  std::function<WindowSnapshot()> snapshot;
  std::function<void(SharedOnscreenList)> publish_snapshot;
  std::function<capture::OnscreenList()> list_windows;
  std::function<std::vector<capture::WindowDescription>(std::span<const capture::WindowId>)> describe;
  std::function<std::vector<core::Rect>()> list_displays;
  std::function<platform::OverlayNumbersMap()> overlay_numbers;
  // The application icon of a process, asked once per process; none when it has none.
  std::function<std::shared_ptr<const capture::Thumbnail>(std::int32_t pid)> icon;
  // Posted to the main thread, never awaited; false when the main thread refused.
  std::function<bool(std::vector<platform::HighlightTarget>)> post_sync;
  std::function<bool(std::vector<platform::HighlightMove>)> post_move;
  std::function<bool()> post_clear;
  // After the armed window was cleared: the panels, the window-tools thread, the follower.
  std::function<void()> push_tool_state;
  std::function<void(std::optional<std::uint64_t>)> notify_armed;
  std::function<void()> wake;
};

// The thread's own memory between ticks.
struct HighlightFollowState {
  std::unordered_set<capture::WindowId> test_pattern_ids;
  std::vector<platform::HighlightTarget> previous;  // reorder flags cleared
  std::unordered_map<std::uint64_t, std::uint64_t> reorder_checks;  // key → generation found out of order
  std::unordered_map<capture::WindowId, core::Rect> previous_frames;
  std::optional<FollowClock::time_point> fast_until;
  std::vector<core::Rect> displays;
  std::optional<FollowClock::time_point> displays_listed_at;  // none: never listed
  std::uint64_t last_generation = 0;
  std::unordered_map<std::int32_t, std::shared_ptr<const capture::Thumbnail>> icons;
};

// One tick; how long to sleep before the next.
std::chrono::milliseconds highlight_follow_tick(HighlightFollowState& follow, const FollowEnv& env);

// Replaces the tool-window list; an armed window that is no longer among the visible
// entries is cleared, and the panels, the window-tools thread and the follower hear of it.
void publish_tool_windows(const FollowEnv& env, std::vector<ToolWindowEntry> entries);

// The thread body (never returns) and its wake-up, which does nothing before the thread has
// recorded its parker.
void highlight_follow_thread(const AppHandle& app);
void wake_highlight_follow();

// The program's env for `state`.
FollowEnv program_follow_env(const AppHandle& app, const std::shared_ptr<AppState>& state);

// The main-thread steps the follower posts.
void sync_highlights_on_main(const std::vector<platform::HighlightTarget>& targets);
void move_highlights_on_main(const std::vector<platform::HighlightMove>& moves);
void clear_highlights_on_main();

}  // namespace brelvano::app
