/*
 * Checks the standby state machine by stepping it with hand-written inputs, with no windows,
 * threads or clock. Each call to standby_step takes the current state and one input, changes the
 * state in place and returns the action that the caller has to carry out. Time is a plain number
 * in the input, so the grace deadlines are exact. One test runs a table of single steps from
 * prepared states; the others run sequences in which each step depends on the state the one before
 * it left.
 */
#include "runtime/call/standby_machine.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brelvano::app {
namespace {

using K = StandbyStateKind;
using A = StandbyAction;

// One step of the machine: the state and armed flag before it, the input, and what must hold after
// it. In rows that start from standby, adopted or grace, leaving presenter_open out means that the
// Presenter is gone, which counts as closed unless the input is busy, as busy is looked at first.
struct Row {
  const char* what;
  K from;
  StandbyInput in;
  bool armed_before;
  K to;
  A action;
  bool armed_after;
  std::uint64_t suppressed_after;
  double deadline_after;
};

// Not zero, so a row that wrongly clears the id shows up. Rows from the suppressed state use
// call_id 3 for the call that was closed and 4 for a new one. Closing during call 5 or 6 must
// replace the 3 with that id.
constexpr std::uint64_t kNoted = 3;      // the suppressed call id before every row
// Differs from the deadlines that rows compute, so a write is visible: entering grace at 40 with a
// grace of 30 gives 70, and at 10 it gives 40. Rows that do not enter grace must leave the 100
// alone.
constexpr double kOldDeadline = 100.0;  // the grace deadline before every row

// Each row of the machine's table, in its order, with the first condition of its state
// that holds. The at-launch input equals the previous one unless a row is about its edge.
const Row kRows[] = {
    {"noCall: Presenter open", K::NoCall, {.presenter_open = true}, true, K::Standby, A::None, true, kNoted, kOldDeadline},
    {"waiting: no call, at launch, armed, not busy", K::Waiting, {.at_launch = true}, true, K::Standby, A::Open, true,
     kNoted, kOldDeadline},
    {"noCall: no call (at launch but disarmed)", K::NoCall, {.at_launch = true}, false, K::NoCall, A::None, false,
     kNoted, kOldDeadline},
    {"waiting: in call and busy", K::Waiting, {.in_call = true, .busy = true}, true, K::Adopted, A::None, true, kNoted,
     kOldDeadline},
    {"noCall: in call, open on call", K::NoCall, {.in_call = true, .open_on_call = true}, true, K::Standby, A::Open,
     true, kNoted, kOldDeadline},
    {"waiting: in call, at launch and armed", K::Waiting, {.in_call = true, .at_launch = true}, true, K::Standby,
     A::Open, true, kNoted, kOldDeadline},
    {"noCall: in call", K::NoCall, {.in_call = true}, true, K::Waiting, A::None, true, kNoted, kOldDeadline},

    {"standby: busy", K::Standby, {.in_call = true, .busy = true}, true, K::Adopted, A::None, true, kNoted,
     kOldDeadline},
    {"standby: closed during a call", K::Standby, {.call_id = 5, .in_call = true, .open_on_call = true}, true,
     K::Suppressed, A::None, false, 5, kOldDeadline},
    {"standby: closed without a call", K::Standby, {.call_id = 5, .open_on_call = true}, true, K::NoCall, A::None,
     false, kNoted, kOldDeadline},
    {"standby: in call, open on call", K::Standby, {.in_call = true, .open_on_call = true, .presenter_open = true},
     true, K::Standby, A::None, true, kNoted, kOldDeadline},
    {"standby: in call, neither setting", K::Standby, {.in_call = true, .presenter_open = true}, true, K::Waiting,
     A::Close, true, kNoted, kOldDeadline},
    {"standby: at launch", K::Standby, {.at_launch = true, .presenter_open = true}, true, K::Standby, A::None, true,
     kNoted, kOldDeadline},
    {"standby: not open on call", K::Standby, {.presenter_open = true}, true, K::NoCall, A::Close, true, kNoted,
     kOldDeadline},
    {"standby: the call ended", K::Standby, {.now = 40, .grace = 30, .open_on_call = true, .presenter_open = true},
     true, K::Grace, A::None, true, kNoted, 70.0},

    {"adopted: busy", K::Adopted, {.busy = true}, true, K::Adopted, A::None, true, kNoted, kOldDeadline},
    {"adopted: closed during a call", K::Adopted, {.call_id = 6, .in_call = true}, true, K::Suppressed, A::None, false,
     6, kOldDeadline},
    {"adopted: closed without a call", K::Adopted, {.call_id = 6}, true, K::NoCall, A::None, false, kNoted,
     kOldDeadline},
    {"adopted: in call", K::Adopted, {.in_call = true, .presenter_open = true}, true, K::Standby, A::None, true, kNoted,
     kOldDeadline},
    {"adopted: otherwise", K::Adopted, {.now = 10, .grace = 30, .presenter_open = true}, true, K::Grace, A::None, true,
     kNoted, 40.0},

    {"suppressed: no call", K::Suppressed, {.call_id = 3, .open_on_call = true}, true, K::NoCall, A::None, true, kNoted,
     kOldDeadline},
    {"suppressed: busy", K::Suppressed, {.call_id = 3, .in_call = true, .busy = true}, true, K::Adopted, A::None, true,
     kNoted, kOldDeadline},
    {"suppressed: the same call", K::Suppressed, {.call_id = 3, .in_call = true, .open_on_call = true}, true,
     K::Suppressed, A::None, true, kNoted, kOldDeadline},
    {"suppressed: Presenter open", K::Suppressed, {.call_id = 4, .in_call = true, .presenter_open = true}, true,
     K::Standby, A::None, true, kNoted, kOldDeadline},
    {"suppressed: a new call, open on call", K::Suppressed, {.call_id = 4, .in_call = true, .open_on_call = true},
     true, K::Standby, A::Open, true, kNoted, kOldDeadline},
    {"suppressed: a new call, at launch and armed", K::Suppressed, {.call_id = 4, .in_call = true, .at_launch = true},
     true, K::Standby, A::Open, true, kNoted, kOldDeadline},
    {"suppressed: otherwise", K::Suppressed, {.call_id = 4, .in_call = true, .at_launch = true}, false, K::Waiting,
     A::None, false, kNoted, kOldDeadline},

    {"grace: busy", K::Grace, {.busy = true}, true, K::Adopted, A::None, true, kNoted, kOldDeadline},
    {"grace: closed", K::Grace, {.open_on_call = true}, true, K::NoCall, A::None, false, kNoted, kOldDeadline},
    {"grace: at launch", K::Grace, {.at_launch = true, .presenter_open = true}, true, K::Standby, A::None, true, kNoted,
     kOldDeadline},
    {"grace: in call", K::Grace, {.in_call = true, .presenter_open = true}, true, K::Standby, A::None, true, kNoted,
     kOldDeadline},
    {"grace: not open on call", K::Grace, {.now = 50, .presenter_open = true}, true, K::NoCall, A::Close, true, kNoted,
     kOldDeadline},
    {"grace: before the deadline", K::Grace, {.now = 99.9, .open_on_call = true, .presenter_open = true}, true,
     K::Grace, A::None, true, kNoted, kOldDeadline},
    {"grace: the deadline reached", K::Grace, {.now = 100, .open_on_call = true, .presenter_open = true}, true,
     K::NoCall, A::Close, true, kNoted, kOldDeadline},
};

TEST(StandbyMachine, EveryRowOfTheTable) {
  // Makes adding or dropping a row a deliberate change: 7 rows from noCall and waiting, 8 from
  // standby, 5 from adopted, 7 from suppressed and 7 from grace.
  static_assert(std::size(kRows) == 34);
  for (const Row& row : kRows) {
    // A new state for each row keeps the rows independent, so one failing row does not disturb the
    // next.
    StandbyState state;
    state.state = row.from;
    state.grace_deadline = kOldDeadline;
    state.suppressed_call_id = kNoted;
    state.armed = row.armed_before;
    // Equal values mean no edge. Otherwise a rising edge would re-arm the machine and rows that
    // start disarmed with at_launch set would give another result.
    state.previous_at_launch = row.in.at_launch;
    const A action = standby_step(state, row.in);
    // Expectations rather than assertions, so one run reports each row that is wrong, named by its
    // text.
    EXPECT_EQ(state.state, row.to) << row.what << ": " << standby_state_name(state.state);
    EXPECT_EQ(action, row.action) << row.what;
    EXPECT_EQ(state.armed, row.armed_after) << row.what;
    EXPECT_EQ(state.suppressed_call_id, row.suppressed_after) << row.what;
    // Exact comparison of doubles is fine here, because the deadlines are sums of small whole
    // numbers.
    EXPECT_EQ(state.grace_deadline, row.deadline_after) << row.what;
    // The step must remember the input's at_launch whatever branch it took, or the next step would
    // see an edge that did not happen.
    EXPECT_EQ(state.previous_at_launch, row.in.at_launch) << row.what;
  }
}

TEST(StandbyMachine, StateNames) {
  const std::pair<K, const char*> names[] = {{K::NoCall, "noCall"},   {K::Waiting, "waiting"},
                                             {K::Standby, "standby"}, {K::Adopted, "adopted"},
                                             {K::Suppressed, "suppressed"}, {K::Grace, "grace"}};
  for (const auto& [kind, name] : names) EXPECT_EQ(standby_state_name(kind), name);
  // The values are in field order: state, grace deadline, suppressed call id, armed, previous
  // at-launch input. The machine begins armed, and with the previous input false, so at_launch set
  // in the very first step is already a rising edge.
  EXPECT_EQ(StandbyState{}, (StandbyState{K::NoCall, 0.0, 0, true, false})) << "the initial value";
}

TEST(StandbyMachine, TheAtLaunchEdges) {
  // A rising edge re-arms: the at-launch Presenter opens again.
  StandbyState state;
  // Disarmed, at_launch alone opens nothing, as the table shows. Here the previous input is still
  // false, so the step sees a rising edge and arms the machine before it looks at the conditions.
  state.armed = false;
  EXPECT_EQ(standby_step(state, {.at_launch = true}), A::Open);
  EXPECT_EQ(state.state, K::Standby);
  EXPECT_TRUE(state.armed);

  // A falling edge in standby closes at once, open on call or not: no grace.
  EXPECT_EQ(standby_step(state, {.now = 5, .open_on_call = true, .presenter_open = true}), A::Close);
  EXPECT_EQ(state.state, K::NoCall);

  // Without an edge the same input goes into grace.
  state = StandbyState{K::Standby, 0, 0, true, false};
  // The previous at-launch input is false in this state and in the step, so the same values that
  // closed the Presenter above now read as a call that ended.
  EXPECT_EQ(standby_step(state, {.now = 5, .open_on_call = true, .presenter_open = true}), A::None);
  EXPECT_EQ(state.state, K::Grace);
}

TEST(StandbyMachine, AFailedOpenAtLaunchDisarmsUntilTheInputRisesAgain) {
  StandbyState state;
  const StandbyInput launch{.at_launch = true};
  // The machine moves to standby as soon as it asks for the opening, before anyone knows whether
  // it worked. A failure therefore has to be reported by a further step.
  ASSERT_EQ(standby_step(state, launch), A::Open);
  // The open failed: the loop steps once more with no Presenter and ignores that action.
  StandbyInput failed = launch;
  // In standby without a call, a missing Presenter is treated like one closed by hand: back to
  // noCall and disarmed. That is what prevents an attempt on each pass of the loop.
  failed.presenter_open = false;
  (void)standby_step(state, failed);
  EXPECT_EQ(state.state, K::NoCall);
  EXPECT_FALSE(state.armed);
  // The input has been true since the first step, so there is no new edge and the machine stays
  // disarmed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(standby_step(state, launch), A::None) << "not retried";
  // An empty input lowers at_launch. There is no Presenter to close, so the falling edge gives no
  // action, but it makes the next rise count.
  EXPECT_EQ(standby_step(state, {}), A::None);
  EXPECT_EQ(standby_step(state, launch), A::Open) << "after false and true again";
}

TEST(StandbyMachine, ACallOpensTheStandbyThenGraceThenClose) {
  StandbyState state;
  // openPresenterOnCall on, no session: a call opens (waiting is skipped).
  EXPECT_EQ(standby_step(state, {.call_id = 1, .now = 0, .in_call = true, .open_on_call = true}), A::Open);
  EXPECT_EQ(state.state, K::Standby);
  EXPECT_EQ(standby_step(state, {.call_id = 1, .now = 2, .in_call = true, .open_on_call = true, .presenter_open = true}),
            A::None);
  // The call ends: grace until 30 s later.
  EXPECT_EQ(standby_step(state, {.call_id = 1, .now = 12, .open_on_call = true, .presenter_open = true}), A::None);
  EXPECT_EQ(state.state, K::Grace);
  // The call was seen to end at 12, and the input's default grace of 30 gives 42. The deadline is
  // set once on entry; the steps at 41.9 and 42 do not push it back.
  EXPECT_EQ(state.grace_deadline, 42.0);
  EXPECT_EQ(standby_step(state, {.call_id = 1, .now = 41.9, .open_on_call = true, .presenter_open = true}), A::None);
  // The deadline itself counts as reached: 41.9 still waits, 42 closes.
  EXPECT_EQ(standby_step(state, {.call_id = 1, .now = 42, .open_on_call = true, .presenter_open = true}), A::Close);
  EXPECT_EQ(state.state, K::NoCall);

  // A call inside the grace: standby again, nothing new opened.
  state = StandbyState{K::Grace, 42, 0, true, false};
  // At 30 the deadline of 42 is still ahead and the Presenter is still open, so returning to
  // standby needs no action.
  EXPECT_EQ(standby_step(state, {.call_id = 2, .now = 30, .in_call = true, .open_on_call = true, .presenter_open = true}),
            A::None);
  EXPECT_EQ(state.state, K::Standby);

  // With neither setting a call only waits.
  state = StandbyState{};
  EXPECT_EQ(standby_step(state, {.call_id = 1, .in_call = true}), A::None);
  EXPECT_EQ(state.state, K::Waiting);
}

TEST(StandbyMachine, ClosedByHandStaysClosedForTheCallAndReopensForANewOne) {
  StandbyState state{K::Standby, 0, 0, true, false};
  // No presenter_open during a call means that the user closed it. The machine stores call id 4,
  // and while that id lasts open_on_call is ignored.
  EXPECT_EQ(standby_step(state, {.call_id = 4, .in_call = true, .open_on_call = true}), A::None);
  EXPECT_EQ(state.state, K::Suppressed);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(standby_step(state, {.call_id = 4, .in_call = true, .open_on_call = true}), A::None) << "the same call";
  }
  // Closing by hand also disarmed the machine, but that limits just the at-launch opening. A call
  // with another id opens through open_on_call all the same.
  EXPECT_EQ(standby_step(state, {.call_id = 5, .in_call = true, .open_on_call = true}), A::Open) << "a new call id";
  EXPECT_EQ(state.state, K::Standby);

  // Live during standby: adopted, no action; the session ends with the Presenter kept and
  // the call on: standby.
  EXPECT_EQ(standby_step(state, {.call_id = 5, .in_call = true, .open_on_call = true, .busy = true}), A::None);
  EXPECT_EQ(state.state, K::Adopted);
  // The session has ended, so busy is gone, while the Presenter is still there and the call goes
  // on. The machine takes the window back without asking for a new one.
  EXPECT_EQ(standby_step(state, {.call_id = 5, .in_call = true, .open_on_call = true, .presenter_open = true}),
            A::None);
  EXPECT_EQ(state.state, K::Standby);
}

}  // namespace
}  // namespace brelvano::app
