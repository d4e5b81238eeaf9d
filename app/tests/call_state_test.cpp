// The call state: its JSON form, get_call_state before and after set-up, and the publishing
// step with what a change sets off.
#include <gtest/gtest.h>

#include <thread>

#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "brelvano/app/shell.hpp"
#include "fake_dispatch_host.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/call/call_publish.hpp"
#include "runtime/call/call_runtime.hpp"
#include "support/log_capture.hpp"

namespace brelvano::app {
namespace {

using testing::CapturedReply;
using testing::CapturingSink;

DetectedApp zoom() { return {"Zoom", std::nullopt, "zoom"}; }

// Pins the text exactly, spacing and member order included, because the comparison is on strings
// and not on parsed JSON. An absent app, bundle id, exe or source has to appear as null, not be
// left out.
TEST(CallState, JsonFormsInTheirMemberOrder) {
  const std::pair<CallState, const char*> cases[] = {
      {CallState{}, R"({"inCall":false,"app":null,"source":null,"presenterReady":false})"},
      {CallState{zoom(), true, CallSource::Mic, true},
       R"({"inCall":true,"app":{"name":"Zoom","bundleId":null,"exe":"zoom"},"source":"mic","presenterReady":true})"},
      {CallState{DetectedApp{"Google Meet", "com.google.Chrome", std::nullopt}, true, CallSource::Both, false},
       R"({"inCall":true,"app":{"name":"Google Meet","bundleId":"com.google.Chrome","exe":null},"source":"both","presenterReady":false})"},
      {CallState{std::nullopt, true, CallSource::Window, false},
       R"({"inCall":true,"app":null,"source":"window","presenterReady":false})"},
  };
  for (const auto& [state, json] : cases) EXPECT_EQ(call_state_json(state), json);
  EXPECT_EQ(call_source_of(true, true), CallSource::Both);
  EXPECT_EQ(call_source_of(true, false), CallSource::Mic);
  EXPECT_EQ(call_source_of(false, true), CallSource::Window);
  EXPECT_EQ(app_name_debug(std::nullopt), "None");
  // The name here is a"b\c. The quote and the backslash each gain a backslash in the quoted form,
  // which keeps a window-supplied name from ending the quotes early in a log line.
  EXPECT_EQ(app_name_debug(DetectedApp{"a\"b\\c", {}, {}}), R"(Some("a\"b\\c"))");
  EXPECT_EQ(call_source_debug(std::nullopt), "None");
  EXPECT_EQ(call_source_debug(CallSource::Both), "Some(Both)");
}

class HostWithShell final : public testing::FakeDispatchHost {
 public:
  // Null until a test assigns it, which is how the state before set-up is reproduced.
  std::shared_ptr<Shell> shell;
  std::shared_ptr<Shell> app_handle() override { return shell; }
};

// Sends get_call_state through the real handler and waits for its reply, which may come from
// another thread. The result is "ok " or "err " followed by the reply text, so one string
// comparison checks both outcome and payload.
std::string answer(testing::FakeDispatchHost& host) {
  auto captured = std::make_shared<CapturedReply>();
  Invoke invoke{"get_call_state", InvokePayload(nlohmann::json::object()),
                Reply("get_call_state", std::make_unique<CapturingSink>(captured))};
  // Not fatal on purpose of control flow: a refused command still goes through the wait below and
  // returns a string.
  EXPECT_TRUE(invoke_handler(host, invoke));
  for (int i = 0; i < 2000; ++i) {
    {
      // Guards done, ok and text together. The inner scope drops the lock before the sleep, so a
      // replying thread can get in between two looks.
      std::lock_guard lock(captured->mutex);
      if (captured->done) return (captured->ok ? "ok " : "err ") + captured->text;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Reached after 2000 rounds of at least 2 ms, so about 4 s or more. The text matches no expected
  // answer, so a lost reply fails the comparison instead of hanging the test.
  return "never answered";
}

TEST(CallState, GetCallStateAnswersThePublishedStateAndTheInitialOneBeforeSetUp) {
  HostWithShell host;
  EXPECT_EQ(answer(host), R"(ok {"inCall":false,"app":null,"source":null,"presenterReady":false})")
      << "no state, no shell: set-up has not finished";
  host.shell = std::make_shared<Shell>(build_app_configuration());
  EXPECT_EQ(answer(host), R"(ok {"inCall":false,"app":null,"source":null,"presenterReady":false})")
      << "a shell without a call runtime";
  // The shell and the test share this one object, so a value written here is what the command
  // finds.
  auto runtime = std::make_shared<CallRuntime>();
  ASSERT_TRUE(host.shell->manage(runtime));
  {
    // Held only for the write and released before the command is invoked, since the reader may
    // need the same lock.
    const std::scoped_lock lock(runtime->published.lock);
    runtime->published.value = CallState{zoom(), true, CallSource::Mic, true};
  }
  EXPECT_EQ(answer(host),
            R"(ok {"inCall":true,"app":{"name":"Zoom","bundleId":null,"exe":"zoom"},"source":"mic","presenterReady":true})");
}

class FixedClock final : public analytics::WallClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::time_point{}; }
};
// Deterministic bytes that go on counting from one fill to the next: a 16-byte fill gives 0 to 15
// and the next starts at 16. The counter wraps to 0 after 255.
class CountingEntropy final : public analytics::EntropySource {
 public:
  std::uint8_t next = 0;
  bool fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next++;
    return true;
  }
};

