// The sender against a real HTTPS server on 127.0.0.1, with the test CA trusted.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "../runtime/analytics/install_id.hpp"
#include "../runtime/analytics/usage_sender.hpp"
#include "net_support/https_test_server.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app::analytics {
namespace {

using brelvano::testing::HttpsTestServer;
using brelvano::testing::ScriptedResponse;
using brelvano::testing::test_certs;

// Runs the real queue, flush and HTTPS poster against a local server whose replies each test
// scripts. The fixture starts that server, points the queue's configuration and the flush context
// at it, and then events go into the queue and a flush turns them into a POST. Outcomes are read
// from three places: the requests the server saw, the events left in the queue, and the captured
// log lines. Start has to come before queueing, because events recorded while sending is off are
// dropped. The tests of timing by the worker replace its clock with one that moves only when the
// worker sleeps.
constexpr const char* kKey = "phc_abcdefghijklmnopqrst";

class GermanLocale final : public LocaleProvider {
 public:
  std::optional<std::string> locale_name() const override { return "de_DE.UTF-8"; }
};

// Fake time for the worker: a sleep returns at once and moves the clock by the full duration, so a
// minute of waiting costs no real time.
class TickClock final : public WorkerClock {
 public:
  // Starts at the epoch, so time_since_epoch() reads directly as the time elapsed since the worker
  // began.
  std::chrono::steady_clock::time_point time{};
  int ticks = 0;
  std::chrono::steady_clock::time_point now() const override { return time; }
  bool sleep_for(std::chrono::milliseconds duration) override {
    // With ticks at 3, three sleeps succeed and the fourth returns false without advancing time,
    // which is how a test ends the worker loop.
    if (ticks-- <= 0) return false;
    time += duration;
    return true;
  }
};

// Member order matters: storage is built from folder's path, and context keeps raw pointers to the
// other members, so they must outlive every flush.
struct SendingFixture : ::testing::Test {
  brelvano::app::testing::TempFolder folder;
  Storage storage{folder.path()};
  UsageQueue queue;
  GermanLocale locale;
  std::unique_ptr<HttpsTestServer> server;
  std::unique_ptr<HttpsBatchPoster> poster;
  FlushContext context;

