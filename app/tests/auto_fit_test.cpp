// Automatic fitting's bookkeeping and its thread's loop on a scripted clock: when layout
// changes make a run due, and when a run's outcome is worth telling Studio.
#include <gtest/gtest.h>

#include <deque>

#include "runtime/window_size/auto_fit.hpp"
#include "support/log_capture.hpp"
#include "window_size_fixture.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;

// The clock's epoch. Instants in these tests are offsets from it, so no test waits for real time.
const AutoFitClock::time_point kStart{};

// The canvas size is fixed, so two signatures made here differ only in their ids, the order of the
// ids or the layout kind.
LayoutSignature grid(std::vector<std::uint32_t> ids, core::LayoutKind kind = core::LayoutKind::AutoGrid) {
  LayoutSignature s;
  s.placements = std::move(ids);
  s.canvas_width = 1280;
  s.canvas_height = 720;
  s.layout = kind;
  return s;
}

TEST(NoteLayoutForAutoFit, EachChangeArmsTheDeadlineAndOnlyNewKindsAndSwitchingOnMoveTheGeneration) {
  AutoFitState state;
  // One remembered window, to show that layout changes and switching off keep it and that only the
  // end of the session drops it.
  state.windows[1] = FitMemory{0, std::nullopt};
  auto focused = grid({1, 2});
  focused.focus = 2;
  // The rows run in turn on the one state, so each depends on those before it. A deadline is the
  // row's instant plus 300 ms: the focus change at 200 ms moves it from 300 to 500. Switching on
  // arms it even when the layout is the one already noted, as at 500 ms, which gives 800.
  const struct {
    std::string_view what;
    std::optional<LayoutSignature> layout;
    bool enabled;
    std::chrono::milliseconds at;
    std::uint64_t generation;
    std::optional<std::chrono::milliseconds> deadline;
  } steps[] = {
      {"the first layout", grid({1, 2}), true, 0ms, 1, 300ms},
      {"the same layout leaves a pending deadline", grid({1, 2}), true, 100ms, 1, 300ms},
      {"another focus re-arms", focused, true, 200ms, 1, 500ms},
      {"another kind moves the generation", grid({1, 2}, core::LayoutKind::FocusFilmstrip), true, 250ms, 2, 550ms},
      {"switched off", grid({1, 2}), false, 300ms, 2, std::nullopt},
      {"a change while off", grid({2, 1}), false, 400ms, 2, std::nullopt},
      {"switched on again", grid({2, 1}), true, 500ms, 3, 800ms},
      {"off, then on with a change", grid({2, 1}), false, 600ms, 3, std::nullopt},
      {"", grid({1}), true, 700ms, 4, 1000ms},
  };
  for (const auto& s : steps) {
    note_layout_for_auto_fit(state, s.layout, s.enabled, kStart + s.at);
    EXPECT_EQ(state.generation, s.generation) << s.what;
    EXPECT_EQ(state.deadline, s.deadline ? std::optional(kStart + *s.deadline) : std::nullopt) << s.what;
    // The layout is noted while fitting is off too, so state.layout follows each row.
    EXPECT_EQ(state.layout, s.layout) << s.what;
    EXPECT_EQ(state.enabled, s.enabled) << s.what;
  }
  EXPECT_EQ(state.windows.size(), 1u);
  // The session ends: everything but the generation is forgotten.
  state.last_outcome = AutoFitOutcome{{1, 10}};
  // The generation stays at 4 and does not start again, so a number from the old session cannot
  // come up again in the next one.
  note_layout_for_auto_fit(state, std::nullopt, false, kStart + 800ms);
  EXPECT_FALSE(state.layout);
  EXPECT_FALSE(state.last_outcome);
  EXPECT_FALSE(state.deadline);
  EXPECT_TRUE(state.windows.empty());
  EXPECT_FALSE(state.enabled);
  EXPECT_EQ(state.generation, 4u);
}

TEST(AutoFitOutcome, MentionedSkipsAndPartialWindowsSortedOnce) {
  FitReport report;
  // Five skips and two partial windows give four pairs of window id and cause number. Windows 2
  // and 4 do not appear, so NoCell and TestPattern are not mentioned, and of window 1's two skips
  // one is left. Both partial windows carry 10, and the pairs come out sorted though the report
  // names 3 before 1.
  report.skipped = {fit_skip(3, "C", FitSkipReason::Minimized), fit_skip(1, "A", FitSkipReason::UserResized),
                    fit_skip(2, "B", FitSkipReason::NoCell), fit_skip(1, "A", FitSkipReason::Gone),
                    fit_skip(4, "D", FitSkipReason::TestPattern)};
  report.partial = {3, 1};
  EXPECT_EQ(auto_fit_outcome(report), (AutoFitOutcome{{1, 6}, {1, 10}, {3, 2}, {3, 10}}));
}

