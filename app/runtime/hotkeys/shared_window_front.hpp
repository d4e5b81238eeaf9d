#pragma once

// Which shared window the user is working in: the session's window source whose window is
// front-most on screen. The FocusActive shortcut and the floating remote ask it.

#include <cstdint>
#include <optional>

#include "brelvano/app/app_state.hpp"

namespace brelvano::app {

// The source id, or none when no shared window is on screen. Test-pattern windows, windows
// of this process and windows with alpha 0.01 or less never count. Takes the session lock
// only to copy the sources; lists the windows with no lock held.
std::optional<std::uint32_t> collect_shared_window_front_state(AppState& state);

}  // namespace brelvano::app
