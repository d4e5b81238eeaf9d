/*
 * Settles in two steps whether the panel is shown. studio_front_state reduces the holds and the
 * window facts to one state; decide_remote_visibility then weighs Studio being in front against
 * the published view and the user's choices. The second step remembers the session's activity and
 * Studio's place from one call to the next, so it is no mere query, and a call changes what the
 * next one sees. Neither takes the shared lock: the caller guards the RemoteState it passes.
 */
#include "runtime/remote/remote_visibility.hpp"

#include <array>

namespace brelvano::app::remote {

std::string_view studio_front_state_name(StudioFrontState state) noexcept {
  // Indexed by the enum's value, so the names must keep the enum's order and grow with it.
  constexpr std::array<std::string_view, 6> kNames = {"Front",        "Minimized", "Hidden", "AppHidden",
                                                      "NotFrontmost", "Covered"};
  return kNames[static_cast<std::size_t>(state)];
}

std::string_view remote_visibility_name(RemoteVisibility visibility) noexcept {
  constexpr std::array<std::string_view, 6> kNames = {"NoSession",  "HiddenByUser",  "ShownByToggle",
                                                      "SettingOff", "StudioInFront", "Automatic"};
  return kNames[static_cast<std::size_t>(visibility)];
}

StudioFrontState studio_front_state(bool front_hold, bool minimizing_hold,
                                    const std::optional<platform::StudioWindowFacts>& window, bool front_before) {
  if (!window) return StudioFrontState::Front;
  if (front_hold) return StudioFrontState::Front;
  if (minimizing_hold) return StudioFrontState::Minimized;
  if (window->iconified) return StudioFrontState::Minimized;
  if (!window->visible) return StudioFrontState::Hidden;
  // With the Presenter active, `active` is false and own_active true: if front_before is true the
  // check falls through to `covered`, if false the answer is NotFrontmost.
  if (!window->active && !(window->own_active && front_before)) return StudioFrontState::NotFrontmost;
  return window->covered ? StudioFrontState::Covered : StudioFrontState::Front;
}

RemoteVisibility decide_remote_visibility(RemoteState& state, bool studio_front) {
  const bool active = state.view.active;
  // Live to Paused keeps `active` true, so the user's choices survive a pause.
  if (active != state.last_active) {
    state.hidden_by_user = false;
    state.shown_by_user = false;
  }
  state.last_active = active;
  if (studio_front) {
    state.studio_away = false;
  } else {
    // Only the step from front to away ends a hide. One made while Studio is already away lasts
    // until Studio has come back and left again.
    if (!state.studio_away) state.hidden_by_user = false;
    state.studio_away = true;
  }
  RemoteVisibility out;
  // The order is the precedence: a user's hide beats a user's show, and that show beats both the
  // setting and Studio being in front.
  if (!active) {
    out = RemoteVisibility::NoSession;
  } else if (state.hidden_by_user) {
    out = RemoteVisibility::HiddenByUser;
  } else if (state.shown_by_user) {
    out = RemoteVisibility::ShownByToggle;
  } else if (!state.view.show_setting) {
    out = RemoteVisibility::SettingOff;
  } else {
    out = studio_front ? RemoteVisibility::StudioInFront : RemoteVisibility::Automatic;
  }
  state.shown = remote_is_shown(out);
  return out;
}

}  // namespace brelvano::app::remote