// The sinks of a test: emits, menu refreshes, and the usage events a real queue records.
struct Sinks {
  std::vector<std::string> emitted;
  int refreshes = 0;
  bool emit_fails = false;
  analytics::UsageQueue queue;
  FixedClock clock;
  CountingEntropy entropy;

  Sinks() { queue.sending = true; }
  // The callbacks capture this object by pointer, so it must outlive them and stay in place. Each
  // call builds fresh callbacks over the same records.
  CallPublishSinks make() {
    CallPublishSinks sinks;
    sinks.emit = [this](const std::string& json) -> std::expected<void, std::string> {
      // Recorded before the failure is decided, so a failing emit still shows up as an attempt.
      emitted.push_back(json);
      if (emit_fails) return std::unexpected(std::string("no views"));
      return {};
    };
    sinks.refresh_tray_menu = [this] { ++refreshes; };
    sinks.track_call_detected = [this](bool in_call, std::optional<std::string_view> name) {
      analytics::track_call_detected(queue, {&clock, &entropy}, in_call, name);
    };
    return sinks;
  }
  std::vector<std::string> usage() {
    // The events are turned into JSON under the queue's lock, in queue order.
    const std::lock_guard lock(queue.queue_lock);
    std::vector<std::string> out;
    for (const auto& e : queue.events) out.push_back(analytics::usage_event_to_json(e.event).dump());
    return out;
  }
};

TrackedCall call_of(std::optional<DetectedApp> app, CallSource source) {
  TrackedCall t;
  t.inCall = true;
  t.app = std::move(app);
  t.source = source;
  // The same id for every call built here, so the publishing tests differ only in app, source and
  // standby state.
  t.call_id = 1;
  return t;
}

