#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "brelvano/compositor/scene.hpp"

namespace brelvano::compositor {

// Durations of the compositor's own layout animations, in scene seconds.
inline constexpr double kMoveSeconds = 0.2;
inline constexpr double kAppearSeconds = 0.15;
inline constexpr double kExitSeconds = 0.2;

struct TransitionEntry {
  CanvasCell cell;
  Rect from_frame, from_cell;
  Rect to_frame, to_cell;
  double move_start = 0.0;
  double appear_time = 0.0;
  Rect current_frame, current_cell;
  bool seen = false;
};

struct ExitingCell {
  CanvasCell cell;
  double removed_at = 0.0;
};

// What the frame driver remembers between frames: where each window was drawn, the moves
// and appearances under way, and the windows fading out where they last stood.
class SceneTransitions {
 public:
  void reset();
  bool empty() const { return entries.empty() && exiting.empty(); }

  // Advances the state to a non-instant scene. When something animates, writes the animated
  // copy of the scene into `out` and returns true; the scene itself is left untouched.
  bool advance(const CanvasScene& scene, CanvasScene& out);

  // Whether a window of this source is still drawn by the transitions (present or fading).
  bool shows(std::uint32_t source_id) const;

  std::optional<double> last_time;
  std::uint32_t last_width = 0;
  std::uint32_t last_height = 0;
  std::unordered_map<std::uint32_t, TransitionEntry> entries;
  std::vector<ExitingCell> exiting;
};

// Moves a cell's blur rects and related layers from its old frame and cell rects to new ones.
void reanchor_cell(CanvasCell& cell, const Rect& old_frame, const Rect& old_cell,
                   const Rect& new_frame, const Rect& new_cell);

}  // namespace brelvano::compositor
