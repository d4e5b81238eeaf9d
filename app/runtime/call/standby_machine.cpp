/*
 * Decides, one step at a time, whether the standby Presenter is to be opened, left alone or
 * closed, and gives the states their printable names. A step first records the at-launch setting
 * and its change since the last step, then picks the next state from the current one. Within a
 * case the first matching check returns, so the order of the checks is their priority. The state
 * object carries all memory between steps, so the caller must pass the same one back.
 */
#include "runtime/call/standby_machine.hpp"

namespace brelvano::app {

std::string_view standby_state_name(StandbyStateKind state) {
  switch (state) {
    case StandbyStateKind::NoCall:
      return "noCall";
    case StandbyStateKind::Waiting:
      return "waiting";
    case StandbyStateKind::Standby:
      return "standby";
    case StandbyStateKind::Adopted:
      return "adopted";
    case StandbyStateKind::Suppressed:
      return "suppressed";
    case StandbyStateKind::Grace:
      return "grace";
  }
  return "noCall";
}

StandbyAction standby_step(StandbyState& s, const StandbyInput& in) {
  using K = StandbyStateKind;
  // Both edges are worked out before previous_at_launch is overwritten. Turning the setting on
  // arms the at-launch opening again after an earlier disarm.
  const bool rising = in.at_launch && !s.previous_at_launch;
  const bool falling = !in.at_launch && s.previous_at_launch;
  if (rising) s.armed = true;
  s.previous_at_launch = in.at_launch;

  const auto go = [&](K to, StandbyAction action = StandbyAction::None) {
    s.state = to;
    return action;
  };
  // The remembered call id keeps Suppressed in place until the call ends, another call takes over
  // or something becomes busy.
  const auto note_and_disarm = [&](K to) {
    s.suppressed_call_id = in.call_id;
    s.armed = false;
    return go(to);
  };
  const auto disarm = [&](K to) {
    s.armed = false;
    return go(to);
  };

  switch (s.state) {
    case K::NoCall:
    case K::Waiting:
      if (in.presenter_open) return go(K::Standby);
      if (!in.in_call && in.at_launch && s.armed && !in.busy) return go(K::Standby, StandbyAction::Open);
      if (!in.in_call) return go(K::NoCall);
      if (in.busy) return go(K::Adopted);
      if (in.open_on_call) return go(K::Standby, StandbyAction::Open);
      if (in.at_launch && s.armed) return go(K::Standby, StandbyAction::Open);
      return go(K::Waiting);
    case K::Standby:
      if (in.busy) return go(K::Adopted);
      // Open moves to Standby at once, so a Presenter missing here was either closed or never came
      // up. Both stop further openings for this call.
      if (!in.presenter_open && in.in_call) return note_and_disarm(K::Suppressed);
      if (!in.presenter_open) return disarm(K::NoCall);
      if (in.in_call && (in.at_launch || in.open_on_call)) return go(K::Standby);
      if (in.in_call) return go(K::Waiting, StandbyAction::Close);
      if (in.at_launch) return go(K::Standby);
      // Turning at-launch off closes at once; the end of a call gets the grace period, provided
      // open_on_call is still on.
      if (falling || !in.open_on_call) return go(K::NoCall, StandbyAction::Close);
      s.grace_deadline = in.now + in.grace;
      return go(K::Grace);
    case K::Adopted:
      if (in.busy) return go(K::Adopted);
      if (!in.presenter_open && in.in_call) return note_and_disarm(K::Suppressed);
      if (!in.presenter_open) return disarm(K::NoCall);
      if (in.in_call || in.at_launch) return go(K::Standby);
      // open_on_call is not looked at here: the next Grace step closes the Presenter if it is off.
      s.grace_deadline = in.now + in.grace;
      return go(K::Grace);
    case K::Suppressed:
      if (!in.in_call) return go(K::NoCall);
      if (in.busy) return go(K::Adopted);
      if (in.call_id == s.suppressed_call_id) return go(K::Suppressed);
      if (in.presenter_open) return go(K::Standby);
      if (in.open_on_call) return go(K::Standby, StandbyAction::Open);
      if (in.at_launch && s.armed) return go(K::Standby, StandbyAction::Open);
      return go(K::Waiting);
    case K::Grace:
      if (in.busy) return go(K::Adopted);
      if (!in.presenter_open) return disarm(K::NoCall);
      if (in.at_launch) return go(K::Standby);
      if (in.in_call) return go(K::Standby);
      if (!in.open_on_call) return go(K::NoCall, StandbyAction::Close);
      // With now at 100 and a grace of 30 the deadline is 130: a step at 129.9 still waits, one at
      // 130 closes.
      if (in.now < s.grace_deadline) return go(K::Grace);
      return go(K::NoCall, StandbyAction::Close);
  }
  return StandbyAction::None;
}

}  // namespace brelvano::app
