/*
 * Passes source changes, session changes and toasts from the canvas on to the event hub. The
 * object returned at the end keeps only a reference, so the hub must outlive it.
 */
#include "canvas_events.hpp"

#include <mutex>

#include "brelvano/app/event_hub.hpp"
#include "brelvano/core/json.hpp"
#include "log.hpp"

namespace brelvano::app {
namespace {

class HubCanvasEvents final : public CanvasEvents {
 public:
  explicit HubCanvasEvents(EventHub& hub) : hub_(hub) {}

  void source_state_changed(const core::SessionSource& source) override {
    if (auto sent = emit_source_state(hub_, source); !sent) {
      canvas_log()->warn("emit source_state_changed: {}", sent.error());
    }
  }
  void session_state_changed(const SessionState& state) override {
    std::expected<std::shared_ptr<const std::string>, EventError> delivered;
    {
      // The publish mutex covers only the delivery to the views. Listeners run after it is
      // released, on the string the delivery returned; a failed delivery returns early and skips
      // them.
      std::lock_guard publish(hub_.publish_mutex());
      delivered = hub_.deliver_to_views("session_state_changed", session_state_json(state));
    }
    if (!delivered) {
      canvas_log()->warn("emit session_state_changed: {}", delivered.error());
      return;
    }
    hub_.run_listeners("session_state_changed", **delivered);
  }
  void toast(const Toast& toast) override { (void)emit_toast(hub_, toast); }

 private:
  EventHub& hub_;
};

}  // namespace

std::shared_ptr<CanvasEvents> hub_canvas_events(EventHub& hub) {
  return std::make_shared<HubCanvasEvents>(hub);
}

}  // namespace brelvano::app
