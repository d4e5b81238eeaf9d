#pragma once

// When to open and when to close the standby Presenter: a small machine the
// call-detect thread steps once per iteration. Pure: no clock, no locks.

#include <cstdint>
#include <string_view>

namespace brelvano::app {

enum class StandbyStateKind : std::uint8_t { NoCall = 0, Waiting = 1, Standby = 2, Adopted = 3, Suppressed = 4, Grace = 5 };

// "noCall", "waiting", "standby", "adopted", "suppressed", "grace".
std::string_view standby_state_name(StandbyStateKind state);

struct StandbyState {
  StandbyStateKind state = StandbyStateKind::NoCall;
  double grace_deadline = 0.0;  // the loop's seconds; meaningful only in grace
  std::uint64_t suppressed_call_id = 0;
  bool armed = true;  // whether the at-launch Presenter may still open
  bool previous_at_launch = false;
  friend bool operator==(const StandbyState&, const StandbyState&) = default;
};

struct StandbyInput {
  std::uint64_t call_id = 0;
  double now = 0.0;
  double grace = 30.0;
  bool in_call = false;
  bool open_on_call = false;
  bool at_launch = false;       // openPresenterAtLaunch on and onboarding done
  bool busy = false;            // live or paused, or a Presenter or a session is being opened
  bool presenter_open = false;  // a Presenter window is there and busy is false
};

enum class StandbyAction : std::uint8_t { None, Open, Close };

StandbyAction standby_step(StandbyState& state, const StandbyInput& input);

}  // namespace brelvano::app
