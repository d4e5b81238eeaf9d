/*
 * Checks when the application's windows are hidden from screen capture and how a temporary
 * screenshot allowance lifts that. CaptureExclusion holds the mode, the call and presenting flags
 * and the allowance deadline; compute_capture_state turns them into a state, and a change is
 * handed to the installed apply function. Most tests read the returned state and count those
 * applies, moving time through an adjustable clock. One test runs the real timer thread, and the
 * last two cover X11, where windows cannot be excluded.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "../runtime/canvas/presenter_opening.hpp"
#include "../runtime/capture_exclusion.hpp"
#include "support/log_capture.hpp"
#include "brelvano/core/json.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using core::CaptureMode;
using std::chrono::nanoseconds;

// A clock that runs with real time plus an offset the test moves.
struct TestClock {
  // Atomic because the timer thread reads the clock while the test moves it.
  std::atomic<long long> offset_ns{0};
  // The returned function points to this object, which must outlive the CaptureExclusion that uses
  // it.
  CaptureExclusion::Clock clock() {
    return [this] { return std::chrono::steady_clock::now() + nanoseconds(offset_ns.load()); };
  }
  // Moving the offset does not wake a timer that is already sleeping. Its wait was worked out from
  // the old time, so the timer test calls wake_timer afterwards.
  void advance(nanoseconds by) { offset_ns += by.count(); }
};

// A record with the rules of a platform that can exclude windows, counting its applies.
struct Excluding {
  // Declared before the exclusion because its clock is needed to build it, and so destroyed after
  // it.
  TestClock time;
  CaptureExclusion exclusion{true, time.clock()};
  // Guards the list below, since the timer thread applies states as well as the test's own thread.
  std::mutex mutex;
  std::vector<CaptureState> applied;
  Excluding() {
    // Installed before init, yet the tests still count zero applies after it: init sets the
    // starting mode without sending it.
    exclusion.set_apply([this](const CaptureState& state) {
      const std::scoped_lock lock(mutex);
      applied.push_back(state);
    });
  }
  std::size_t applies() {
    const std::scoped_lock lock(mutex);
    return applied.size();
  }
};

CaptureState state(CaptureMode mode, bool capturable, std::optional<CaptureReason> reason,
                   std::optional<std::uint32_t> left) {
  return CaptureState{mode, capturable, reason, left};
}

TEST(CaptureState, DecisionTable) {
  const auto deadline = nanoseconds(std::chrono::seconds(1000));
  // That is 700.8 s on a scale where the deadline is 1000 s. Part seconds round up, so the rows
  // expect 300.
  const auto running = deadline - nanoseconds(299'200'000'000);  // 299.2 s left
  struct Row {
    CaptureMode mode;
    bool in_call;
    bool presenting;
    bool allowance;
    bool capturable;
    std::optional<CaptureReason> reason;
  };
  // Never gives no reason even during a call, Always gives its own, and Automatic names the call
  // before the Presenter when both are true. Windows are capturable when there is no reason or an
  // allowance runs.
  const Row rows[] = {
      {CaptureMode::Never, true, true, true, true, std::nullopt},
      {CaptureMode::Always, false, false, false, false, CaptureReason::Always},
      {CaptureMode::Always, true, true, true, true, CaptureReason::Always},
      {CaptureMode::Automatic, true, true, false, false, CaptureReason::Call},
      {CaptureMode::Automatic, false, true, false, false, CaptureReason::Presenter},
      {CaptureMode::Automatic, true, false, true, true, CaptureReason::Call},
      {CaptureMode::Automatic, false, true, true, true, CaptureReason::Presenter},
      {CaptureMode::Automatic, false, false, true, true, std::nullopt},
  };
  for (const auto& row : rows) {
    CaptureExclusionFields fields{row.mode, row.in_call, row.presenting, deadline};
    const auto now = row.allowance ? running : deadline;  // the exact deadline counts as ended
    const auto got = compute_capture_state(fields, now, true);
    EXPECT_EQ(got.capturable, row.capturable) << static_cast<int>(row.mode) << row.in_call << row.presenting;
    EXPECT_EQ(got.reason, row.reason);
    // The seconds are reported for a running allowance even where nothing is hidden, as in the
    // Never row. This function drops nothing; cancelling a pointless allowance is left to
    // CaptureExclusion.
    EXPECT_EQ(got.allowance_secs_left, row.allowance ? std::optional<std::uint32_t>(300) : std::nullopt);
    // Where windows cannot be excluded, every state is the truthful one.
    EXPECT_EQ(compute_capture_state(fields, now, false), state(row.mode, true, std::nullopt, std::nullopt));
  }
  // A 0.4 s remainder is one second; a far deadline is clamped.
  CaptureExclusionFields fields{CaptureMode::Always, false, false, nanoseconds(400'000'000)};
  EXPECT_EQ(compute_capture_state(fields, nanoseconds(0), true).allowance_secs_left, 1u);
  fields.allowance_deadline = nanoseconds::max();
  // The largest nanosecond count is about 9.2 billion seconds, more than 32 bits hold, so it must
  // stop at the maximum and not wrap to a small number.
  EXPECT_EQ(compute_capture_state(fields, nanoseconds(0), true).allowance_secs_left, 4294967295u);
}

TEST(CaptureState, JsonHasItsFourMembersInOrder) {
  // Whole strings are compared because a parsed object would hide the order. Absent values are
  // written as null, not left out.
  EXPECT_EQ(capture_state_json(state(CaptureMode::Never, true, std::nullopt, std::nullopt)),
            R"({"captureMode":"never","capturable":true,"reason":null,"allowanceSecsLeft":null})");
  EXPECT_EQ(capture_state_json(state(CaptureMode::Automatic, true, CaptureReason::Call, 299)),
            R"({"captureMode":"automatic","capturable":true,"reason":"call","allowanceSecsLeft":299})");
}

TEST(ScreenshotAllowance, GrantCountsDownAndRestarts) {
  Excluding e;
  e.exclusion.init(CaptureMode::Never);
  // Nothing hidden: a grant changes nothing and sends nothing.
  EXPECT_EQ(e.exclusion.grant_allowance(), state(CaptureMode::Never, true, std::nullopt, std::nullopt));
  EXPECT_EQ(e.applies(), 0u);

  e.exclusion.set_mode(CaptureMode::Always);
  ASSERT_EQ(e.applies(), 1u);
  EXPECT_EQ(e.exclusion.grant_allowance(), state(CaptureMode::Always, true, CaptureReason::Always, 300));
  EXPECT_EQ(e.applies(), 2u);
  e.time.advance(1500ms);
  // 300 - 1.5 = 298.5 s, rounded up to 299.
  EXPECT_EQ(e.exclusion.read().allowance_secs_left, 299u);
  e.time.advance(120s);
  // About 178.5 s were left. A second grant starts again from 300 and does not add to the rest,
  // and it is sent although the windows were capturable already.
  EXPECT_EQ(e.exclusion.grant_allowance().allowance_secs_left, 300u);
  EXPECT_EQ(e.applies(), 3u);

  // A mode change cancels it.
  EXPECT_EQ(e.exclusion.set_mode(CaptureMode::Automatic), state(CaptureMode::Automatic, true, std::nullopt, std::nullopt));
  EXPECT_FALSE(e.exclusion.fields().allowance_deadline.has_value());
}

TEST(ScreenshotAllowance, HideAgainAndPresentingEndIt) {
  Excluding e;
  e.exclusion.init(CaptureMode::Automatic);
  // No allowance: unchanged, nothing sent.
  EXPECT_EQ(e.exclusion.end_allowance(), state(CaptureMode::Automatic, true, std::nullopt, std::nullopt));
  EXPECT_EQ(e.applies(), 0u);

  e.exclusion.set_in_call(true);
  e.exclusion.grant_allowance();
  EXPECT_EQ(e.exclusion.end_allowance(), state(CaptureMode::Automatic, false, CaptureReason::Call, std::nullopt));

  // Presenting that starts cancels a running allowance.
  e.exclusion.grant_allowance();
  const auto before = e.applies();
  // The reason stays Call, which goes before Presenter. What changes is that the allowance is gone
  // and the windows are hidden again, hence the one apply.
  EXPECT_EQ(e.exclusion.set_presenting(true), state(CaptureMode::Automatic, false, CaptureReason::Call, std::nullopt));
  EXPECT_EQ(e.applies(), before + 1);
  // An unchanged refresh applies nothing.
  refresh_capture_exclusion(e.exclusion, true);
  EXPECT_EQ(e.applies(), before + 1);

  // The call ends while not presenting: nothing hidden, the allowance goes.
  e.exclusion.set_presenting(false);
  e.exclusion.grant_allowance();
  // With the call over, Automatic has nothing to hide. An allowance kept here would lift the
  // hiding of the next call unasked.
  EXPECT_EQ(e.exclusion.set_in_call(false), state(CaptureMode::Automatic, true, std::nullopt, std::nullopt));
  EXPECT_FALSE(e.exclusion.fields().allowance_deadline.has_value());

  // A Presenter being opened counts as presenting, through the openings' own guard, until
  // the guard lets go.
  {
    PresenterCountGuard opening = PresenterCountGuard::arm(nullptr);
    // The argument says that no Presenter is open, so the reason found next can come from the
    // armed guard alone.
    refresh_capture_exclusion(e.exclusion, false);
    EXPECT_EQ(e.exclusion.read().reason, CaptureReason::Presenter);
  }
  refresh_capture_exclusion(e.exclusion, false);
  EXPECT_EQ(e.exclusion.read().reason, std::nullopt);
}

TEST(CaptureTimer, EndsTheAllowanceJustAfterItsDeadlineWithOneApply) {
  Excluding e;
  e.exclusion.init(CaptureMode::Always);
  std::atomic<int> tray_refreshes{0};
  // run_timer blocks until stop_timer is called, so it needs a thread of its own. The callback
  // runs on that thread, which is why the counter is atomic.
  std::thread timer([&] { e.exclusion.run_timer([&] { ++tray_refreshes; }); });
  e.exclusion.grant_allowance();
  ASSERT_EQ(e.applies(), 1u);

  // 60.01 s left: the menu is refreshed as the minutes left step down.
  e.time.advance(300s - 60010ms);
  e.exclusion.wake_timer();
  // Waits at most 600 * 5 ms = 3 s, and normally leaves much sooner.
  for (int i = 0; i < 600 && tray_refreshes == 0; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_GE(tray_refreshes.load(), 1);
  // A menu refresh is not an apply: the capture state has not changed.
  EXPECT_EQ(e.applies(), 1u);

  // 40 ms before the deadline: it ends about 5 ms after it, once.
  const auto deadline = *e.exclusion.fields().allowance_deadline;
  e.time.advance(deadline - e.exclusion.now() - 40ms);
  // Read before the time left, so any delay between the two readings makes the measured time
  // longer and cannot let the check below fail for a timer that was punctual.
  const auto woken = std::chrono::steady_clock::now();
  const auto left = deadline - e.exclusion.now();
  e.exclusion.wake_timer();
  while (e.applies() < 2 && std::chrono::steady_clock::now() - woken < 3s) std::this_thread::sleep_for(1ms);
  const auto took = std::chrono::steady_clock::now() - woken;
  ASSERT_EQ(e.applies(), 2u);
  EXPECT_GE(took, left);
  EXPECT_EQ(e.applied.back(), state(CaptureMode::Always, false, CaptureReason::Always, std::nullopt));
  // Gives a timer that failed to forget the deadline time to apply a second time.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(e.applies(), 2u);

  // Must come before the join, which would otherwise wait for a loop that has not been told to
  // end.
  e.exclusion.stop_timer();
  timer.join();
}

TEST(CaptureExclusionOnX11, NeverHidesAndSaysSo) {
  testing::LogCapture log;
  // The failure is logged once per process, so the count below would depend on the tests run
  // earlier without this reset.
  reset_capture_exclusion_log_for_testing();
  CaptureExclusion exclusion(X11WindowCaptureExclusion().can_exclude_windows());
  std::vector<CaptureState> applied;
  exclusion.set_apply([&](const CaptureState& s) { applied.push_back(s); });
  exclusion.init(CaptureMode::Automatic);
  // init set Automatic, so going to Always and back makes two real changes. The call, presenting
  // and allowance steps between them alter nothing that X11 can show, and send nothing.
  for (const auto mode : {CaptureMode::Always, CaptureMode::Automatic}) {
    exclusion.set_mode(mode);
    exclusion.set_in_call(true);
    exclusion.set_presenting(true);
    EXPECT_EQ(exclusion.grant_allowance(), state(mode, true, std::nullopt, std::nullopt));
    EXPECT_EQ(exclusion.end_allowance(), state(mode, true, std::nullopt, std::nullopt));
  }
  // Only the two mode changes were sent.
  ASSERT_EQ(applied.size(), 2u);

  X11WindowCaptureExclusion windows;
  std::vector<std::string> emitted;
  CaptureExclusionEffects effects;
  effects.windows = &windows;
  // Runs the job at once on this thread, so the effects are complete when apply_capture_exclusion
  // returns.
  effects.run_on_main = [](std::function<void()> job) {
    job();
    return true;
  };
  effects.emit = [&](const CaptureState& s) -> std::expected<void, EventError> {
    emitted.push_back(capture_state_json(s));
    return {};
  };
  // Applied twice with the same state: the event and the state line must come both times, the
  // unsupported message just once.
  apply_capture_exclusion(exclusion, effects, exclusion.read());
  apply_capture_exclusion(exclusion, effects, exclusion.read());
  ASSERT_EQ(emitted.size(), 2u);
  EXPECT_EQ(emitted[0], R"({"captureMode":"automatic","capturable":true,"reason":null,"allowanceSecsLeft":null})");
  EXPECT_EQ(log.matching("capture exclusion failed: unsupported on this platform: capture exclusion").size(), 1u);
  EXPECT_EQ(log.matching("Brelvano's windows are capturable (mode Automatic, reason none, allowance none s left)").size(),
            2u);
}

// A platform that refuses Studio's window still has its panels follow the decision.
TEST(CaptureExclusionOnX11, ThePanelsFollowEvenWhenStudiosWindowCannotBeSet) {
  struct Recording final : WindowCaptureExclusion {
    [[nodiscard]] bool can_exclude_windows() const override { return false; }
    // The error must not end the work early, or the panels below would never be told.
    platform::Result<> set_studio_capturable(bool) override {
      return std::unexpected(platform::PlatformError::unsupported("capture exclusion"));
    }
    void set_panels_capturable(bool capturable) override { panels.push_back(capturable); }
    std::vector<bool> panels;
  } windows;
  reset_capture_exclusion_log_for_testing();
  CaptureExclusion exclusion(false);
  exclusion.init(CaptureMode::Always);
  // Always would ask for hidden windows on a platform that can hide them; here the one recorded
  // value has to be true.
  apply_sharing_type_on_main(exclusion, windows);
  EXPECT_EQ(windows.panels, std::vector<bool>{true}) << "capturable on X11, whatever the mode";
}

}  // namespace
}  // namespace brelvano::app
