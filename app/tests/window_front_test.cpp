// Bringing a source's window to the front over the fake window server, and the
// request for the permission to act on other windows, through their runtime steps
// and through the dispatcher as Studio calls them.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <variant>

#include "brelvano/capture/fake_window_server.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/platform/window_resize.hpp"
#include "command_test_support.hpp"
#include "runtime/window_front/window_front.hpp"
#include "runtime/window_size/accessibility_request.hpp"

namespace brelvano::app {
namespace {

using testing::Answer;
using testing::call;

// The first two ids belong to one process and the third to another, so a test can tell the right
// window from its application's other window and from an unrelated application.
constexpr capture::WindowId kFrontXterm = 0x800001;
constexpr capture::WindowId kOtherXterm = 0x800002;  // the same process
constexpr capture::WindowId kStranger = 0x900001;

// Holds one fake server and one recorder for usage and events. Tests fill the session with put(),
// then run the step through front() or the whole command through call(), and read the outcome from
// the server and the recorder.
class BringToFront : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server has to exist before the AppState, which receives it as its last argument. With no
    // real backend given, the tests reach windows through this fake.
    server = std::make_shared<capture::FakeWindowServer>();
    state = std::make_shared<AppState>(nullptr, capture::list_test_pattern_windows(), std::filesystem::temp_directory_path(),
                                       std::make_shared<SettingsCell>(core::default_settings()),
                                       core::new_session(1280, 720), std::chrono::steady_clock::now(), server);
    // Process 40 gets two windows and process 50 one. All are on screen, so a window that does not
    // come forward in a test fails for another reason than being hidden.
    for (auto [window, pid] : {std::pair{kFrontXterm, 40}, std::pair{kOtherXterm, 40}, std::pair{kStranger, 50}}) {
      capture::WindowDescription d;
      d.number = window;
      d.owner_pid = pid;
      d.on_screen = true;
      server->describe(d);
    }
    host.state = state;
    // Built after host.state is set, from the same hub and steps the dispatcher uses, so direct
    // calls and dispatched commands are seen by the same listeners.
    env = session_env(state, nullptr, host.hub, host.steps);
    // Replaces the usage sink with a recorder, which lets the tests count usage events and check
    // their order.
    env.track_usage_event = [this](analytics::UsageEvent e) {
      std::lock_guard lock(mutex);
      usage.push_back(std::move(e));
    };
    for (const char* name : {"toast", "accessibility_state_changed"}) {
      // The lambda keeps the pointer in name by value. That is fine after the loop because it
      // points at a string literal.
      host.hub.listen(name, [this, name](const std::string& payload) {
        std::lock_guard lock(mutex);
        events.emplace_back(name, payload);
      });
    }
  }
  // The seam is set through a free function and would outlive the fixture, so it is cleared after
  // each test to keep one test's answer from leaking into the next.
  void TearDown() override { platform::set_trust_seam_for_testing(std::nullopt); }

  // Ids 1, 2, ... in this order.
  void put(core::SessionStatus status, std::vector<std::pair<std::optional<capture::WindowId>, std::string>> sources) {
    // Held for the whole fill, so the status and the sources change together for whoever else
    // takes the session lock.
    std::lock_guard lock(state->session->lock);
    auto& session = state->session->value;
    session.status = status;
    for (auto& [window, name] : sources) {
      core::SessionSource s;
      // The counter is raised before it is used and is left at the last id given out, so a later
      // put() would go on from there rather than reuse an id.
      s.id = ++session.nextSourceId;
      s.window = window;
      s.appName = name;
      session.sources.push_back(std::move(s));
    }
  }
  std::expected<BringToFrontResult, CommandError> front(std::uint32_t source, bool notices) {
    // The injected sleep only counts, so the polling runs at full speed and its number of waits
    // can be checked.
    return bring_window_to_front_blocking(env, source, notices, [this](std::chrono::milliseconds) { ++sleeps; });
  }
  std::vector<std::string> toasts() {
    // The mutex is not recursive: a test that already holds it must not call toasts() or
    // usage_count().
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (auto& [name, payload] : events) {
      if (name == "toast") out.push_back(payload);
    }
    return out;
  }
  std::size_t usage_count() {
    std::lock_guard lock(mutex);
    return usage.size();
  }

  std::shared_ptr<capture::FakeWindowServer> server;
  std::shared_ptr<AppState> state;
  testing::FakeDispatchHost host;
  SessionEnv env;
  // Guards usage and events, which callbacks fill. The sleeps counter is outside it.
  std::mutex mutex;
  std::vector<analytics::UsageEvent> usage;
  std::vector<std::pair<std::string, std::string>> events;
  int sleeps = 0;
};

