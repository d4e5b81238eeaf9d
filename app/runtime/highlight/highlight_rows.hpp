#pragma once

// The pure parts of one follower tick: what a shared window's tab says, whether its window
// tools still have something to show, and when two ticks' rows differ.

#include <cstdint>
#include <span>
#include <string>

#include "brelvano/core/color.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/platform/window_highlight.hpp"

namespace brelvano::app {

inline constexpr core::Rgba kNotLiveColor{0x8e, 0x8e, 0x93, 255};

// The tab title: the application name, or the window title where the session holds
// several windows of that application (either falls back to the other when blank);
// shortened for the tab.
std::string highlight_label(std::span<const core::SessionSource> sources, const core::SessionSource& source);

struct Badge {
  std::string text;
  core::Rgba color;
  bool operator==(const Badge&) const = default;
};
// "● Live" in the accent colour, "Not shared yet" for a draft, else "Paused".
Badge highlight_badge(core::SessionStatus status, core::Rgba accent);

// 2: window tools off; 1: the source has ink still visible at `now` (ink time) or a blur
// region; 0: neither. `fade_delay` is the settings' value as read (sanitised here).
std::uint8_t tool_content(const core::Session& session, const core::SessionSource& source, bool show_tools,
                          float fade_delay, double now);

// Whether a candidate's frame makes its row visible: at least 1 × 1, not minimised or closed,
// and on some display (any frame when no display is listed).
bool row_visible(const core::Rect& frame, core::SourceStatusKind status, std::span<const core::Rect> displays);

// Row equality as the follower decides what to post. `moves_only`: frames and owner pids
// may differ (visibility may not). Absent tools compare equal whatever armed was.
bool rows_equal(const platform::HighlightTarget& a, const platform::HighlightTarget& b, bool moves_only);

}  // namespace brelvano::app