TEST(CallPublish, AChangeIsLoggedEmittedRefreshedAndCountedOncePerCall) {
  testing::LogCapture logs;
  CallRuntime runtime;
  Sinks sinks;
  // New sinks for each publish, so whatever prevents a second count must live in the runtime or
  // the queue, not in the callbacks.
  const auto publish = [&](const TrackedCall& t, StandbyStateKind standby, bool busy) {
    return publish_call_state(runtime, t, standby, busy, sinks.make());
  };
  // A default TrackedCall with no Presenter equals the state a new runtime already holds, so there
  // is no change to publish.
  EXPECT_FALSE(publish(TrackedCall{}, StandbyStateKind::NoCall, false)) << "the initial state";
  EXPECT_TRUE(sinks.emitted.empty());
  EXPECT_EQ(sinks.refreshes, 0);

  ASSERT_TRUE(publish(call_of(zoom(), CallSource::Both), StandbyStateKind::Waiting, false));
  EXPECT_EQ(logs.matching("call state:"),
            std::vector<std::string>{
                "call state: in call true, app Some(\"Zoom\"), source Some(Both), presenter ready false (waiting)"});
  ASSERT_EQ(sinks.emitted.size(), 1u);
  EXPECT_EQ(sinks.emitted[0],
            R"({"inCall":true,"app":{"name":"Zoom","bundleId":null,"exe":"zoom"},"source":"both","presenterReady":false})");
  EXPECT_EQ(sinks.refreshes, 1);
  EXPECT_EQ(sinks.usage().size(), 1u);
  {
    const std::scoped_lock lock(runtime.standby_state_name.lock);
    EXPECT_EQ(runtime.standby_state_name.value, "waiting");
  }

  // Nothing changed: nothing follows, but the standby state's name is still stored.
  EXPECT_FALSE(publish(call_of(zoom(), CallSource::Both), StandbyStateKind::Adopted, false));
  // Adopted without a busy session leaves presenterReady false, just as Waiting did, so the
  // published state compares equal.
  EXPECT_EQ(sinks.emitted.size(), 1u);
  EXPECT_EQ(sinks.refreshes, 1);
  {
    const std::scoped_lock lock(runtime.standby_state_name.lock);
    EXPECT_EQ(runtime.standby_state_name.value, "adopted");
  }

  // presenterReady alone (a session going live), then another app during the call: both
  // published, neither counted again.
  EXPECT_TRUE(publish(call_of(zoom(), CallSource::Both), StandbyStateKind::Adopted, true));
  EXPECT_TRUE(publish(call_of(DetectedApp{"Microsoft Teams", {}, "teams"}, CallSource::Mic), StandbyStateKind::Adopted,
                      true));
  // One each for the start of the call, the ready change and the switch to Teams.
  EXPECT_EQ(sinks.emitted.size(), 3u);
  EXPECT_EQ(sinks.refreshes, 3);
  EXPECT_EQ(sinks.usage().size(), 1u);

  // Leaving and entering another call counts again, with its family.
  EXPECT_TRUE(publish(TrackedCall{}, StandbyStateKind::NoCall, false));
  EXPECT_TRUE(publish(call_of(std::nullopt, CallSource::Mic), StandbyStateKind::Standby, false));
  const auto usage = sinks.usage();
  // Fatal, because the two entries are indexed next.
  ASSERT_EQ(usage.size(), 2u);
  EXPECT_NE(usage[0].find(R"("app_family":"zoom")"), std::string::npos) << usage[0];
  EXPECT_NE(usage[1].find(R"("app_family":"other")"), std::string::npos) << usage[1];
  EXPECT_EQ(snapshot_call_state(&runtime), (CallState{std::nullopt, true, CallSource::Mic, true}))
      << "standby makes the Presenter ready";
  EXPECT_EQ(logs.matching("call state:").back(),
            "call state: in call true, app None, source Some(Mic), presenter ready true (standby)");
}

TEST(CallPublish, AFailedEmitIsLoggedAndNothingElseChanges) {
  testing::LogCapture logs;
  CallRuntime runtime;
  Sinks sinks;
  sinks.emit_fails = true;
  ASSERT_TRUE(publish_call_state(runtime, call_of(zoom(), CallSource::Mic), StandbyStateKind::Grace, false, sinks.make()));
  // The sink's error text is appended to the log line.
  EXPECT_EQ(logs.matching("emit call_state_changed"), std::vector<std::string>{"emit call_state_changed: no views"});
  // The return value above reports a change of state, not a delivery: the menu refresh and the
  // usage event still follow the failed emit.
  EXPECT_EQ(sinks.refreshes, 1);
  EXPECT_EQ(sinks.usage().size(), 1u);
  EXPECT_TRUE(snapshot_call_state(&runtime).presenterReady) << "grace keeps the Presenter ready";
  // Empty sinks (no menu, no events) are skipped.
  EXPECT_TRUE(publish_call_state(runtime, TrackedCall{}, StandbyStateKind::NoCall, false, CallPublishSinks{}));
}

}  // namespace
}  // namespace brelvano::app
