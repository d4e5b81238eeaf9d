// The update-check thread on a fake clock: when it looks, when it checks, and which
// versions it announces.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "runtime/updater/update_thread.hpp"
#include "support/log_capture.hpp"
#include "support/update_state.hpp"

namespace brelvano::app::updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Time moves only by the loop's sleeps; `before_sleep` lets a test act at a given time.
class FakeClock final : public UpdaterClock {
 public:
  // `end_` is computed from `start_`, which therefore has to be declared before it.
  explicit FakeClock(std::chrono::seconds run_for) : end_(start_ + run_for) {}
  Clock::time_point now() const override { return now_; }
  // The hook runs before time moves, so it sees the moment the sleep begins. A false result tells
  // the loop to stop; a sleep that ends exactly on `end_` still returns true, so that moment gets
  // its look.
  bool sleep_for(std::chrono::milliseconds duration) override {
    if (before_sleep) before_sleep(elapsed());
    now_ += duration;
    return now_ <= end_;
  }
  [[nodiscard]] std::chrono::seconds elapsed() const {
    return std::chrono::duration_cast<std::chrono::seconds>(now_ - start_);
  }
  std::function<void(std::chrono::seconds)> before_sleep;

 private:
  Clock::time_point start_{std::chrono::hours(1000)};
  Clock::time_point now_ = start_;
  Clock::time_point end_;
};

// `shared` belongs to the fixture, not to run(), so what one run announced is still remembered in
// the next run of the same test.
struct UpdateThread : ::testing::Test {
  std::shared_ptr<AppState> state = testing::make_update_state();
  UpdaterShared shared;
  std::vector<std::chrono::seconds> checks;
  std::vector<std::string> toasts;
  std::deque<std::expected<UpdateStatus, CommandError>> answers;  // the last one repeats

  void run(FakeClock& clock) {
    UpdateLoop loop;
    loop.state = [this] { return state; };
    loop.check = [this, &clock]() -> std::expected<UpdateStatus, CommandError> {
      checks.push_back(clock.elapsed());
      // With no answers set, a check reports that 1.0.5 is up to date.
      if (answers.empty()) return UpdateStatus{"1.0.5", std::nullopt};
      auto answer = answers.front();
      // The last answer is never removed, so a test need not know how many checks will follow.
      if (answers.size() > 1) answers.pop_front();
      return answer;
    };
    loop.toast = [this](const std::string& message) { toasts.push_back(message); };
    loop.shared = &shared;
    update_check_loop(loop, clock);
  }
  static std::expected<UpdateStatus, CommandError> offers(const std::string& version) {
    return UpdateStatus{"1.0.5", AvailableUpdate{version, "", std::nullopt}};
  }
};

TEST_F(UpdateThread, LooksAt20sThenEvery30sAndChecksOncePerDayOfUptime) {
  std::vector<std::chrono::seconds> looks;
  // Three days are 259200 s. Looks fall at 20 + 30n seconds, and 86400 is a multiple of 30, so a
  // look falls due exactly one day after each check: 20, 86420, 172820. The next would be at
  // 259220, after the clock has run out. The 0 s recorded first is the start of the initial sleep,
  // not a look.
  FakeClock clock(3 * 86400s);
  clock.before_sleep = [&](std::chrono::seconds at) { looks.push_back(at); };
  run(clock);
  ASSERT_GE(looks.size(), 4u);
  EXPECT_EQ(looks[0], 0s);
  EXPECT_EQ(looks[1], 20s);
  EXPECT_EQ(looks[2], 50s);
  EXPECT_EQ(looks[3], 80s);
  // The first look checks; then one check per 86400 s, on the first look at or past it.
  EXPECT_EQ(checks, (std::vector<std::chrono::seconds>{20s, 86420s, 172820s}));
}

