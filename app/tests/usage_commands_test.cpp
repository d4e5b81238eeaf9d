// The usage-statistics commands through the dispatcher: argument refusals before the body,
// and the replies Studio sees.
#include <gtest/gtest.h>

#include <shared_mutex>
#include <thread>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/dispatcher.hpp"
#include "brelvano/app/settings_store.hpp"
#include "brelvano/core/settings.hpp"
#include "fake_dispatch_host.hpp"
#include "../runtime/analytics/usage_queue.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app {
namespace {

using testing::CapturedReply;
using testing::CapturingSink;
using testing::FakeDispatchHost;

// `text` is the reply as JSON source for refusals as well as results, so a test parses it or
// compares it literally.
struct UsageAnswer {
  bool ok = false;
  std::string text;
};

// Sends one command and waits for its reply, which may come from another thread. The capture is
// shared with the sink, so it stays valid even if the reply arrives after the wait is over. The
// handler is expected to return true for bad arguments too: a refusal arrives as a reply.
UsageAnswer usage_call(FakeDispatchHost& host, const std::string& name, const char* json) {
  auto captured = std::make_shared<CapturedReply>();
  Invoke invoke{name, InvokePayload(nlohmann::json::parse(json)), Reply(name, std::make_unique<CapturingSink>(captured))};
  EXPECT_TRUE(invoke_handler(host, invoke)) << name;
  // 2000 rounds of 2 ms bound the wait to about four seconds. The lock is released before the
  // sleep, so the answering side can take it.
  for (int i = 0; i < 2000; ++i) {
    {
      std::lock_guard lock(captured->mutex);
      if (captured->done) return UsageAnswer{captured->ok, captured->text};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << name << " was never answered";
  // An empty, failed answer lets the caller continue; the failure is already recorded.
  return {};
}

// Counts the queue shared by the whole process, under its own lock, so events from earlier tests
// would be included.
std::size_t queued_events() {
  auto& queue = analytics::usage_queue();
  const std::lock_guard lock(queue.queue_lock);
  return queue.events.size();
}

TEST(UsageCommands, TrackEventRefusesBadClientEventsBeforeTheBody) {
  FakeDispatchHost host;
  // Sending on, so that whatever reaches the body shows in the process queue.
  analytics::usage_queue().sending = true;
  // In order: a name that is not a string, an event the client may not send, a step missing, a
  // step unknown, a field too many twice, a bare string instead of an object, and no argument at
  // all.
  const char* refused[] = {
      R"({"event":{"event":7}})",
      R"({"event":{"event":"went_live"}})",
      R"({"event":{"event":"onboarding_step"}})",
      R"({"event":{"event":"onboarding_step","step":"nope"}})",
      R"({"event":{"event":"onboarding_step","step":"welcome","x":1}})",
      R"({"event":{"event":"error","code":"internal","message":"m"}})",
      R"({"event":"onboarding_completed"})",
      R"({})",
  };
  for (const char* args : refused) {
    const auto answer = usage_call(host, "track_event", args);
    EXPECT_FALSE(answer.ok) << args;
    const auto text = nlohmann::json::parse(answer.text);
    ASSERT_TRUE(text.is_string()) << answer.text;  // a plain string: Studio maps it to "internal"
    EXPECT_TRUE(text.get<std::string>().starts_with("invalid args `event` for command `track_event`: ")) << answer.text;
  }
  EXPECT_EQ(queued_events(), 0u) << "a refused event is never recorded";
  // "onboarding_completed" tolerates an extra field where "onboarding_step" refuses one. The field
  // is not recorded, as the queued form below shows.
  for (const char* args : {R"({"event":{"event":"onboarding_step","step":"welcome"}})",
                           R"({"event":{"event":"onboarding_completed","extra":true}})",
                           R"({"event":{"event":"error","code":"updateUnavailable"}})"}) {
    const auto answer = usage_call(host, "track_event", args);
    EXPECT_TRUE(answer.ok) << args << " " << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  {
    auto& queue = analytics::usage_queue();
    const std::lock_guard lock(queue.queue_lock);
    // Read directly and not through queued_events(), which would take the lock already held here.
    // An ASSERT, because the elements are indexed next.
    ASSERT_EQ(queue.events.size(), 3u);
    EXPECT_EQ(analytics::usage_event_to_json(queue.events[0].event).dump(), R"({"event":"onboarding_step","step":"welcome"})");
    EXPECT_EQ(analytics::usage_event_to_json(queue.events[1].event).dump(), R"({"event":"onboarding_completed"})");
    // The keys come out in alphabetical order, the default of nlohmann::json, so "code" precedes
    // "event" although the client sent them the other way round.
    EXPECT_EQ(analytics::usage_event_to_json(queue.events[2].event).dump(), R"({"code":"updateUnavailable","event":"error"})");
  }
  // The queue outlives the test, and the next one expects replies with "sending" false.
  analytics::usage_queue().sending = false;
}

TEST(UsageCommands, GetAndSetAnswerTheStateRecord) {
  brelvano::app::testing::TempFolder folder;
  FakeDispatchHost host;
  // The temporary folder becomes the state's data folder, so the files checked below are written
  // there and not in the user's own.
  host.state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, folder.path(),
                                          std::make_shared<SettingsCell>(core::default_settings()),
                                          core::new_session(1280, 720), std::chrono::steady_clock::now());
  const auto got = usage_call(host, "get_usage_stats", "{}");
  ASSERT_TRUE(got.ok) << got.text;
  // `choice` is null until the user has decided, which differs from false. The prefix stops before
  // the region's value, which the test leaves open.
  EXPECT_TRUE(got.text.starts_with(R"({"choice":null,"sending":false,"optInRegion":)")) << got.text;
  // A string is not taken for a boolean, not even "yes".
  EXPECT_FALSE(usage_call(host, "set_usage_stats", R"({"enabled":"yes"})").ok);
  const auto set = usage_call(host, "set_usage_stats", R"({"enabled":false})");
  ASSERT_TRUE(set.ok) << set.text;
  EXPECT_TRUE(set.text.starts_with(R"({"choice":false,"sending":false,)")) << set.text;
  EXPECT_TRUE(folder.exists("settings.json"));
  const auto reset = usage_call(host, "reset_usage_stats_id", "{}");
  ASSERT_TRUE(reset.ok) << reset.text;
  EXPECT_FALSE(folder.exists("usage_stats.json"));
}

// A call that has started, not yet answered.
std::shared_ptr<CapturedReply> start_call(FakeDispatchHost& host, const std::string& name, const char* json) {
  // The first half of usage_call: it returns while the command may still be running, so a test can
  // have several calls open at once. await_answer() collects the replies.
  auto captured = std::make_shared<CapturedReply>();
  Invoke invoke{name, InvokePayload(nlohmann::json::parse(json)), Reply(name, std::make_unique<CapturingSink>(captured))};
  EXPECT_TRUE(invoke_handler(host, invoke)) << name;
  return captured;
}

UsageAnswer await_answer(const std::shared_ptr<CapturedReply>& captured) {
  // Up to about ten seconds, more than usage_call allows, as these calls may have to wait for one
  // another.
  for (int i = 0; i < 5000; ++i) {
    {
      std::lock_guard lock(captured->mutex);
      if (captured->done) return UsageAnswer{captured->ok, captured->text};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ADD_FAILURE() << "never answered";
  return {};
}

TEST(UsageCommands, ASecondSetCannotShowInTheFirstOnesReply) {
  brelvano::app::testing::TempFolder folder;
  FakeDispatchHost host;
  host.state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, folder.path(),
                                          std::make_shared<SettingsCell>(core::default_settings()),
                                          core::new_session(1280, 720), std::chrono::steady_clock::now());
  // Each call for the save permit takes a ticket, and the count is what tells the test that a call
  // has joined the queue. The permit held here is the first ticket, the call to switch on the
  // second, the call to switch off the third. Waiting for 2 before starting the last call fixes
  // their order.
  auto& permits = host.state->settings_save_lock;
  // Both calls queue behind a save that is still running, the second right behind the first.
  auto held = acquire_settings_save_permit(*host.state);
  const auto on = start_call(host, "set_usage_stats", R"({"enabled":true})");
  while (permits.tickets_out() < 2) std::this_thread::yield();
  const auto off = start_call(host, "set_usage_stats", R"({"enabled":false})");
  while (permits.tickets_out() < 3) std::this_thread::yield();
  // Released once both calls are waiting; earlier, the first could have finished before the second
  // began, and the test would show nothing.
  held.release();
  const auto first = await_answer(on);
  const auto second = await_answer(off);
  ASSERT_TRUE(first.ok) << first.text;
  ASSERT_TRUE(second.ok) << second.text;
  // The second call runs right after the first, so a reply put together from the settings after
  // the permit was passed on could already say false.
  EXPECT_TRUE(first.text.starts_with(R"({"choice":true,)")) << "the first reply shows the second call: " << first.text;
  EXPECT_TRUE(second.text.starts_with(R"({"choice":false,)")) << second.text;
  std::shared_lock lock(host.state->settings->lock);
  // The stored value is that of the call that came last in the queue.
  EXPECT_EQ(host.state->settings->value.usageStats, false);
}

}  // namespace
}  // namespace brelvano::app

namespace brelvano::app {
namespace {

// Without a shell the build's `updater` values are absent: the gate refuses, nothing is
// asked of any server, and the replies are the inert ones.
TEST(UpdateCommands, TheUpdateCommandsThroughTheDispatcher) {
  testing::FakeDispatchHost host;
  host.state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, "/nonexistent",
                                          std::make_shared<SettingsCell>(core::default_settings()),
                                          core::new_session(1280, 720), std::chrono::steady_clock::now());
  // `launch` may be true, false, null or left out, and the answer is the same in the four cases.
  for (const char* args : {R"({"launch":true})", R"({})", R"({"launch":null})", R"({"launch":false})"}) {
    const auto answer = usage_call(host, "check_for_updates", args);
    EXPECT_TRUE(answer.ok) << args << " " << answer.text;
    EXPECT_EQ(answer.text, R"({"currentVersion":"1.0.5","available":null})") << args;
  }
  // A value of the wrong type is refused with a plain string, whereas an error from the command
  // itself, as below, is an object with a code and a message.
  const auto refused = usage_call(host, "check_for_updates", R"({"launch":"yes"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_TRUE(nlohmann::json::parse(refused.text).get<std::string>().starts_with(
      "invalid args `launch` for command `check_for_updates`: "))
      << refused.text;
  const auto install = usage_call(host, "install_update", R"({})");
  EXPECT_FALSE(install.ok);
  EXPECT_EQ(install.text, R"({"code":"notFound","message":"No update is available."})");
  {
    // The status is written under the session's lock, and the block ends before the next call so
    // that the command can take it.
    const std::lock_guard lock(host.state->session->lock);
    host.state->session->value.status = core::SessionStatus::Draft;
  }
  // There is still no update to install, yet the answer is no longer "notFound": the open session
  // is reported first, and a draft is enough for that.
  EXPECT_EQ(usage_call(host, "install_update", R"({})").text,
            R"({"code":"sessionActive","message":"Press End to close Brelvano Presenter before installing an update; )"
            R"(Brelvano restarts to finish it."})");
}

}  // namespace
}  // namespace brelvano::app
