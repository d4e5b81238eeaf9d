#pragma once

// Where the render thread tells Studio about what it changed. Every call only
// queues and returns: the render thread never waits for the main thread.

#include <memory>

#include "brelvano/app/emitters.hpp"
#include "brelvano/app/session_state.hpp"
#include "brelvano/core/session.hpp"

namespace brelvano::app {

class EventHub;

class CanvasEvents {
 public:
  virtual ~CanvasEvents() = default;
  // source_state_changed with the source as it is now.
  virtual void source_state_changed(const core::SessionSource& source) = 0;
  // session_state_changed alone, without the other steps of a session publish.
  virtual void session_state_changed(const SessionState& state) = 0;
  virtual void toast(const Toast& toast) = 0;
};

// Through the program's event hub, which lives as long as the process. A failed
// emit is only logged.
std::shared_ptr<CanvasEvents> hub_canvas_events(EventHub& hub);

}  // namespace brelvano::app
