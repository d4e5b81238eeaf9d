/*
 * Keeps the outlines and tool panels of shared windows in step with those windows, one tick at a
 * time. A tick copies what it needs from the settings and session under short locks, finds each
 * window's frame, builds one row per window and compares the rows with those of the tick before.
 * The main thread then gets the least work that covers the difference: nothing, a list of moves,
 * or a full sync. The follow state carries frames, icons and rows between ticks, and the returned
 * delay tells the caller how soon to tick again.
 */
#include "runtime/highlight/highlight_follow.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "runtime/highlight/highlight_rows.hpp"
#include "runtime/highlight/log.hpp"
#include "runtime/window_size/window_size_state.hpp"

namespace brelvano::app {
namespace {

struct FollowCandidate {
  std::uint32_t source = 0;
  capture::WindowId window = 0;
  core::SourceStatusKind status = core::SourceStatusKind::Starting;
  std::string label;
  Badge badge;
  bool is_main = false;
  bool blurred = false;
  bool resized = false;
  // 2 leaves the row without tools, 1 gives it tools that stay visible, and any other value gives
  // it tools without that.
  std::uint8_t content = 2;
};

struct Settings4 {
  float fade_delay = 3.0f;
  bool highlight = true;
  bool tools = true;
  core::Rgba accent;
};

core::Rect follow_rect_of(const capture::WindowFrame& f) { return core::Rect{f.x, f.y, f.w, f.h}; }

bool frames_differ(const core::Rect& a, const core::Rect& b) {
  // Exact, a NaN counting as a change.
  return !(a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h);
}

std::vector<FollowCandidate> candidates_of(const FollowEnv& env, const HighlightFollowState& follow, const Settings4& s,
                                     const std::vector<std::uint32_t>& resized, double now) {
  std::vector<FollowCandidate> out;
  auto& session = *env.state->session;
  const std::scoped_lock lock(session.lock);
  const core::Session& value = session.value;
  // An empty result means there is nothing to outline, which the tick answers by clearing the
  // panels and going idle.
  if (value.status == core::SessionStatus::Idle || (!s.highlight && !s.tools) || value.sources.empty()) return out;
  const auto main = core::main_source(value);
  for (const auto& source : value.sources) {
    // Sources without a window have nothing to outline, and test patterns are left out on purpose.
    if (!source.window || follow.test_pattern_ids.contains(*source.window)) continue;
    FollowCandidate c;
    c.source = source.id;
    c.window = *source.window;
    c.status = source.status.kind;
    c.label = highlight_label(value.sources, source);
    c.badge = highlight_badge(value.status, s.accent);
    c.is_main = main == source.id;
    c.blurred = source.wholeBlur.has_value();
    c.resized = std::find(resized.begin(), resized.end(), source.id) != resized.end();
    c.content = tool_content(value, source, s.tools, s.fade_delay, now);
    out.push_back(std::move(c));
  }
  return out;
}

std::string sync_trace(const std::vector<platform::HighlightTarget>& rows) {
  std::string out;
  for (const auto& row : rows) {
    if (!out.empty()) out += ", ";
    out += row.on_screen ? fmt::format("{{key {}, window {}, frame ({}, {}, {}, {}), reorder {}}}", row.key,
                                       row.window_number, row.frame.x, row.frame.y, row.frame.w, row.frame.h,
                                       row.reorder)
                         : fmt::format("{{key {}, window {}, frame none, reorder {}}}", row.key, row.window_number,
                                       row.reorder);
  }
  return "[" + out + "]";
}

}  // namespace

// Replaces the shared list of tool windows and disarms the armed one if it is no longer visible in
// it. With key 7 armed, a list where 7 is absent or has visible false resets it; while 7 stays
// visible nothing else happens and no callback runs.
void publish_tool_windows(const FollowEnv& env, std::vector<ToolWindowEntry> entries) {
  auto& shared = window_tools_shared();
  bool cleared = false;
  {
    const std::lock_guard lock(shared.lock);
    shared.tool_windows = std::move(entries);
    if (shared.armed) {
      const auto armed = *shared.armed;
      const bool visible = std::any_of(shared.tool_windows.begin(), shared.tool_windows.end(),
                                       [&](const ToolWindowEntry& e) { return e.visible && e.key == armed; });
      if (!visible) {
        shared.armed.reset();
        cleared = true;
      }
    }
  }
  if (!cleared) return;
  // The callbacks run with the lock released, so they can take it themselves without a deadlock.
  if (env.push_tool_state) env.push_tool_state();
  std::optional<std::uint64_t> armed;
  {
    const std::lock_guard lock(shared.lock);
    // Read again instead of assumed empty, because another thread may have armed a window since
    // the lock was released.
    armed = shared.armed;
  }
  if (env.notify_armed) env.notify_armed(armed);
  if (env.wake) env.wake();
}

std::chrono::milliseconds highlight_follow_tick(HighlightFollowState& follow, const FollowEnv& env) {
  // 1. Settings.
  Settings4 s;
  {
    const std::shared_lock lock(env.state->settings->lock);
    const auto& value = env.state->settings->value;
    s.fade_delay = value.fadeDelaySecs;
    s.highlight = value.highlightSharedWindows;
    s.tools = value.showWindowTools;
    s.accent = value.accentColor;
  }
  // 2. Resized windows and the ink time.
  const auto resized = resized_source_ids(*env.state);
  FollowClock::time_point started;
  {
    const std::scoped_lock lock(env.state->started_at->lock);
    started = env.state->started_at->value;
  }
  const auto clock_now = env.now();
  // A start time at or after now gives 0, so the ink time is never negative.
  const double ink_now = clock_now > started ? std::chrono::duration<double>(clock_now - started).count() : 0.0;

  // 3-6. Candidates.
  const auto candidates = candidates_of(env, follow, s, resized, ink_now);

  // 7. Nothing to outline.
  if (candidates.empty()) {
    // Publishing an empty list also disarms whatever window was armed.
    publish_tool_windows(env, {});
    // The clear is posted once: the next idle tick finds no previous rows and leaves the main
    // thread alone.
    if (!follow.previous.empty()) {
      follow.previous.clear();
      follow.reorder_checks.clear();
      follow.previous_frames.clear();
      follow.icons.clear();
      if (!env.post_clear()) kHighlightLog.debug("highlight: main thread unavailable: {}", "the main loop is not running");
    }
    return kFollowIdle;
  }

  // 8. The window list: the published snapshot whatever its age.
  WindowSnapshot snapshot = env.snapshot();
  // Before the first snapshot is published the tick takes a listing itself and publishes it, so
  // the windows and their generation still come from the same place.
  if (!snapshot.windows) {
    env.publish_snapshot(std::make_shared<const capture::OnscreenList>(env.list_windows()));
    snapshot = env.snapshot();
  }
  const capture::OnscreenList empty;
  // Points into the list owned by `snapshot`, or at the local empty one, so both have to stay in
  // scope for the rest of the tick.
  const capture::OnscreenList& windows = snapshot.windows ? *snapshot.windows : empty;

  // 9. Frames.
  const auto tick = env.now();
  std::unordered_map<capture::WindowId, core::Rect> frames;
  // While a window is moving, the frames come from a direct query of the candidates, as the
  // snapshot may lag behind. Otherwise an unchanged generation reuses the last frames, and a new
  // one is read from the list. The fast branch leaves last_generation alone, so a newer snapshot
  // is still picked up once the fast period ends.
  if (follow.fast_until && tick < *follow.fast_until) {
    std::vector<capture::WindowId> ids;
    ids.reserve(candidates.size());
    for (const auto& c : candidates) ids.push_back(c.window);
    for (const auto& d : env.describe(ids)) {
      if (d.on_screen && d.alpha > 0.01f) frames[d.number] = follow_rect_of(d.bounds);
    }
  } else if (snapshot.generation == follow.last_generation) {
    frames = follow.previous_frames;
  } else {
    follow.last_generation = snapshot.generation;
    for (const auto& c : candidates) {
      for (const auto& w : windows) {
        // A window that is almost fully transparent gets no frame, and its row then counts as off
        // screen.
        if (w.number == c.window && w.alpha > 0.01f) {
          frames[c.window] = follow_rect_of(w.bounds);
          break;
        }
      }
    }
  }
  for (const auto& [window, frame] : frames) {
    const auto before = follow.previous_frames.find(window);
    // Only a window that had a frame in both ticks can count as moved; one that has just appeared
    // does not start the fast period. Each further move pushes the end of the period out again.
    if (before != follow.previous_frames.end() && frames_differ(before->second, frame)) {
      follow.fast_until = tick + kFastFollowFor;
    }
  }
  follow.previous_frames = frames;
  // The list of displays is refreshed at most about once a second, even when ticks come much
  // faster.
  if (!follow.displays_listed_at || tick - *follow.displays_listed_at > std::chrono::seconds(1)) {
    follow.displays = env.list_displays();
    follow.displays_listed_at = tick;
  }

  // 10. Rows.
  const ToolState tool = current_tool_state();
  std::optional<std::uint64_t> armed;
  {
    auto& shared = window_tools_shared();
    const std::lock_guard lock(shared.lock);
    armed = shared.armed;
  }
  std::vector<platform::HighlightTarget> rows;
  std::vector<ToolWindowEntry> tool_windows;
  rows.reserve(candidates.size());
  for (const auto& c : candidates) {
    platform::HighlightTarget row;
    row.title = c.label;
    row.badge = c.badge.text;
    row.color = c.badge.color;
    row.focused = c.is_main;
    row.blurred = c.blurred;
    row.resized = c.resized;
    row.key = c.source;
    row.window_number = c.window;
    for (const auto& w : windows) {
      if (w.number != c.window) continue;
      if (w.owner_pid != 0) row.icon_pid = static_cast<std::int32_t>(w.owner_pid);
      row.level = w.layer;
      break;
    }
    if (row.icon_pid) {
      // The icon is asked for only when the pid is new to the map. An empty answer is kept as
      // well, so a process without an icon is not asked again on every tick.
      auto [slot, fresh] = follow.icons.try_emplace(*row.icon_pid);
      if (fresh && env.icon) slot->second = env.icon(*row.icon_pid);
      row.icon = slot->second;
    }
    // A row without a usable frame is kept with on_screen false, so its window still has an entry
    // and can come back later.
    if (const auto frame = frames.find(c.window);
        frame != frames.end() && row_visible(frame->second, c.status, follow.displays)) {
      row.on_screen = true;
      row.frame = frame->second;
    }
    if (c.content != 2) {
      platform::WindowToolsConfig config;
      config.fading = tool.fading;
      config.blur_style = tool.blurStyle;
      config.tool = tool.tool;
      config.ink_color = tool.color;
      config.armed = armed && *armed == row.key;
      config.keep_visible = c.content == 1;
      row.tools = config;
      tool_windows.push_back(ToolWindowEntry{row.key, c.source, row.on_screen});
    }
    row.show_highlight = s.highlight;
    rows.push_back(std::move(row));
  }
  publish_tool_windows(env, std::move(tool_windows));
  // Only the icons of processes whose windows are outlined now: a process that ended takes
  // its icon with it, and a later one given the same pid asks for its own.
  std::erase_if(follow.icons, [&](const auto& entry) {
    return std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return row.icon_pid == entry.first; });
  });

  // 11. Are the panels still glued above their windows?
  const auto numbers = env.overlay_numbers();
  // The stacking is checked only for rows that were on screen in the last tick too; a row that has
  // just appeared has no settled panels to judge yet.
  std::unordered_set<std::uint64_t> was_visible;
  for (const auto& prev : follow.previous) {
    if (prev.on_screen) was_visible.insert(prev.key);
  }
  for (auto& row : rows) {
    if (!row.on_screen || !was_visible.contains(row.key) || numbers.empty()) continue;
    // After a reorder was requested at generation 12, the row is skipped until generation 13
    // arrives, because the same list would still show the old order and trigger the request again.
    if (const auto seen = follow.reorder_checks.find(row.key);
        seen != follow.reorder_checks.end() && seen->second >= snapshot.generation) {
      continue;
    }
    const auto record = numbers.find(row.key);
    if (record == numbers.end()) continue;
    const bool in_order = platform::overlays_directly_above(windows, row.window_number, record->second.ordered_in) &&
                          platform::overlay_order_ok(windows, record->second);
    if (!in_order) {
      row.reorder = true;
      follow.reorder_checks[row.key] = snapshot.generation;
    }
  }
  std::erase_if(follow.reorder_checks, [&](const auto& entry) {
    return std::none_of(rows.begin(), rows.end(), [&](const auto& row) { return row.key == entry.first; });
  });

  // 12. What the main thread must do.
  const bool any_reorder = std::any_of(rows.begin(), rows.end(), [](const auto& row) { return row.reorder; });
  const bool same_count = rows.size() == follow.previous.size();
  // Indexes both lists with the same i, so it may be called only after same_count has been found
  // true; the order of the && conditions below ensures that.
  auto all_equal = [&](bool moves_only) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows_equal(rows[i], follow.previous[i], moves_only)) return false;
    }
    return true;
  };
  bool posted = true;
  if (!any_reorder && same_count && all_equal(false)) {
    // Nothing changed.
  } else if (!any_reorder && same_count && all_equal(true)) {
    std::vector<platform::HighlightMove> moves;
    for (const auto& row : rows) {
      if (row.on_screen) moves.push_back({row.key, row.frame});
    }
    posted = env.post_move(std::move(moves));
  } else {
    if (kHighlightLog.enabled(spdlog::level::trace)) kHighlightLog.get()->trace("highlight sync: {}", sync_trace(rows));
    posted = env.post_sync(rows);
  }
  if (!posted) kHighlightLog.debug("highlight: main thread unavailable: {}", "the main loop is not running");
  // A reorder is asked for once, so the flag is cleared before the rows are kept for the next
  // comparison.
  for (auto& row : rows) row.reorder = false;
  follow.previous = std::move(rows);

  // 13.
  return follow.fast_until && tick < *follow.fast_until ? kFollowFast : kFollowSlow;
}

}  // namespace brelvano::app