// The thread's loop against a script: session changes at given instants, a clock that
// jumps to the next change or to the deadline the loop waits for.
class AutoFitLoop : public testing::WindowSizeFixture {
 protected:
  struct Change {
    std::chrono::milliseconds at;
    std::optional<LayoutSignature> layout;
  };
  // Runs the loop on the test's own thread until wait returns false. The clock, the layout and the
  // recorded lists are members, so a second call goes on from where the first one stopped.
  void run(std::deque<Change> changes) {
    AutoFitIo loop;
    loop.wait = [&](std::optional<AutoFitClock::time_point> limit) {
      // A change is delivered if it comes no later than the deadline; at the same instant the
      // change wins. Without a deadline the clock jumps straight to the next change.
      if (!changes.empty() && (!limit || kStart + changes.front().at <= *limit)) {
        now = kStart + changes.front().at;
        layout = changes.front().layout;
        changes.pop_front();
        return true;
      }
      if (!limit) return false;  // nothing more will come: the channel closes
      // The deadline may already lie behind the clock, which must not run backwards.
      now = std::max(now, *limit);
      return true;
    };
    loop.now = [&] { return now; };
    loop.enabled = [&] { return enabled; };
    loop.layout = [&] { return layout; };
    // Notes the instant of the run, then gives the next answer. The last answer stays in the queue
    // and repeats; with no answers set, each run gets an empty report.
    loop.fit_all = [&]() -> std::expected<FitReport, CommandError> {
      runs.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(now - kStart));
      if (answers.empty()) return FitReport{};
      auto next = answers.front();
      if (answers.size() > 1) answers.pop_front();
      return next;
    };
    loop.send_windows_resized = [&](const FitReport& r) { sent.push_back(fit_report_json(r)); };
    run_auto_fit(*state, loop);
  }
  // A report in which one window was resized but only partly fitted, so that it has an outcome
  // worth telling.
  static FitReport partial(std::uint32_t source) {
    FitTally tally;
    tally.done = {{source, "Client"}};
    tally.partial = {{source, "Client"}};
    tally.resized = 1;
    return summarize_fit_report(WindowSizeAction::FitToCell, true, tally);
  }

  AutoFitClock::time_point now = kStart;
  bool enabled = true;
  std::optional<LayoutSignature> layout;
  std::deque<std::expected<FitReport, CommandError>> answers;
  std::vector<std::chrono::milliseconds> runs;
  std::vector<std::string> sent;
};

TEST_F(AutoFitLoop, ThreeChangesAHundredMillisecondsApartGiveOneRunThreeHundredAfterTheLast) {
  // The deadline moves from 300 to 400 and then to 500 ms, and only the last one is reached.
  run({{0ms, grid({1})}, {100ms, grid({1, 2})}, {200ms, grid({1, 2, 3})}});
  EXPECT_EQ(runs, std::vector<std::chrono::milliseconds>{500ms});
}

TEST_F(AutoFitLoop, AWakeWithTheSameLayoutNeitherRunsNorMovesThePendingRun) {
  // The wake at 250 ms leaves the deadline at 300. The one at 1000 finds nothing pending and arms
  // nothing; the new layout at 1100 gives the run at 1400.
  run({{0ms, grid({1})}, {250ms, grid({1})}, {1000ms, grid({1})}, {1100ms, grid({2})}});
  EXPECT_EQ(runs, (std::vector<std::chrono::milliseconds>{300ms, 1400ms}));
}

TEST_F(AutoFitLoop, TheSameOutcomeIsToldOnceUntilARunHasNothingToSay) {
  // The first run is told, the second says the same and is kept quiet, the empty third one clears
  // the memory, and so the fourth is told again: four runs, two messages.
  answers = {partial(2), partial(2), FitReport{}, partial(2)};
  run({{0ms, grid({1, 2})}, {1000ms, grid({2, 1})}, {2000ms, grid({1, 2})}, {3000ms, grid({2, 1})}});
  ASSERT_EQ(runs.size(), 4u);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], fit_report_json(partial(2)));
  EXPECT_EQ(sent[0].find(R"("automatic":true)") != std::string::npos, true);
}

TEST_F(AutoFitLoop, AFailedRunIsLoggedAndAnEndedSessionForgetsTheWindows) {
  // The one answer is an error, which stands for a session that ended before the run.
  answers = {std::unexpected(CommandError::no_session())};
  {
    // The braces release the lock before run(), which works on the same state on this thread.
    std::lock_guard lock(state->window_size.auto_fit.lock);
    state->window_size.auto_fit.value.windows[1] = FitMemory{};
    state->window_size.auto_fit.value.last_outcome = AutoFitOutcome{{1, 10}};
  }
  LogCapture logs;
  // The layout at 400 ms is the one already noted, so there is one run, at 300 ms, and one log
  // line.
  run({{0ms, grid({1})}, {400ms, grid({1})}});
  EXPECT_EQ(logs.matching("auto-fit: Brelvano Presenter isn't open").size(), 1u);
  {
    std::lock_guard lock(state->window_size.auto_fit.lock);
    // A failed run leaves the last outcome as it was; only the missing layout in the next run()
    // clears it.
    EXPECT_EQ(state->window_size.auto_fit.value.last_outcome, (AutoFitOutcome{{1, 10}}));
  }
  run({{500ms, std::nullopt}});
  std::lock_guard lock(state->window_size.auto_fit.lock);
  EXPECT_TRUE(state->window_size.auto_fit.value.windows.empty());
  EXPECT_FALSE(state->window_size.auto_fit.value.last_outcome);
}

TEST_F(AutoFitLoop, SwitchedOffNothingRuns) {
  enabled = false;
  // Nothing sets a deadline while fitting is off, so the loop ends once both changes are used up.
  run({{0ms, grid({1})}, {100ms, grid({1, 2})}});
  EXPECT_TRUE(runs.empty());
}

}  // namespace
}  // namespace brelvano::app