// put() is never called, so the session is still idle. The refusal comes before the usage event,
// unlike the failures of a session that has sources.
TEST_F(BringToFront, AnIdleSessionAnswersNoSessionAndRecordsNothing) {
  const auto r = front(1, true);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::no_session());
  EXPECT_EQ(r.error().message, "Brelvano Presenter isn't open");
  EXPECT_EQ(usage_count(), 0u);
  EXPECT_TRUE(server->activations.empty());
}

TEST_F(BringToFront, TheCoveredWindowComesForwardAndTheUsageIsRecordedFirst) {
  put(core::SessionStatus::Draft, {{kFrontXterm, "XTerm"}});
  // Another application starts out active, so the checks below cannot pass on the initial state.
  server->set_active(kStranger);
  const auto r = front(1, true);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(bring_to_front_json(*r), R"({"source":1,"windowRaised":true,"needsAccessibility":false})");
  EXPECT_EQ(server->active_window(), kFrontXterm);
  // The last entry of the stacking order is the topmost window. Being active and being on top are
  // checked separately.
  EXPECT_EQ(server->stacking_order().back(), kFrontXterm);
  ASSERT_EQ(usage_count(), 1u);
  const auto* used = std::get_if<analytics::FeatureUsed>(&usage.front());
  // Stops the test here if the event is of another kind, since the next line dereferences the
  // pointer.
  ASSERT_NE(used, nullptr);
  EXPECT_EQ(used->feature, analytics::FeatureName::BringToFront);
  EXPECT_TRUE(toasts().empty());
}

TEST_F(BringToFront, SourcesThatCannotComeForward) {
  // Source 1 has no window at all, source 2 has a test pattern's id, and sources 3 to 5 have ids
  // the server was never told about. The names "Unknown" and blank both turn into "the app" in the
  // message, while "Notes" is used as it is.
  put(core::SessionStatus::Live, {{std::nullopt, "Test pattern"},
                                  {capture::list_test_pattern_windows().front().id, "Brelvano"},
                                  {0xDEAD, "Unknown"},
                                  {0xBEEF, "   "},
                                  {0xF00D, "Notes"}});
  const std::string test_pattern = "Test patterns are part of Brelvano: there is no app window to bring to the front.";
  struct Case {
    std::uint32_t source;
    ErrorCode code;
    std::string message;
  };
  const Case cases[] = {
      {1, ErrorCode::InvalidArgument, test_pattern},
      {2, ErrorCode::InvalidArgument, test_pattern},
      {3, ErrorCode::NotFound, "the app's window is gone."},
      {4, ErrorCode::NotFound, "the app's window is gone."},
      {5, ErrorCode::NotFound, "Notes's window is gone."},
      {9, ErrorCode::NotFound, "unknown source 9"},
  };
  for (const auto& c : cases) {
    const auto r = front(c.source, true);
    ASSERT_FALSE(r) << c.source;
    EXPECT_EQ(r.error(), (CommandError{c.code, c.message})) << c.source;
  }
  EXPECT_TRUE(server->activations.empty()) << "nothing is activated";
  // Six calls give six usage events although each one fails, among them the one for source 9,
  // which does not exist.
  EXPECT_EQ(usage_count(), std::size(cases)) << "recorded before the source is looked at";
}

TEST_F(BringToFront, UntrustedTheDesktopPathsHintOncePerRun) {
  put(core::SessionStatus::Live, {{kFrontXterm, "XTerm"}});
  // The first callable answers whether the process is trusted. The second, the prompt, stays empty
  // because this path only reads the permission.
  platform::set_trust_seam_for_testing(platform::TrustSeam{[] { return false; }, {}});
  for (int i = 0; i < 2; ++i) {
    const auto r = front(1, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(bring_to_front_json(*r), R"({"source":1,"windowRaised":false,"needsAccessibility":true})");
  }
  EXPECT_EQ(server->activations.size(), 2u) << "the application is still activated";
  const auto shown = toasts();
  // Two identical results but one toast: the hint is remembered across calls, while the reply
  // keeps saying needsAccessibility each time.
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(shown[0])["level"], "warn");
  EXPECT_EQ(nlohmann::json::parse(shown[0])["message"],
            "Allow Accessibility to bring the exact window forward: Brelvano switched to XTerm, but not to that window. "
            "Turn Brelvano on in System Settings > Privacy & Security > Accessibility.");
}

