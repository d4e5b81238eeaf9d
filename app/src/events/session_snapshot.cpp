#include "brelvano/app/session_state.hpp"

namespace brelvano::app {

SessionState snapshot_session_state(const core::SessionModel& session) {
  SessionState state;
  state.status = session.status;
  state.canvas = {session.canvasWidth, session.canvasHeight};
  state.sources = session.sources;
  state.layout = session.layout;
  state.focus = session.focus;
  state.boost = session.boost;
  state.ink_tool = session.inkTool;
  for (const auto& cell : session.freeform) {
    const float w = static_cast<float>(session.canvasWidth);
    const float h = static_cast<float>(session.canvasHeight);
    state.freeform.push_back({cell.source, {cell.rect.x * w, cell.rect.y * h, cell.rect.w * w, cell.rect.h * h}});
  }
  state.placements = session.placements;
  state.badge = session.badge;
  state.has_shared = session.hasShared;
  return state;
}

}  // namespace brelvano::app
