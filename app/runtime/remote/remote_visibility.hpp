#pragma once

// Whether the floating remote is to be shown: where Studio stands and the user's choices,
// as pure rules over the remote's state.

#include <optional>
#include <string_view>

#include "brelvano/platform/remote_panel.hpp"
#include "runtime/remote/remote_state.hpp"

namespace brelvano::app::remote {

enum class StudioFrontState : std::uint8_t { Front, Minimized, Hidden, AppHidden, NotFrontmost, Covered };
std::string_view studio_front_state_name(StudioFrontState state) noexcept;

// Studio's state from its holds and its window: a front hold wins, then a minimise hold;
// without a window Studio counts as in front. Another of the program's own windows
// becoming active (the Presenter as it opens, an overlay) neither takes Studio from the
// front nor brings it there: Studio keeps `front_before`, where it stood at the last apply.
StudioFrontState studio_front_state(bool front_hold, bool minimizing_hold,
                                    const std::optional<platform::StudioWindowFacts>& window, bool front_before);

enum class RemoteVisibility : std::uint8_t { NoSession, HiddenByUser, ShownByToggle, SettingOff, StudioInFront, Automatic };
std::string_view remote_visibility_name(RemoteVisibility visibility) noexcept;
constexpr bool remote_is_shown(RemoteVisibility v) {
  return v == RemoteVisibility::ShownByToggle || v == RemoteVisibility::Automatic;
}

// The visibility rule; updates the flags it owns (a change of the session's activity clears
// the user's choices, Studio leaving the front ends a hide) and stores `shown`.
RemoteVisibility decide_remote_visibility(RemoteState& state, bool studio_front);

}  // namespace brelvano::app::remote
