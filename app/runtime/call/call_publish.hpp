#pragma once

// The end of every call-detect iteration: the published call state brought in
// line with the tracked call and the standby machine, and what a change sets
// off (the log line, call_state_changed, the menu-bar refresh, the usage event).

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/call/call_detection.hpp"
#include "runtime/call/call_runtime.hpp"
#include "runtime/call/standby_machine.hpp"

namespace brelvano::app {

struct CallPublishSinks {
  // call_state_changed with the state's JSON; the error's text when it could not go out.
  std::function<std::expected<void, std::string>(const std::string& json)> emit;
  std::function<void()> refresh_tray_menu;  // empty: no menu
  // With every published change: a rising edge of in_call records call_detected.
  std::function<void(bool in_call, std::optional<std::string_view> app_name)> track_call_detected;
};

// The state the tracked call, the standby state and the busy flag make.
CallState call_state_of(const TrackedCall& tracked, StandbyStateKind standby, bool busy);

// Stores the standby state's name, then the new state; a change is logged, emitted,
// refreshed in the menu and tracked. Returns whether the state changed.
bool publish_call_state(CallRuntime& runtime, const TrackedCall& tracked, StandbyStateKind standby, bool busy,
                        const CallPublishSinks& sinks);

}  // namespace brelvano::app
