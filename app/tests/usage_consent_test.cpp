/*
 * Checks how a usage-statistics choice ends up in settings, queue state and files. Tests call
 * set_usage_consent, track_app_launch, reset_install_id and usage_stats_state against an AppState
 * on a temporary folder, then compare the settings file, the settings in memory, the UsageQueue
 * and usage_stats.json, which have to agree. The settings save permit orders concurrent calls, and
 * a rename hook makes a save fail on demand. Locale, clock and entropy come from fixed sources, so
 * results do not depend on the machine.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "../runtime/analytics/consent.hpp"
#include "../runtime/analytics/install_id.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/settings_store.hpp"
#include "brelvano/core/settings.hpp"
#include "support/log_capture.hpp"
#include "support/temp_folder.hpp"

namespace brelvano::app::analytics {
namespace {

class FixedLocale final : public LocaleProvider {
 public:
  explicit FixedLocale(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<std::string> locale_name() const override { return name_; }

 private:
  std::optional<std::string> name_;
};

class FixedClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));
  }
};

// Fills a whole buffer with one byte value and moves to the next value for the following call, so
// two IDs made in a row differ.
class SteppingEntropy final : public EntropySource {
 public:
  std::uint8_t next = 1;
  bool fill(std::span<std::uint8_t> out) override {
    for (auto& b : out) b = next;
    ++next;
    return true;
  }
};

TEST(UsageRegion, OptInTable) {
  // Input is trimmed and matched without regard to case. The cases that are not a two-letter code
  // (none, empty, "419", "D1", "DEU") count as opt-in; US and BR are readable codes outside the
  // list and give false.
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {"de", true},  {" de ", true}, {"419", true}, {std::nullopt, true}, {"", true},   {"D1", true},
      {"GB", true},  {"UK", true},   {"US", false}, {"us", false},        {"BR", false}, {"DEU", true},
  };
  for (const auto& [region, opt_in] : cases) EXPECT_EQ(opt_in_region(region), opt_in) << region.value_or("<none>");
  for (auto code : kOptInRegions) EXPECT_TRUE(opt_in_region(std::string(code))) << code;
}

// The region is the part after the underscore, cut at the encoding or modifier: de_DE.UTF-8 gives
// DE. Names without that part give no region, which opt_in_region then treats as opt-in.
TEST(UsageRegion, FromLocaleNames) {
  EXPECT_EQ(region_code("de_DE.UTF-8"), "DE");
  EXPECT_EQ(region_code("en_GB@euro"), "GB");
  EXPECT_EQ(region_code("es_419.UTF-8"), "419");
  EXPECT_EQ(region_code("C"), std::nullopt);
  EXPECT_EQ(region_code("POSIX"), std::nullopt);
  EXPECT_EQ(region_code("C.UTF-8"), std::nullopt);
}

struct ConsentFixture : ::testing::Test {
  testing::TempFolder folder;
  std::shared_ptr<AppState> state;
  UsageQueue queue;
  FixedClock clock;
  SteppingEntropy entropy;
  RecordingSources sources{&clock, &entropy};

  // AppState stores under the test's own folder, so load_settings(state->storage) reads back what
  // a call really wrote.
  ConsentFixture() {
    auto settings = std::make_shared<SettingsCell>(core::default_settings());
    state = std::make_shared<AppState>(nullptr, std::vector<capture::WindowInfo>{}, folder.path(), settings,
                                       core::new_session(1280, 720), std::chrono::steady_clock::now());
  }
  // Must run before consent is given where a test expects sending: the queue's configuration slot
  // can be filled once, and an unconfigured queue stores the choice without sending.
  void configure() { queue.store_config(UsageSenderConfig{"phc_abcdefghijklmnopqrstu", "https://127.0.0.1/batch/"}); }
  // Reads without queue_lock, so call it when no other thread is recording.
  std::vector<std::string> queued() {
    std::vector<std::string> out;
    for (const auto& e : queue.events) out.push_back(usage_event_to_json(e.event).dump());
    return out;
  }
};

// Member order is checked on the raw text, since nlohmann::json sorts object keys when parsing and
// would hide a changed order.
TEST_F(ConsentFixture, StateJsonHasItsExactOrder) {
  configure();
  const auto state_now = usage_stats_state(state.get(), queue, FixedLocale("de_DE.UTF-8"));
  const auto text = usage_stats_state_json(state_now);
  EXPECT_TRUE(text.starts_with(R"({"choice":null,"sending":false,"optInRegion":true,"noticeDefault":false,)"
                               R"("noticeDue":true,"configured":true,"events":[{"name":"app_launched",)"
                               R"("description":"Brelvano started."},)"))
      << text;
  const auto parsed = nlohmann::json::parse(text);
  EXPECT_EQ(parsed["events"].size(), 11u);
  EXPECT_EQ(parsed["events"][10]["description"], "The kind of error an action hit, never its message.");
  EXPECT_NE(parsed["common"].get<std::string>().find("(like 6.1)"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\"}"));

  // The notice default is the reverse of the opt-in rule, so US turns it on. The C locale has no
  // region and falls on the opt-in side.
  const auto us = usage_stats_state(state.get(), queue, FixedLocale("en_US.UTF-8"));
  EXPECT_FALSE(us.opt_in_region);
  EXPECT_TRUE(us.notice_default);
  const auto c = usage_stats_state(state.get(), queue, FixedLocale("C"));
  EXPECT_TRUE(c.opt_in_region);
  EXPECT_FALSE(usage_stats_state(nullptr, queue, FixedLocale(std::nullopt)).choice.has_value());
}

TEST_F(ConsentFixture, TurningOnRecordsTheLaunchOnceAndWritesOnlyTheChoice) {
  configure();
  ASSERT_TRUE(set_usage_consent(*state, queue, true, "1.0.5", sources));
  // Repeats the choice and must add nothing: the launch is already marked as tracked, so the queue
  // still holds one app_launched.
  ASSERT_TRUE(set_usage_consent(*state, queue, true, "1.0.5", sources));
  EXPECT_TRUE(queue.sending);
  EXPECT_EQ(queued(), std::vector<std::string>{R"({"event":"app_launched"})"});
  EXPECT_EQ(load_settings(state->storage).usageStats, true);
  EXPECT_EQ(state->settings->value.usageStats, true);
  // The version is stored at once but the ID stays empty, because consent alone does not create
  // one; the first flush does that.
  EXPECT_EQ(folder.read("usage_stats.json"), R"({"installId":"","lastVersion":"1.0.5"})");
  const auto reply = usage_stats_state(state.get(), queue, FixedLocale("de_DE"));
  EXPECT_TRUE(reply.sending);
  EXPECT_EQ(reply.choice, true);
}

TEST_F(ConsentFixture, TurningOffForgetsEverything) {
  configure();
  testing::LogCapture log;
  ASSERT_TRUE(set_usage_consent(*state, queue, true, "1.0.5", sources));
  record_usage_event(queue, sources, feature_used(FeatureName::FitAll));
  queue.consecutive_failures = 2;
  ASSERT_TRUE(set_usage_consent(*state, queue, false, "1.0.5", sources));
  EXPECT_FALSE(queue.sending);
  EXPECT_TRUE(queue.events.empty());
  EXPECT_EQ(queue.consecutive_failures, 0u);
  EXPECT_TRUE(queue.features_seen.empty());
  EXPECT_FALSE(folder.exists("usage_stats.json"));
  EXPECT_FALSE(queue.app_launch_tracked);
  EXPECT_EQ(load_settings(state->storage).usageStats, false);
  EXPECT_EQ(log.matching("usage stats turned on").size(), 1u);
  EXPECT_EQ(log.matching("usage stats turned off").size(), 1u);
  // On again: app_launched again, no update_installed (the last version is gone).
  ASSERT_TRUE(set_usage_consent(*state, queue, true, "1.0.5", sources));
  EXPECT_EQ(queued(), std::vector<std::string>{R"({"event":"app_launched"})"});
}

TEST_F(ConsentFixture, UnconfiguredBuildStoresTheChoiceOnly) {
  queue.store_config(std::nullopt);
  ASSERT_TRUE(set_usage_consent(*state, queue, true, "1.0.5", sources));
  const auto reply = usage_stats_state(state.get(), queue, FixedLocale("en_US"));
  EXPECT_EQ(reply.choice, true);
  EXPECT_FALSE(reply.configured);
  EXPECT_FALSE(reply.sending);
  EXPECT_FALSE(queue.sending);
  EXPECT_TRUE(queue.events.empty());
  EXPECT_FALSE(folder.exists("usage_stats.json"));
}

// Rename hook that reports an error, which makes a save fail without touching real file
// permissions.
std::error_code refuse_rename(const std::filesystem::path&, const std::filesystem::path&) {
  return std::make_error_code(std::errc::read_only_file_system);
}

TEST_F(ConsentFixture, AFailedSettingsWriteChangesNothing) {
  configure();
  // With 1.0.4 stored, launch tracking would queue app_launched and update_installed. The empty
  // queue at the end shows it was not reached: the settings file has to be saved before sending or
  // the queue change.
  folder.write("usage_stats.json", R"({"installId":"","lastVersion":"1.0.4"})");
  detail::set_before_rename_hook_for_testing(&refuse_rename);
  auto done = set_usage_consent(*state, queue, true, "1.0.5", sources);
  // Taken off before the first ASSERT, which returns from the test on failure and would leave the
  // hook in place for later tests.
  detail::set_before_rename_hook_for_testing(nullptr);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, ErrorCode::Internal);
  EXPECT_FALSE(done.error().message.empty());
  EXPECT_EQ(state->settings->value.usageStats, std::nullopt);
  EXPECT_FALSE(queue.sending);
  EXPECT_TRUE(queue.events.empty());
}

TEST_F(ConsentFixture, ConcurrentCallsApplyInArrivalOrder) {
  configure();
  // Makes both threads line up behind this permit. Each wait loop holds back the next step until
  // the thread just started has its ticket, which fixes the order as on, then off.
  auto first = acquire_settings_save_permit(*state);
  std::thread a([&] { (void)set_usage_consent(*state, queue, true, "1.0.5", sources); });
  while (state->settings_save_lock.tickets_out() < 2) std::this_thread::yield();
  std::thread b([&] { (void)set_usage_consent(*state, queue, false, "1.0.5", sources); });
  while (state->settings_save_lock.tickets_out() < 3) std::this_thread::yield();
  first.release();
  a.join();
  b.join();
  EXPECT_EQ(load_settings(state->storage).usageStats, false);
  EXPECT_EQ(state->settings->value.usageStats, false);
}

TEST_F(ConsentFixture, TheReplyIsBuiltUnderTheSameHoldAsTheSave) {
  configure();
  const FixedLocale locale("de_DE.UTF-8");
  auto first = acquire_settings_save_permit(*state);
  std::optional<bool> shown;
  unsigned long long tickets_then = 0;
  std::thread a([&] {
    (void)set_usage_consent(*state, queue, true, "1.0.5", sources, [&] {
      // Runs while the first call still holds the permit. Three tickets were out before the main
      // thread let go, which leaves this call and the waiting one: 2. Releasing the permit before
      // the reply would let the other thread's choice slip in.
      tickets_then = state->settings_save_lock.tickets_out();
      shown = usage_stats_state(state.get(), queue, locale).choice;
    });
  });
  while (state->settings_save_lock.tickets_out() < 2) std::this_thread::yield();
  std::thread b([&] { (void)set_usage_consent(*state, queue, false, "1.0.5", sources); });
  while (state->settings_save_lock.tickets_out() < 3) std::this_thread::yield();
  first.release();
  a.join();
  b.join();
  // The second call was waiting behind the first all the while: the first reply shows on.
  EXPECT_EQ(tickets_then, 2u);
  EXPECT_EQ(shown, true);
  EXPECT_EQ(state->settings->value.usageStats, false);
}

TEST_F(ConsentFixture, LaunchVersionTable) {
  struct Case {
    std::optional<std::string> stored;
    const char* running;
    std::vector<std::string> events;
    std::optional<std::string> stored_after;
  };
  // Events carry the bare version, while the file keeps the running string whole: 1.0.5-beta.1 is
  // reported as 1.0.5. A downgrade from 2.0.0 or an unreadable stored version records no update,
  // yet the file still moves to the running version.
  const Case cases[] = {
      {"1.0.4", "1.0.5", {R"({"event":"update_installed","from":"1.0.4","to":"1.0.5"})"}, "1.0.5"},
      {"1.0.5", "1.0.5", {}, "1.0.5"},
      {"2.0.0", "1.0.5", {}, "1.0.5"},
      {"banana", "1.0.5", {}, "1.0.5"},
      {"1.0.4", "1.0.5-beta.1", {R"({"event":"update_installed","from":"1.0.4","to":"1.0.5"})"}, "1.0.5-beta.1"},
      {" 1.0.4+b7 ", "1.0.5", {R"({"event":"update_installed","from":"1.0.4","to":"1.0.5"})"}, "1.0.5"},
  };
  for (const auto& c : cases) {
    // A launch is tracked once per queue, so each case needs a new one.
    UsageQueue fresh;
    fresh.sending = true;
    folder.write("usage_stats.json", usage_stats_file_json({"keep", c.stored}));
    const auto before = std::filesystem::last_write_time(folder.path() / "usage_stats.json");
    track_app_launch(state.get(), c.running, fresh, sources);
    std::vector<std::string> events;
    for (const auto& e : fresh.events) events.push_back(usage_event_to_json(e.event).dump());
    std::vector<std::string> expected{R"({"event":"app_launched"})"};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(events, expected) << c.running;
    EXPECT_EQ(parse_usage_stats_file(folder.read("usage_stats.json")),
              (UsageStatsFile{"keep", c.stored_after}));
    // An unchanged version must not rewrite the file; the equal modification time shows that.
    if (c.stored == std::optional<std::string>(c.running)) {
      EXPECT_EQ(std::filesystem::last_write_time(folder.path() / "usage_stats.json"), before);
    }
  }
}

TEST_F(ConsentFixture, LaunchSaveFailureIsLogged) {
  testing::LogCapture log;
  queue.sending = true;
  detail::set_before_rename_hook_for_testing(&refuse_rename);
  track_app_launch(state.get(), "1.0.5", queue, sources);
  detail::set_before_rename_hook_for_testing(nullptr);
  EXPECT_EQ(log.matching("usage stats: cannot save the install ID: ").size(), 1u);
  EXPECT_EQ(queue.events.size(), 1u);
}

TEST_F(ConsentFixture, ResetEmptiesTheQueueAndRenewsAnExistingId) {
  queue.sending = true;
  record_usage_event(queue, sources, AppLaunched{});
  // With no file there is no ID to renew, and the reset must not create one.
  ASSERT_TRUE(reset_install_id(*state, queue, entropy));
  EXPECT_TRUE(queue.events.empty());
  EXPECT_FALSE(folder.exists("usage_stats.json"));

  // An existing ID is replaced but lastVersion is kept; losing it would hide the next
  // update_installed.
  folder.write("usage_stats.json", R"({"installId":"01234567-89ab-4cde-8f01-23456789abcd","lastVersion":"1.0.5"})");
  ASSERT_TRUE(reset_install_id(*state, queue, entropy));
  const auto file = parse_usage_stats_file(folder.read("usage_stats.json"));
  ASSERT_TRUE(file);
  EXPECT_TRUE(valid_install_id(file->install_id));
  EXPECT_NE(file->install_id, "01234567-89ab-4cde-8f01-23456789abcd");
  EXPECT_EQ(file->last_version, "1.0.5");

  detail::set_before_rename_hook_for_testing(&refuse_rename);
  auto failed = reset_install_id(*state, queue, entropy);
  detail::set_before_rename_hook_for_testing(nullptr);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Internal);
}

}  // namespace
}  // namespace brelvano::app::analytics
