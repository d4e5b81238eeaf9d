/*
 * Runs front_window against a fake window server: one activation request goes out, then the active
 * window is read back to tell whether the target, another window of its process or something else
 * came to the front. The fixture lists two windows of process 500 and one of process 600 to make
 * those answers possible. Waiting is only counted, so no real time passes. A test scripts or
 * configures the fake first, then calls front() and compares the outcome, the activations and the
 * number of waits.
 */
#include "brelvano/platform/window_front.hpp"

#include <gtest/gtest.h>

#include "brelvano/capture/fake_window_server.hpp"

namespace brelvano::platform {
namespace {

using namespace std::chrono_literals;

constexpr capture::WindowId kTarget = 0x600001;
constexpr capture::WindowId kSibling = 0x600002;  // the same process
constexpr capture::WindowId kStranger = 0x700001;

class FrontOverFake : public ::testing::Test {
 protected:
  void SetUp() override {
    add(kTarget, 500);
    add(kSibling, 500);
    add(kStranger, 600);
  }
  // The trust seam is set through a free function and outlives the fixture, so without this reset
  // a test that plays untrusted would change the tests after it.
  void TearDown() override { set_trust_seam_for_testing(std::nullopt); }
  void add(capture::WindowId n, std::int32_t pid) {
    capture::WindowDescription d;
    d.number = n;
    d.owner_pid = pid;
    d.on_screen = true;
    server.describe(d);
  }
  // The target is fixed here, so tests vary only the server's state. The sleeper returns at once,
  // counts the wait and insists that each one asks for 100 ms.
  std::expected<FrontOutcome, WindowFrontError> front() {
    return front_window(server, kTarget, [this](std::chrono::milliseconds d) {
      ++sleeps;
      EXPECT_EQ(d, 100ms);
    });
  }

  capture::FakeWindowServer server;
  int sleeps = 0;
};

TEST_F(FrontOverFake, TheReadBackDecidesTheOutcome) {
  using R = AppOnlyReason;
  struct Case {
    const char* name;
    std::vector<std::optional<capture::WindowId>> readings;
    FrontOutcome expected;
    int sleeps;
    const char* debug;
  };
  // With the stranger on readings one and two and the target on the third, there is one wait after
  // each miss, so 2 sleeps. The sibling shares process 500 with the target, which gives NoMatch;
  // the stranger's 600, or no active window, gives Refused. Those rows use up all 7 waits.
  const Case cases[] = {
      {"the window at once", {kTarget}, FrontOutcome::window(), 0, "Window"},
      {"the window on the third reading", {kStranger, kStranger, kTarget}, FrontOutcome::window(), 2, "Window"},
      {"another window of its process", {kSibling}, FrontOutcome::app_only(R::NoMatch), 7, "AppOnly(NoMatch)"},
      {"none of its process's", {kStranger}, FrontOutcome::app_only(R::Refused), 7, "AppOnly(Refused)"},
      {"no active window", {std::nullopt}, FrontOutcome::app_only(R::Refused), 7, "AppOnly(Refused)"},
  };
  for (const auto& c : cases) {
    server.script_active(c.readings);
    // The wait count restarts for each row, but the server's activations pile up across rows,
    // which is why the check after the loop expects as many as there are rows.
    sleeps = 0;
    const auto outcome = front();
    ASSERT_TRUE(outcome) << c.name;
    EXPECT_EQ(*outcome, c.expected) << c.name;
    EXPECT_EQ(outcome->debug_string(), c.debug) << c.name;
    EXPECT_EQ(sleeps, c.sleeps) << c.name << ": at most 7 further readings, 100 ms apart";
  }
  EXPECT_EQ(server.activations.size(), std::size(cases)) << "one activation per call";
}

TEST_F(FrontOverFake, AnObedientManagerRaisesTheExactWindow) {
  const auto outcome = front();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, FrontOutcome::window());
  EXPECT_EQ(server.stacking_order().back(), kTarget);
  EXPECT_EQ(sleeps, 0);
}

TEST_F(FrontOverFake, AManagerThatIgnoresActivationIsRefused) {
  server.set_activation_obeyed(false);
  // Since the activation changes nothing, the read back keeps finding this window of process 600.
  server.set_active(kStranger);
  EXPECT_EQ(front(), FrontOutcome::app_only(AppOnlyReason::Refused));
}

TEST_F(FrontOverFake, UntrustedActivatesWithoutWaiting) {
  set_trust_seam_for_testing(TrustSeam{[] { return false; }, {}});
  // The fake would have obeyed and made the target active, yet the answer is NotTrusted: without
  // trust the outcome does not rest on a read back.
  EXPECT_EQ(front(), FrontOutcome::app_only(AppOnlyReason::NotTrusted));
  EXPECT_EQ(server.activations, std::vector<capture::WindowId>{kTarget});
  EXPECT_EQ(sleeps, 0);
}

TEST_F(FrontOverFake, GoneWindowsAndRefusedRequests) {
  server.forget(kTarget);
  EXPECT_EQ(front(), std::unexpected(WindowFrontError::gone()));
  EXPECT_TRUE(server.activations.empty()) << "nothing is activated for a gone window";

  // The window has to be listed again, or the next failure would come from the lookup and not from
  // the request.
  add(kTarget, 500);
  server.set_activate_result(std::unexpected(capture::CaptureError::window_not_found(kTarget)));
  EXPECT_EQ(front(), std::unexpected(WindowFrontError::gone())) << "BadWindow on the request";

  // Another X error is the manager's refusal: the reading decides.
  server.set_activate_result(std::unexpected(capture::CaptureError::backend("X error 8 (BadMatch)")));
  // The sibling's process 500 equals the target's, so the outcome is NoMatch even though the
  // request itself failed.
  server.set_active(kSibling);
  EXPECT_EQ(front(), FrontOutcome::app_only(AppOnlyReason::NoMatch));
}

TEST_F(FrontOverFake, AnUnknownPidIsALiveWindow) {
  // Describes the same window number again, now with process 0. The window match needs only the
  // number, so the first call still succeeds; the sibling's 500 can no longer be tied to the
  // target, which turns NoMatch into Refused.
  add(kTarget, 0);
  EXPECT_EQ(front(), FrontOutcome::window());
  server.set_activation_obeyed(false);
  server.set_active(kSibling);
  EXPECT_EQ(front(), FrontOutcome::app_only(AppOnlyReason::Refused)) << "no process to compare with";
}

}  // namespace
}  // namespace brelvano::platform