TEST_F(BringToFront, AManagerThatIgnoresActivationIsToldEveryTime) {
  put(core::SessionStatus::Paused, {{kFrontXterm, "XTerm"}});
  // The server accepts the activation but leaves the active window alone, so the code has to find
  // out by reading back. Permission is not the cause here, hence needsAccessibility stays false.
  server->set_activation_obeyed(false);
  server->set_active(kStranger);
  for (int i = 0; i < 2; ++i) {
    const auto r = front(1, true);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->window_raised);
    EXPECT_FALSE(r->needs_accessibility);
  }
  // Two calls with seven waits each make 14. A change to the number of readings has to change this
  // figure too.
  EXPECT_EQ(sleeps, 14) << "7 readings 100 ms apart per call";
  const auto shown = toasts();
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& t : shown) {
    EXPECT_EQ(nlohmann::json::parse(t)["message"], "The window manager didn't let Brelvano switch to XTerm.");
  }

  // Another of its windows active: the application came, not the window.
  server->set_active(kOtherXterm);
  // Activation is still ignored, so kOtherXterm stays active. It shares process 40 with the wanted
  // window, which selects the milder message instead of the one about the window manager.
  ASSERT_TRUE(front(1, true));
  EXPECT_EQ(nlohmann::json::parse(toasts().back())["message"],
            "Brelvano switched to XTerm, but couldn't pick out that window.");
}

TEST_F(BringToFront, TheMenuJobToastsItsFailureAsAnError) {
  put(core::SessionStatus::Live, {{kFrontXterm, "XTerm"}});
  // The menu job has no caller to hand an error to, so the error becomes a toast. Source 7 is
  // unknown because put() gave out only id 1.
  front_menu_job(env, 7);
  const auto shown = toasts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], R"({"level":"error","message":"unknown source 7"})");
  front_menu_job(env, 1);
  EXPECT_EQ(toasts().size(), 1u) << "a success needs nothing more";
  EXPECT_EQ(server->active_window(), kFrontXterm);
}

TEST_F(BringToFront, TheCommandAnswersAndNeverToasts) {
  put(core::SessionStatus::Live, {{kFrontXterm, "XTerm"}, {0xDEAD, "Notes"}});
  Answer a = call(host, "bring_window_to_front", R"({"source":1})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"source":1,"windowRaised":true,"needsAccessibility":false})");

  // Set only after the first call, so the same source is seen first with the permission and then
  // without it.
  platform::set_trust_seam_for_testing(platform::TrustSeam{[] { return false; }, {}});
  a = call(host, "bring_window_to_front", R"({"source":1})");
  ASSERT_TRUE(a.ok) << a.text;
  EXPECT_EQ(a.text, R"({"source":1,"windowRaised":false,"needsAccessibility":true})");

  a = call(host, "bring_window_to_front", R"({"source":2})");
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(a.code(), "notFound");
  EXPECT_EQ(a.message(), "Notes's window is gone.");
  // Neither the missing permission nor the vanished window produced a toast: through the command,
  // the caller learns both from the reply alone.
  EXPECT_TRUE(toasts().empty());
}

TEST_F(BringToFront, TheAccessibilityRequestAnswersGrantedOnThisPlatform) {
  const Answer a = call(host, "request_accessibility_permission", "{}");
  ASSERT_TRUE(a.ok) << a.text;
  // The reply is a bare JSON string, quotes included, not an object like the event's payload.
  EXPECT_EQ(a.text, R"("granted")");
  EXPECT_TRUE(state->window_size.accessibility_requested.load());
  // Taken last and held to the end of the test, because the command above makes the listener take
  // the same mutex.
  std::lock_guard lock(mutex);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (std::pair<std::string, std::string>{"accessibility_state_changed", R"({"state":"granted"})"}));
}

TEST_F(BringToFront, EveryAccessibilityRequestAsksSendsAndRecords) {
  int prompts = 0;
  bool untrusted = false;
  // Here the check stays empty and the prompt is scripted. Its return value reads as "still
  // missing": false becomes Granted and true becomes Denied. The lambda refers to locals, so it
  // must not be called after the test body ends.
  platform::set_trust_seam_for_testing(platform::TrustSeam{{}, [&] {
                                                             ++prompts;
                                                             return untrusted;
                                                           }});
  EXPECT_EQ(request_accessibility_permission_job(env), capture::PermissionState::Granted);
  untrusted = true;
  EXPECT_EQ(request_accessibility_permission_job(env), capture::PermissionState::Denied);
  // The second request prompts again even though the first was granted; no earlier answer is
  // reused.
  EXPECT_EQ(prompts, 2);
  std::lock_guard lock(mutex);
  // Usage and events follow the order of the requests, so index 0 belongs to the granted one and
  // index 1 to the denied one.
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_EQ(usage[0], analytics::UsageEvent(analytics::PermissionGranted{analytics::PermissionKind::Accessibility}));
  EXPECT_EQ(usage[1], analytics::UsageEvent(analytics::PermissionDenied{analytics::PermissionKind::Accessibility}));
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].second, R"({"state":"denied"})");
}

}  // namespace
}  // namespace brelvano::app