  // The server is created first because its base URL goes into the sender configuration. Passing
  // another leaf and key changes only what the server presents; the poster still trusts the test
  // CA by default.
  void start(const std::filesystem::path& leaf, const std::filesystem::path& key,
             const std::filesystem::path& trusted = test_certs().ca()) {
    server = std::make_unique<HttpsTestServer>(leaf, key);
    poster = std::make_unique<HttpsBatchPoster>(TrustConfig::from_ca_file(trusted));
    queue.sending = true;
    queue.store_config(UsageSenderConfig{kKey, server->base_url() + "/batch/"});
    context.queue = &queue;
    context.storage = &storage;
    context.entropy = &os_entropy();
    context.poster = poster.get();
    context.locale = &locale;
    context.app_version = "1.0.5";
    context.os_version = "6.1";
  }
  void start() { start(test_certs().leaf(), test_certs().leaf_key()); }
  void queue_events(int n) {
    for (int i = 0; i < n; ++i) {
      record_usage_event(queue, {&system_wall_clock(), &os_entropy()}, OnboardingStep{StepName::Welcome});
    }
  }
  void flush() { flush_usage_events(context, std::chrono::seconds(2)); }
};

TEST_F(SendingFixture, ABatchArrivesAsItWasBuilt) {
  start();
  server->script("/batch/", {ScriptedResponse::with_status(200)});
  queue_events(3);
  flush();
  ASSERT_EQ(server->request_count(), 1u);
  const auto request = server->requests()[0];
  EXPECT_EQ(request.method, "POST");
  EXPECT_EQ(request.path, "/batch/");
  EXPECT_EQ(request.header("content-type"), "application/json");
  // Both headers are checked because an HTTP client library may add them by itself.
  EXPECT_EQ(request.header("expect"), "");
  EXPECT_EQ(request.header("user-agent"), "");
  const auto body = nlohmann::json::parse(request.body);
  EXPECT_EQ(body["api_key"], kKey);
  ASSERT_EQ(body["batch"].size(), 3u);
  const auto file = parse_usage_stats_file(folder.read("usage_stats.json"));
  ASSERT_TRUE(file && valid_install_id(file->install_id));
  // The id in the payload must be the one stored on disk, so that later batches can carry the same
  // one.
  EXPECT_EQ(body["batch"][0]["distinct_id"], file->install_id);
  EXPECT_EQ(body["batch"][0]["properties"]["os"], "linux");
  // Only the language part is sent: de_DE.UTF-8 becomes de.
  EXPECT_EQ(body["batch"][0]["properties"]["locale"], "de");
  EXPECT_TRUE(queue.events.empty());
}

// The first two failures keep the five events and log a retry; the third drops them, giving two
// retry lines and one drop line for three requests.
TEST_F(SendingFixture, ServiceUnavailableThreeTimesDropsTheBatch) {
  brelvano::app::testing::LogCapture log;
  start();
  server->script("/batch/", {ScriptedResponse::with_status(503)});
  queue_events(5);
  flush();
  flush();
  flush();
  EXPECT_EQ(server->request_count(), 3u);
  EXPECT_TRUE(queue.events.empty());
  EXPECT_EQ(log.matching("usage stats: batch not delivered (Retry); retrying later").size(), 2u);
  EXPECT_EQ(log.matching("usage stats: batch dropped (Retry)").size(), 1u);
}

// Neither status is retried. The total of two requests, one per status, also shows that the 302 is
// not followed back to this server.
TEST_F(SendingFixture, RefusalsAndRedirectsDropAtOnce) {
  brelvano::app::testing::LogCapture log;
  start();
  for (int status : {400, 302}) {
    server->script("/batch/", {ScriptedResponse::with_status(status)});
    queue_events(2);
    flush();
    EXPECT_TRUE(queue.events.empty()) << status;
  }
  EXPECT_EQ(log.matching("usage stats: batch dropped (Rejected)").size(), 2u);
  EXPECT_EQ(server->request_count(), 2u);
}

// Holds pointers to member functions, so the certificate paths are looked up when the test runs.
// The name becomes the test's suffix and must be unique and valid in a test name.
struct RefusedPeer {
  const char* name;
  std::filesystem::path (brelvano::testing::TestCerts::*leaf)() const;
  std::filesystem::path (brelvano::testing::TestCerts::*key)() const;
};
class RefusedPeerTest : public SendingFixture, public ::testing::WithParamInterface<RefusedPeer> {};

TEST_P(RefusedPeerTest, IsARequestFailureAndTheBatchStays) {
  brelvano::app::testing::LogCapture log;
  const auto certs = test_certs();
  start((certs.*GetParam().leaf)(), (certs.*GetParam().key)());
  queue_events(1);
  flush();
  // The TLS handshake fails before any HTTP is sent, so the server counts no request, yet the
  // sender counts one failure and keeps the event.
  EXPECT_EQ(server->request_count(), 0u);
  EXPECT_EQ(log.matching("usage stats: request failed: ").size(), 1u);
  EXPECT_EQ(log.matching("usage stats: batch not delivered (Retry); retrying later").size(), 1u);
  EXPECT_EQ(queue.events.size(), 1u);
  EXPECT_EQ(queue.consecutive_failures, 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, RefusedPeerTest,
    ::testing::Values(RefusedPeer{"UntrustedCa", &brelvano::testing::TestCerts::untrusted_leaf,
                                  &brelvano::testing::TestCerts::untrusted_leaf_key},
                      RefusedPeer{"WrongSan", &brelvano::testing::TestCerts::wrong_san_leaf,
                                  &brelvano::testing::TestCerts::wrong_san_leaf_key}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SendingFixture, AStalledServerEndsAtTheTimeout) {
  brelvano::app::testing::LogCapture log;
  start();
  server->script("/batch/", {ScriptedResponse::stalled()});
  queue_events(1);
  const auto begin = std::chrono::steady_clock::now();
  flush_usage_events(context, std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - begin;
  // The lower bound shows that the flush really waited for its one-second limit instead of failing
  // early; the upper one leaves room for a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  EXPECT_EQ(log.matching("usage stats: request failed: ").size(), 1u);
  server->release_stalls();
}

TEST_F(SendingFixture, HundredTwentyGoAsFiftyFiftyThenTwentyAMinuteLater) {
  start();
  server->script("/batch/", {ScriptedResponse::with_status(200)});
  queue_events(120);
  TickClock clock;
  // The 500 ms ticks make 122 the smallest number that reaches the post expected at 61,000 ms.
  clock.ticks = 122;  // 61 s
  std::vector<std::pair<std::int64_t, std::size_t>> posts;  // (ms on the fake clock, events)
  run_usage_worker(queue, clock, [&] {
    const auto before = server->request_count();
    flush();
    // Only flushes that reached the server are recorded, so a call that posts nothing leaves no
    // entry.
    if (server->request_count() > before) {
      const auto body = nlohmann::json::parse(server->requests().back().body);
      posts.emplace_back(
          std::chrono::duration_cast<std::chrono::milliseconds>(clock.time.time_since_epoch()).count(),
          body["batch"].size());
    }
  });
  // The queue goes 120, 70, 20. A full fifty goes at the next tick, while the remaining 20 wait 60
  // s after the second post.
  EXPECT_EQ(posts, (std::vector<std::pair<std::int64_t, std::size_t>>{{500, 50}, {1000, 50}, {61'000, 20}}));
}

TEST_F(SendingFixture, AnOptOutDuringThePostRemovesNothingAndPostsNoMore) {
  start();
  server->script("/batch/", {ScriptedResponse::delayed(200, std::chrono::milliseconds(500))});
  queue_events(5);
  std::thread flusher([&] { flush(); });
  // Waiting for the request to arrive places the opt-out inside the 500 ms before the reply.
  ASSERT_TRUE(server->wait_for_requests(1, std::chrono::seconds(5)));
  queue.sending = false;
  {
    // The flusher thread is still running and uses the same queue, so clearing it needs the lock.
    const std::lock_guard lock(queue.queue_lock);
    clear_usage_event_queue(queue);
  }
  ASSERT_TRUE(delete_usage_stats_file(storage));
  flusher.join();
  // Checked after the join, since the finishing flush must neither write the file again nor count
  // a failure.
  EXPECT_FALSE(folder.exists("usage_stats.json"));
  EXPECT_EQ(queue.consecutive_failures, 0u);
  queue_events(1);  // dropped: sending is off
  flush();
  EXPECT_EQ(server->request_count(), 1u);
}

// Sixty queued events keep the fifty threshold met after each failure, so all three ticks post.
// The third 503 drops that batch of 50 and leaves 10.
TEST_F(SendingFixture, RetryRepeatsAtTheTickWhileFiftyAreQueued) {
  start();
  server->script("/batch/", {ScriptedResponse::with_status(503)});
  queue_events(60);
  TickClock clock;
  clock.ticks = 3;
  run_usage_worker(queue, clock, [&] { flush(); });
  EXPECT_EQ(server->request_count(), 3u);
  EXPECT_EQ(queue.events.size(), 10u);
}

}  // namespace
}  // namespace brelvano::app::analytics
