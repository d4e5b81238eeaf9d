#pragma once

// How a global shortcut's action is named: the label that log lines and problem texts
// show, and the name that the usage event carries.

#include <string>

#include "brelvano/app/app_state.hpp"
#include "runtime/analytics/usage_event.hpp"

namespace brelvano::app {

// The variant name; FocusSource with its 0-based index ("FocusSource(0)" is the first
// key), Combo with its id quoted, quotes, backslashes and control characters escaped
// ("Combo(\"combo-1\")").
[[nodiscard]] std::string hotkey_action_label(const HotkeyAction& action);

[[nodiscard]] analytics::HotkeyName hotkey_usage_name(const HotkeyAction& action);

}  // namespace brelvano::app