TEST_F(UpdateThread, NoCheckWhileASessionExistsOrChecksAreOff) {
  for (const auto status : {core::SessionStatus::Draft, core::SessionStatus::Live, core::SessionStatus::Paused}) {
    testing::set_session_status(*state, status);
    FakeClock clock(2 * 86400s);
    checks.clear();
    run(clock);
    EXPECT_TRUE(checks.empty()) << core::session_status_name(status);
  }
  testing::set_session_status(*state, core::SessionStatus::Idle);
  testing::set_check_for_updates(*state, false);
  FakeClock off(86400s);
  // Turned on after ten minutes with no check made yet: a look within 30 s checks.
  std::optional<std::chrono::seconds> enabled_at;
  // The hook runs as a sleep begins, after that moment's look. The first such time at or past 600
  // s is 620 s, so the setting changes there and the look at 650 s makes the check. The one after
  // would be due at 87050 s, beyond this clock's end.
  off.before_sleep = [&](std::chrono::seconds at) {
    if (!enabled_at && at >= 600s) {
      testing::set_check_for_updates(*state, true);
      enabled_at = at;
    }
  };
  run(off);
  ASSERT_EQ(checks.size(), 1u);
  ASSERT_TRUE(enabled_at.has_value());
  EXPECT_GT(checks[0], *enabled_at);
  EXPECT_LE(checks[0] - *enabled_at, 30s);
}

TEST_F(UpdateThread, AnEarlierCheckByStudioMovesTheFirstOwnCheckADayOn) {
  // A request already made counts as the check of the first day, so nothing happens at 20 s. The
  // extra 60 s on the clock leave room for the look at 86420 s.
  shared.update_request_made.store(true);
  FakeClock clock(86400s + 60s);
  run(clock);
  EXPECT_EQ(checks, (std::vector<std::chrono::seconds>{86420s}));
}

TEST_F(UpdateThread, EachVersionIsAnnouncedOnceUntilAnotherComesBetween) {
  answers = {offers("1.0.6"), offers("1.0.6")};
  // 172800 s hold the checks at 20 s and 86420 s; a third at 172820 s would come too late.
  FakeClock two_days(2 * 86400s);
  run(two_days);
  EXPECT_EQ(checks.size(), 2u);
  EXPECT_EQ(toasts, (std::vector<std::string>{
                        "Brelvano 1.0.6 is available. Install it from Updates in Studio's Settings."}));

  toasts.clear();
  checks.clear();
  // Still holds 1.0.6 from the run above, which would keep the first answer below from being
  // announced.
  shared.last_announced_update_version.reset();
  // A version is compared with the last one announced, not with all earlier ones: 1.0.6, 1.0.7 and
  // 1.0.6 again give three toasts. The fourth check finds no update and adds none.
  answers = {offers("1.0.6"), offers("1.0.7"), offers("1.0.6"), UpdateStatus{"1.0.5", std::nullopt}};
  FakeClock four_days(4 * 86400s);
  run(four_days);
  EXPECT_EQ(checks.size(), 4u);
  ASSERT_EQ(toasts.size(), 3u);
  EXPECT_NE(toasts[1].find("1.0.7"), std::string::npos);
  EXPECT_NE(toasts[2].find("1.0.6"), std::string::npos);
}

TEST_F(UpdateThread, AFailedCheckIsLoggedAndCountsAsTheDaysCheck) {
  testing::LogCapture log;
  // If a failure did not count, this answer, which repeats, would be asked for again at every look
  // 30 s apart, and the single check and log line expected below would be many.
  answers = {std::unexpected(CommandError{ErrorCode::UpdateUnavailable,
                                          "Couldn't reach the update server. Try again later."})};
  FakeClock clock(86400s);
  run(clock);
  EXPECT_EQ(checks.size(), 1u);
  EXPECT_TRUE(toasts.empty());
  EXPECT_EQ(
      log.matching("update check failed: UpdateUnavailable: Couldn't reach the update server. Try again later.").size(),
      1u);
}

TEST_F(UpdateThread, NoStateYetMeansNoCheck) {
  // The loop asks for the state through a callback, which now returns null. It has to go on
  // sleeping until the clock ends, without a check.
  state.reset();
  FakeClock clock(86400s);
  run(clock);
  EXPECT_TRUE(checks.empty());
}

}  // namespace
}  // namespace brelvano::app::updater
