#pragma once

// From the session and a settings copy to the compositor's scenes, once per
// frame on the render thread: the session-level layout transition, the cells,
// the ink with its fading, the pointer with its click ring, the badge, and the
// holding scene that viewers see while nothing is shared. Every function that
// takes a `core::Session&` expects its lock held by the caller.

#include <optional>
#include <utility>

#include "brelvano/compositor/scene.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/core/settings.hpp"
#include "pointer.hpp"

namespace brelvano::app {

inline constexpr double kClickRingSeconds = 0.35;

// The eased progress 1 − (1 − p)³ of the session's layout transition at time
// t: 1 when it has not started yet, has no duration or gives no finite number.
float eased_transition_progress(const core::LayoutTransition& transition, double t);

// Drops the departing sources whose fade-out has ended.
void advance_departing_sources(core::Session& session, double t);

// A press of the left button (down now, up before) marks the click time;
// without a sample the button counts as up.
void record_click(core::Session& session, const std::optional<PointerSample>& sample,
                  bool& button_was_down, double t);

// The pointer in canvas pixels when it lies over a shared window (or one of
// its related windows) that nothing covers, else none. Takes the session's
// view lock, so the caller holds only the session lock.
std::optional<std::pair<float, float>> map_pointer(const core::Session& session,
                                                   const core::Settings& settings,
                                                   const PointerSample& sample,
                                                   const PointerHitList& hits);

// A blur region normalised to its window, in canvas pixels of the fitted
// rectangle: non-finite → empty, a negative side flipped, corners clamped to
// 0..1, a side under 0.002 → empty (at the fitted origin).
compositor::Rect blur_rect_in(const core::Rect& region, const core::Rect& fitted);

// The scene with the windows. Updates the session's transition state (its view
// lock taken inside).
compositor::CanvasScene build_full_scene(core::Session& session, const core::Settings& settings,
                                         double t,
                                         const std::optional<std::pair<float, float>>& pointer);

// The holding scene: no cells, the card by status, "starting soon" during a
// call when no session runs, no traffic lights.
compositor::CanvasScene build_holding_scene(const core::Session& session,
                                            const core::Settings& settings, double t,
                                            bool in_call);

// Member-by-member equality; floats as IEEE values (a NaN equals nothing).
bool canvas_scene_eq(const compositor::CanvasScene& a, const compositor::CanvasScene& b);
// Whether two scenes paint the same picture: canvas_scene_eq but for the time, which only
// the compositor's own transitions read (and a running one is never taken as settled).
bool canvas_picture_eq(const compositor::CanvasScene& a, const compositor::CanvasScene& b);

}  // namespace brelvano::app
