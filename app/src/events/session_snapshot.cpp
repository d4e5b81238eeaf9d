#include "brelvano/app/session_state.hpp"

#include "brelvano/core/layout.hpp"

namespace brelvano::app {

SessionState snapshot_session_state(const core::SessionModel& session, const core::Settings& settings) {
  SessionState state;
  state.status = session.status;
  state.canvas = {session.canvasWidth, session.canvasHeight};
  state.sources = session.sources;
  state.layout = session.layout;
  state.focus = session.focus;
  state.boost = session.boost;
  state.ink_tool = session.inkTool;
  // Stored as fractions of the layout area (the canvas less the theme's frame insets), as
  // set_freeform_rect keeps them; Studio reads back the canvas pixels it sent.
  const core::Rect area =
      core::layout_frame(session.canvasWidth, session.canvasHeight, core::layout_settings(settings)).area;
  for (const auto& cell : session.freeform) {
    state.freeform.push_back({cell.source,
                              {area.x + cell.rect.x * area.w, area.y + cell.rect.y * area.h, cell.rect.w * area.w,
                               cell.rect.h * area.h}});
  }
  state.placements = session.placements;
  state.badge = session.badge;
  state.has_shared = session.hasShared;
  return state;
}

}  // namespace brelvano::app
