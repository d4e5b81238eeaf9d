/*
 * Collects what a session snapshot says about its sources, and translates resize errors and
 * screens for the fitting code. No source is filtered out: one without a window or usable cell
 * still becomes a candidate, so that the caller can report it as skipped.
 */
#include "runtime/window_size/fit_candidates.hpp"

#include <algorithm>

#include "runtime/window_size/fit_report.hpp"

namespace brelvano::app {

std::optional<core::Rect> usable_cell(const SessionState& snapshot, std::uint32_t source) {
  const auto found = std::find_if(snapshot.placements.begin(), snapshot.placements.end(),
                                  [&](const core::Placement& p) { return p.id == source; });
  // Only the first match counts: if its cell is 0.6 × 400 the source has no cell, even with a
  // larger placement later.
  if (found == snapshot.placements.end()) return std::nullopt;
  // A NaN side is too small as well.
  if (!(found->cell.w >= 1.0f) || !(found->cell.h >= 1.0f)) return std::nullopt;
  return found->cell;
}

std::vector<FitCandidate> fit_candidates(const SessionState& snapshot) {
  std::vector<FitCandidate> out;
  for (const auto& s : snapshot.sources) {
    out.push_back(FitCandidate{s.window, source_label(s.appName), s.id, usable_cell(snapshot, s.id)});
  }
  return out;
}

FitSkipReason skip_reason_for(const platform::WindowResizeError& error) {
  using K = platform::WindowResizeError::Kind;
  switch (error.kind()) {
    case K::AccessibilityDenied: return FitSkipReason::Accessibility;
    case K::Gone: return FitSkipReason::Gone;
    case K::FullScreen: return FitSkipReason::FullScreen;
    case K::Minimized: return FitSkipReason::Minimized;
    case K::OffScreen: return FitSkipReason::Hidden;
    case K::Elevated: return FitSkipReason::Elevated;
    // Kinds without a reason of their own leave the switch and read as Refused.
    case K::NotFound:
    case K::Ambiguous:
    case K::Refused:
    case K::Unsupported:
    case K::Other: break;
  }
  return FitSkipReason::Refused;
}

std::vector<platform::ScreenFrame> io_screens(const WindowSizeIo& io) {
  return io.screens ? io.screens() : platform::window_resize::screens();
}

platform::ScreenFrame screen_for_window(const platform::ScreenFrame& screen, const platform::ResizeTarget& target) {
  platform::ScreenFrame out = screen;
  // Works on a copy and changes only the visible frame; the scale stays the screen's own.
  out.visible_frame = platform::inside_decorations(screen.visible_frame, target.decorations);
  return out;
}

}  // namespace brelvano::app
