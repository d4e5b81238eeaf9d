/*
 * Turns session data and window frames into the values of one highlight row, and compares two such
 * rows. The functions keep no state of their own: the clock, the displays and the settings arrive
 * as arguments, so equal input gives equal results. Label, badge, tool content and visibility each
 * describe one source on its own, while the comparison tells whether a finished row differs from
 * an earlier one.
 */
#include "runtime/highlight/highlight_rows.hpp"

#include <cmath>

#include "brelvano/core/ink.hpp"
#include "brelvano/core/text.hpp"

namespace brelvano::app {

std::string highlight_label(std::span<const core::SessionSource> sources, const core::SessionSource& source) {
  // The count includes `source` itself when it is in the list, so 1 means the application has a
  // single window there. Two "Notes" windows give 2 and are told apart by title; one with a blank
  // title still reads "Notes".
  std::size_t same_app = 0;
  for (const auto& other : sources) {
    if (other.appName == source.appName) ++same_app;
  }
  const bool app_blank = core::trim_white_space(source.appName).empty();
  const bool title_blank = core::trim_white_space(source.title).empty();
  const std::string& chosen = same_app == 1 ? (app_blank && !title_blank ? source.title : source.appName)
                                            : (title_blank ? source.appName : source.title);
  return core::shorten_label(chosen);
}

Badge highlight_badge(core::SessionStatus status, core::Rgba accent) {
  switch (status) {
    case core::SessionStatus::Live:
      return {"● Live", accent};
    case core::SessionStatus::Draft:
      return {"Not shared yet", kNotLiveColor};
    default:
      return {"Paused", kNotLiveColor};
  }
}

std::uint8_t tool_content(const core::Session& session, const core::SessionSource& source, bool show_tools,
                          float fade_delay, double now) {
  if (!show_tools) return 2;
  const double delay = core::sanitize_fade_delay(fade_delay);
  for (const auto& stroke : session.ink.strokes) {
    if (stroke.scope != core::InkScope::of_source(source.id)) continue;
    const bool laser = stroke.tool == core::InkTool::Laser;
    // A stroke without an end is still being drawn. A persistent one shows for good, unless it is
    // a laser stroke, which fades regardless.
    if (!stroke.endedAt || (stroke.persistent && !laser)) return 1;
    // Opacity falls from 1 to 0 in half a second once the delay is over. With a delay of 3, a pen
    // stroke ended at 10 has age 0.4 at 13.4 and opacity 0.2, so it counts; at 13.5 it is gone.
    // Laser strokes skip the delay.
    const double age = (now - *stroke.endedAt) - (laser ? 0.0 : delay);
    if (age <= 0.0 || 1.0 - 2.0 * age > 0.0) return 1;
  }
  return source.blurRegions.empty() ? 0 : 1;
}

bool row_visible(const core::Rect& f, core::SourceStatusKind status, std::span<const core::Rect> displays) {
  if (status == core::SourceStatusKind::Minimized || status == core::SourceStatusKind::Closed) return false;
  // Written as negated comparisons so that a NaN size is refused too.
  if (!(f.w >= 1.0f) || !(f.h >= 1.0f)) return false;
  if (displays.empty()) return true;
  for (const auto& d : displays) {
    // Strict comparisons: a window that merely touches a display's edge is not on it, and a
    // display without area never matches.
    if (d.w > 0.0f && d.h > 0.0f && f.x < d.x + d.w && d.x < f.x + f.w && f.y < d.y + d.h && d.y < f.y + f.h) {
      return true;
    }
  }
  return false;
}

bool rows_equal(const platform::HighlightTarget& a, const platform::HighlightTarget& b, bool moves_only) {
  if (a.title != b.title || a.badge != b.badge || !(a.color == b.color) || a.focused != b.focused ||
      a.blurred != b.blurred || a.resized != b.resized || a.key != b.key || a.window_number != b.window_number ||
      a.on_screen != b.on_screen || a.level != b.level || a.show_highlight != b.show_highlight ||
      a.tools != b.tools) {
    return false;
  }
  if (moves_only) return true;
  if (a.icon_pid != b.icon_pid) return false;
  // Exact, with a NaN counting as a change.
  auto same = [](float x, float y) { return x == y; };
  // A row that is off screen has no frame worth comparing, so its moves do not count as changes.
  return !a.on_screen || (same(a.frame.x, b.frame.x) && same(a.frame.y, b.frame.y) && same(a.frame.w, b.frame.w) &&
                          same(a.frame.h, b.frame.h));
}

}  // namespace brelvano::app
