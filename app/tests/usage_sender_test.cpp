/*
 * Follows usage events from the queue to the post. The first tests check the steps that need no
 * queue: validating key and host, mapping a status to an outcome, building the request body and
 * shortening version, language and system texts. FlushFixture then drives flush_usage_events,
 * which posts at most fifty events through a scripted poster and removes, keeps or drops them by
 * the outcome, under flush_lock. The worker tests run run_usage_worker on simulated time to see
 * when it flushes. The last test checks that the flush at quit has a bounded wait.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "../runtime/analytics/install_id.hpp"
#include "../runtime/analytics/usage_sender.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app::analytics {
namespace {

constexpr const char* kKey = "phc_abcdefghijklmnopqrst";  // 24 characters

TEST(UsageConfig, KeyAndHostChecks) {
  // Expected key prefix and default host. The default applies when host is absent or not a string;
  // a host that is given but malformed refuses the whole configuration instead.
  const UsageServiceValues values{"phc_", "https://eu.example.test"};
  struct Case {
    const char* analytics;
    std::optional<std::string> batch_url;
  };
  const Case cases[] = {
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":"https://127.0.0.1:8443//"})", "https://127.0.0.1:8443/batch/"},
      {R"({"apiKey":"  phc_abcdefghijklmnopqrst  ","host":" https://a.b "})", "https://a.b/batch/"},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst"})", "https://eu.example.test/batch/"},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":5})", "https://eu.example.test/batch/"},
      {R"({"apiKey":"phc_abcdefghijklmnopqrs","host":"https://a.b"})", std::nullopt},   // 23
      {R"({"apiKey":"phc_abcdefghij-lmnopqrst","host":"https://a.b"})", std::nullopt},  // "-"
      {R"({"apiKey":"phc_abcdefghijTodolmnopq","host":"https://a.b"})", std::nullopt},
      {R"({"apiKey":"phc_abcdefghijxXxXlmnopq","host":"https://a.b"})", std::nullopt},
      {R"({"apiKey":"phc_REPLACE_MEabcdefghij","host":"https://a.b"})", std::nullopt},
      {R"({"apiKey":"phd_abcdefghijklmnopqrst","host":"https://a.b"})", std::nullopt},
      {R"({"apiKey":"","host":"https://a.b"})", std::nullopt},
      {R"({"apiKey":7,"host":"https://a.b"})", std::nullopt},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":"https://a.b/path"})", std::nullopt},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":"http://a.b"})", std::nullopt},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":"https://"})", std::nullopt},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":"https://u@a.b"})", std::nullopt},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":"https://a.b?x"})", std::nullopt},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":"https://a.b#x"})", std::nullopt},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":"https://a b"})", std::nullopt},
      {R"({"apiKey":"phc_abcdefghijklmnopqrst","host":"https://[::1]"})", std::nullopt},
      {R"("phc_abcdefghijklmnopqrst")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto json = nlohmann::json::parse(c.analytics);
    const auto config = validate_usage_config(&json, values);
    EXPECT_EQ(config ? std::optional<std::string>(config->batch_url) : std::nullopt, c.batch_url) << c.analytics;
  }
  EXPECT_EQ(validate_usage_config(nullptr, values), std::nullopt);
  // The empty defaults of a build without values are inert.
  const auto json = nlohmann::json::parse(R"({"apiKey":""})");
  EXPECT_EQ(validate_usage_config(&json, UsageServiceValues{"", ""}), std::nullopt);
}

TEST(UsageBody, TimestampsAndOutcomes) {
  EXPECT_EQ(utc_timestamp_text(500), "1970-01-01T00:00:00.500Z");
  EXPECT_EQ(utc_timestamp_text(1735689600123), "2025-01-01T00:00:00.123Z");
  // A leap day in a year divisible by 400, with 7 ms padded to three digits.
  EXPECT_EQ(utc_timestamp_text(951782400007), "2000-02-29T00:00:00.007Z");
  // The 2xx statuses count as sent. 408, 429 and the 5xx can pass with time and are retried; the
  // others here, including the redirect 302, are rejected.
  const std::pair<long, SendOutcome> statuses[] = {
      {200, SendOutcome::Sent},     {202, SendOutcome::Sent},     {299, SendOutcome::Sent},
      {408, SendOutcome::Retry},    {429, SendOutcome::Retry},    {500, SendOutcome::Retry},
      {503, SendOutcome::Retry},    {599, SendOutcome::Retry},    {302, SendOutcome::Rejected},
      {400, SendOutcome::Rejected}, {404, SendOutcome::Rejected}, {100, SendOutcome::Rejected},
  };
  for (const auto& [status, outcome] : statuses) EXPECT_EQ(outcome_for_status(status), outcome) << status;
}

TEST(UsageBody, ByteExactWithSortedKeysAndLayeredProperties) {
  std::vector<QueuedEvent> batch;
  batch.push_back({"00000000-0000-4000-8000-000000000001", AppLaunched{}, 500});
  batch.push_back({"00000000-0000-4000-8000-000000000002",
                   SessionEnded{DurationBucket::FiveToFifteen, WindowCountBucket::Two, LayoutName::AutoGrid},
                   1735689600123});
  const CommonProperties common{"1.0.5", "6.1", "de"};
  const std::string arch(build_arch());
  // Common and event properties are merged into one sorted object, so duration and layout land
  // between arch and locale, and the $ names come first. arch is filled in at run time because it
  // depends on the build.
  const std::string expected =
      std::string(R"({"api_key":"phc_abcdefghijklmnopqrst","batch":[)") +
      R"({"distinct_id":"11111111-1111-4111-8111-111111111111","event":"app_launched","properties":{)" +
      R"("$geoip_disable":true,"$ip":null,"$process_person_profile":false,"app_version":"1.0.5","arch":")" + arch +
      R"(","locale":"de","os":"linux","os_version":"6.1"},"timestamp":"1970-01-01T00:00:00.500Z",)" +
      R"("uuid":"00000000-0000-4000-8000-000000000001"},)" +
      R"({"distinct_id":"11111111-1111-4111-8111-111111111111","event":"session_ended","properties":{)" +
      R"("$geoip_disable":true,"$ip":null,"$process_person_profile":false,"app_version":"1.0.5","arch":")" + arch +
      R"(","duration":"5-15m","layout":"auto_grid","locale":"de","max_windows":"2","os":"linux","os_version":"6.1"},)" +
      R"("timestamp":"2025-01-01T00:00:00.123Z","uuid":"00000000-0000-4000-8000-000000000002"}]})";
  EXPECT_EQ(batch_body(kKey, "11111111-1111-4111-8111-111111111111", common, batch), expected);
}

TEST(UsageCommon, VersionsLocalesAndSystem) {
  EXPECT_EQ(normalised_app_version("1.0.5"), "1.0.5");
  EXPECT_EQ(normalised_app_version(" 1.0.5-beta.1+build.7 "), "1.0.5");
  // Each of these breaks the semantic version form, for example by a leading zero in 01.0.5 or in
  // the pre-release of 1.0.5-01, or by nothing after the dash. All become 0.0.0, not a partly read
  // version.
  for (const char* bad : {"1.0", "v1.0.5", "01.0.5", "1.0.5-", "1.0.5-01", "1.0.5+", "", "1.0.5.6", "1..5"}) {
    EXPECT_EQ(normalised_app_version(bad), "0.0.0") << bad;
  }
  // The language is what stands before the first separator, in lower case, and must be two or
  // three letters; C, engl and e1 therefore become other.
  const std::pair<const char*, const char*> locales[] = {
      {"EN", "en"},   {"zh_Hant", "zh"}, {"fil", "fil"}, {"", "other"},       {"e", "other"},
      {"engl", "other"}, {"e1", "other"}, {"de_DE.UTF-8", "de"}, {"C", "other"}, {"POSIX", "other"},
      {" pt-BR ", "pt"}, {"sr@latin", "sr"},
  };
  for (const auto& [name, code] : locales) EXPECT_EQ(language_code(name), code) << name;
  // Major and minor are read as numbers that must fit 32 bits; 4294967296 is 2^32, one too many. A
  // release with no minor part gives unknown.
  const std::pair<const char*, const char*> releases[] = {
      {"6.1.0-18-amd64", "6.1"}, {"5.15", "5.15"}, {"6", "unknown"}, {"x.1", "unknown"},
      {"4294967296.1", "unknown"}, {"6.4294967296", "unknown"}, {"", "unknown"}, {"6.1-rc1", "6.1"},
  };
  for (const auto& [release, text] : releases) EXPECT_EQ(os_version_from_release(release), text) << release;
  EXPECT_NE(os_version_text(), "");
  EXPECT_EQ(&os_version_text(), &os_version_text());
}

// A poster that answers from a script and can stall inside the post.
class ScriptedPoster final : public BatchPoster {
 public:
  // Needs at least one entry before a flush that posts, because post picks its answer from here by
  // the number of bodies stored so far.
  std::vector<SendOutcome> outcomes;  // repeated last
  std::vector<std::string> bodies;
  // Runs in the middle of a post, after the body is stored and before the outcome returns, so a
  // test can change the queue while a batch is on its way.
  std::function<void()> during_post;
  SendOutcome post(const std::string&, const std::string& body, std::chrono::seconds) override {
    bodies.push_back(body);
    if (during_post) during_post();
    const std::size_t i = std::min(bodies.size() - 1, outcomes.size() - 1);
    return outcomes[i];
  }
};

class ZeroClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override { return {}; }
};
class Ones final : public EntropySource {
 public:
  std::uint64_t n = 0;
  // Each call starts one higher than the last, 01 02 03 and then 02 03 04, so the IDs of
  // neighbouring events differ.
  bool fill(std::span<std::uint8_t> out) override {
    ++n;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(n + i);
    return true;
  }
};
class SenderLocale final : public LocaleProvider {
 public:
  std::optional<std::string> locale_name() const override { return "de_DE.UTF-8"; }
};

struct FlushFixture : ::testing::Test {
  testing::TempFolder folder;
  Storage storage{folder.path()};
  UsageQueue queue;
  ZeroClock clock;
  Ones entropy;
  SenderLocale locale;
  ScriptedPoster poster;
  FlushContext context;

  // Sending and the configuration are set directly, without going through consent. context holds
  // plain pointers to the fixture's members and must not outlive them.
  FlushFixture() {
    queue.sending = true;
    queue.store_config(UsageSenderConfig{kKey, "https://127.0.0.1:1/batch/"});
    context.queue = &queue;
    context.storage = &storage;
    context.entropy = &entropy;
    context.poster = &poster;
    context.locale = &locale;
    context.app_version = "1.0.5";
    context.os_version = "6.1";
  }
  void queue_events(int n) {
    for (int i = 0; i < n; ++i) record_usage_event(queue, {&clock, &entropy}, Error{ErrorCode::Internal});
  }
  void flush() { flush_usage_events(context, std::chrono::seconds(2)); }
};

TEST_F(FlushFixture, SentBatchesLeaveTheQueueFiftyAtATime) {
  queue_events(120);
  poster.outcomes = {SendOutcome::Sent};
  flush();
  // 120 events go as 50, 50 and 20, one batch per flush.
  EXPECT_EQ(queue.events.size(), 70u);
  flush();
  flush();
  EXPECT_TRUE(queue.events.empty());
  ASSERT_EQ(poster.bodies.size(), 3u);
  EXPECT_EQ(nlohmann::json::parse(poster.bodies[0])["batch"].size(), 50u);
  EXPECT_EQ(nlohmann::json::parse(poster.bodies[2])["batch"].size(), 20u);
  const auto file = parse_usage_stats_file(folder.read("usage_stats.json"));
  ASSERT_TRUE(file);
  // The first flush had no ID to use, so it made one and saved it; the body carries the same ID as
  // the file.
  EXPECT_EQ(nlohmann::json::parse(poster.bodies[0])["batch"][0]["distinct_id"], file->install_id);
  EXPECT_EQ(nlohmann::json::parse(poster.bodies[0])["batch"][0]["properties"]["locale"], "de");
}

TEST_F(FlushFixture, RetryRuleKeepsTwiceThenDrops) {
  testing::LogCapture log;
  queue_events(60);
  poster.outcomes = {SendOutcome::Retry};
  flush();
  flush();
  // Two failures keep all 60 events. The third drops the batch of 50 and sets the count to 0, so
  // one bad batch cannot block the 10 behind it.
  EXPECT_EQ(queue.events.size(), 60u);
  EXPECT_EQ(queue.consecutive_failures, 2u);
  flush();
  EXPECT_EQ(queue.events.size(), 10u);
  EXPECT_EQ(queue.consecutive_failures, 0u);
  EXPECT_EQ(log.matching("usage stats: batch not delivered (Retry); retrying later").size(), 2u);
  EXPECT_EQ(log.matching("usage stats: batch dropped (Retry)").size(), 1u);

  // Rejected needs no count: the remaining 10 go on the first try.
  poster.outcomes = {SendOutcome::Rejected};
  poster.bodies.clear();
  flush();
  EXPECT_TRUE(queue.events.empty());
  EXPECT_EQ(log.matching("usage stats: batch dropped (Rejected)").size(), 1u);
}

TEST_F(FlushFixture, AClearDuringTheSendRemovesNothing) {
  queue_events(10);
  poster.outcomes = {SendOutcome::Retry};
  // Empties the queue while its batch is being posted. The Retry that follows must not raise the
  // count that was just reset, as its events are gone. The hook takes queue_lock, so the flush
  // must post without holding it.
  poster.during_post = [&] {
    const std::lock_guard lock(queue.queue_lock);
    clear_usage_event_queue(queue);
    queue.consecutive_failures = 0;
  };
  std::this_thread::yield();
  flush();
  EXPECT_EQ(queue.consecutive_failures, 0u);
  queue_events(3);
  poster.outcomes = {SendOutcome::Sent};
  // One event arrives during the post. Sent must remove just the 3 that were in the batch and
  // leave this one.
  poster.during_post = [&] { queue_events(1); };
  flush();
  EXPECT_EQ(queue.events.size(), 1u);
}

TEST_F(FlushFixture, AnOptOutBeforeThePostSendsNothingAndSavesNoId) {
  queue_events(5);
  poster.outcomes = {SendOutcome::Sent};
  // Plays an opt-out that arrives once the flush is under way but before it posts; sending has to
  // be checked again at that point.
  context.before_post = [&] {
    queue.sending = false;
    const std::lock_guard lock(queue.queue_lock);
    clear_usage_event_queue(queue);
  };
  flush();
  EXPECT_TRUE(poster.bodies.empty());
  // A flush that finds sending off never reaches the file.
  context.before_post = nullptr;
  std::filesystem::remove(folder.path() / "usage_stats.json");
  queue_events(1);
  flush();
  EXPECT_FALSE(folder.exists("usage_stats.json"));
}

std::error_code refuse_sender_rename(const std::filesystem::path&, const std::filesystem::path&) {
  return std::make_error_code(std::errc::no_space_on_device);
}

TEST_F(FlushFixture, NoIdMeansNoSendAndTheBatchStays) {
  testing::LogCapture log;
  queue_events(5);
  queue.consecutive_failures = 1;
  poster.outcomes = {SendOutcome::Sent};
  detail::set_before_rename_hook_for_testing(&refuse_sender_rename);
  flush();
  detail::set_before_rename_hook_for_testing(nullptr);
  EXPECT_TRUE(poster.bodies.empty());
  EXPECT_EQ(queue.events.size(), 5u);
  // A missing ID is not a delivery failure: the count stays at 1, so local disk trouble does not
  // bring the batch closer to being dropped.
  EXPECT_EQ(queue.consecutive_failures, 1u);
  EXPECT_EQ(log.matching("usage stats: cannot save the install ID (").size(), 1u);
}

TEST_F(FlushFixture, AHeldFlushLockEndsTheFlushAtItsTimeout) {
  queue_events(5);
  poster.outcomes = {SendOutcome::Sent};
  std::unique_lock held(queue.flush_lock);
  const auto start = std::chrono::steady_clock::now();
  // The timeout also covers the wait for flush_lock. The check below asks for 900 ms, not the full
  // second, to leave room for timer tolerance.
  flush_usage_events(context, std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(900));
  EXPECT_TRUE(poster.bodies.empty());
}

TEST_F(FlushFixture, AFlushWaitingOnTheLockRunsOnceItIsReleased) {
  queue_events(5);
  poster.outcomes = {SendOutcome::Sent};
  std::unique_lock held(queue.flush_lock);
  std::thread flusher([&] { flush_usage_events(context, std::chrono::seconds(20)); });
  // Gives the flusher time to reach the lock; while it is held, nothing may leave the queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(queue.events.size(), 5u);
  held.unlock();
  flusher.join();
  EXPECT_EQ(poster.bodies.size(), 1u);
  EXPECT_TRUE(queue.events.empty());
}

// The worker's clock: every sleep moves time on; the loop ends after `ticks` sleeps.
class FakeWorkerClock final : public WorkerClock {
 public:
  std::chrono::steady_clock::time_point time{};
  int ticks = 0;
  std::function<void(int)> on_tick;
  std::chrono::steady_clock::time_point now() const override { return time; }
  bool sleep_for(std::chrono::milliseconds duration) override {
    if (ticks-- <= 0) return false;
    time += duration;
    if (on_tick) on_tick(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count()));
    return true;
  }
};

TEST(UsageWorker, FlushesAtFiftyOrAfterAMinute) {
  UsageQueue queue;
  queue.sending = true;
  ZeroClock wall;
  Ones entropy;
  FakeWorkerClock clock;
  std::vector<int> flushes;  // at ms
  auto record = [&](int n) {
    for (int i = 0; i < n; ++i) record_usage_event(queue, {&wall, &entropy}, Error{ErrorCode::Internal});
  };
  // 49 queued: nothing until 60,000 ms.
  record(49);
  // The worker sleeps 500 ms per tick, so 60,000 ms is tick 120. One further tick shows that no
  // second flush follows.
  clock.ticks = 121;
  run_usage_worker(queue, clock, [&] {
    flushes.push_back(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.time.time_since_epoch()).count()));
    // The callback does the removal itself and takes queue_lock, so the worker must not hold that
    // lock while flushing.
    const std::lock_guard lock(queue.queue_lock);
    queue.events.erase(queue.events.begin(), queue.events.begin() + std::min<std::ptrdiff_t>(50, queue.events.size()));
  });
  EXPECT_EQ(flushes, std::vector<int>{60'000});
}

TEST(UsageWorker, HundredTwentyGoAsFiftyFiftyThenTwentyAMinuteLater) {
  UsageQueue queue;
  queue.sending = true;
  ZeroClock wall;
  Ones entropy;
  for (int i = 0; i < 120; ++i) record_usage_event(queue, {&wall, &entropy}, Error{ErrorCode::Internal});
  FakeWorkerClock clock;
  clock.ticks = 200;
  std::vector<std::pair<int, std::size_t>> flushes;
  run_usage_worker(queue, clock, [&] {
    const std::lock_guard lock(queue.queue_lock);
    const auto n = std::min<std::size_t>(50, queue.events.size());
    flushes.emplace_back(static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(clock.time.time_since_epoch()).count()), n);
    queue.events.erase(queue.events.begin(), queue.events.begin() + static_cast<std::ptrdiff_t>(n));
  });
  // 50 queued events make a flush due at the next tick: 120 shrink to 70 at 500 ms and to 20 at
  // 1,000 ms. The last 20 are below the limit and wait 60,000 ms from that flush, until 61,000.
  EXPECT_EQ(flushes, (std::vector<std::pair<int, std::size_t>>{{500, 50}, {1000, 50}, {61'000, 20}}));
}

TEST(UsageWorker, SendingOffEmptiesTheQueueWithinATick) {
  UsageQueue queue;
  queue.sending = true;
  ZeroClock wall;
  Ones entropy;
  for (int i = 0; i < 10; ++i) record_usage_event(queue, {&wall, &entropy}, Error{ErrorCode::Internal});
  // Turned off after recording, so the events are really in the queue and the worker has to
  // discard them without a flush.
  queue.sending = false;
  queue.consecutive_failures = 2;
  FakeWorkerClock clock;
  clock.ticks = 1;
  int flushes = 0;
  run_usage_worker(queue, clock, [&] { ++flushes; });
  EXPECT_TRUE(queue.events.empty());
  EXPECT_EQ(queue.consecutive_failures, 0u);
  EXPECT_EQ(flushes, 0);
}

TEST(UsageQuitFlush, TheWaitIsBounded) {
  // Shared: the stalled flush outlives the wait.
  auto release = std::make_shared<std::atomic<bool>>(false);
  const auto start = std::chrono::steady_clock::now();
  // The result is true although the flush is still running when the 300 ms end, so true does not
  // mean that it finished.
  EXPECT_TRUE(run_bounded_flush([release] { while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(5)); },
                                std::chrono::milliseconds(300)));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(290));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  *release = true;
  const auto quick = std::chrono::steady_clock::now();
  // A flush that ends early ends the wait too; the 5,000 ms are a limit, not a delay.
  EXPECT_TRUE(run_bounded_flush([] {}, std::chrono::milliseconds(5000)));
  EXPECT_LT(std::chrono::steady_clock::now() - quick, std::chrono::milliseconds(1000));
}

}  // namespace
}  // namespace brelvano::app::analytics
