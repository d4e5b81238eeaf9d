/*
 * Derives the public call state, stores it for other threads and runs the sinks only when it
 * differs from the last one stored.
 */
#include "runtime/call/call_publish.hpp"

namespace brelvano::app {

CallState call_state_of(const TrackedCall& tracked, StandbyStateKind standby, bool busy) {
  CallState state;
  state.app = tracked.app;
  state.inCall = tracked.inCall;
  state.source = tracked.source;
  state.presenterReady = busy || standby == StandbyStateKind::Standby || standby == StandbyStateKind::Grace;
  return state;
}

bool publish_call_state(CallRuntime& runtime, const TrackedCall& tracked, StandbyStateKind standby, bool busy,
                        const CallPublishSinks& sinks) {
  const CallState next = call_state_of(tracked, standby, busy);
  const std::string_view name = standby_state_name(standby);
  {
    // Stored before the comparison below, because a step from Standby to Grace leaves the call
    // state equal and would otherwise return without updating the name.
    const std::scoped_lock lock(runtime.standby_state_name.lock);
    if (runtime.standby_state_name.value != name) runtime.standby_state_name.value.assign(name);
  }
  {
    // Comparing and storing share one lock. It is released before the sinks run, so a sink may
    // take a snapshot of the state without deadlocking.
    const std::scoped_lock lock(runtime.published.lock);
    if (runtime.published.value == next) return false;
    runtime.published.value = next;
  }
  kCallLog.info("call state: in call {}, app {}, source {}, presenter ready {} ({})", next.inCall,
                app_name_debug(next.app), call_source_debug(next.source), next.presenterReady, name);
  if (sinks.emit) {
    // A failed emit is only logged; the new state stays stored and the remaining sinks still run.
    if (auto sent = sinks.emit(call_state_json(next)); !sent) {
      kCallLog.warn("emit call_state_changed: {}", sent.error());
    }
  }
  if (sinks.refresh_tray_menu) sinks.refresh_tray_menu();
  if (sinks.track_call_detected) {
    // The view points into `next`, so a sink that keeps the name beyond the call has to copy it.
    std::optional<std::string_view> app_name;
    if (next.app) app_name = next.app->name;
    sinks.track_call_detected(next.inCall, app_name);
  }
  return true;
}

}  // namespace brelvano::app
