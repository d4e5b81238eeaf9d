/*
 * Exercises how record_usage_event stamps, deduplicates and bounds events in a UsageQueue. A call
 * is ignored while sending is off; otherwise the event gets an ID from the entropy source and a
 * time from the clock, and the oldest event goes once the bound is passed. Recorder ties a queue
 * to a settable clock and scripted entropy, so IDs and timestamps can be compared exactly. Later
 * tests cover call detection, the one-time configuration slot, several threads and the
 * process-wide queue.
 */
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "../runtime/analytics/usage_queue.hpp"

namespace brelvano::app::analytics {
namespace {

class QueueClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point time{std::chrono::milliseconds(1735689600123)};
  std::chrono::system_clock::time_point now() const override { return time; }
};

// Bytes count up across calls, so the first ID is built from 00 to 0f. Setting fail forces the
// path that makes an ID without entropy.
class FakeEntropy final : public EntropySource {
 public:
  bool fail = false;
  std::uint8_t next = 0;
  bool fill(std::span<std::uint8_t> out) override {
    if (fail) return false;
    for (auto& b : out) b = next++;
    return true;
  }
};

struct Recorder {
  UsageQueue queue;
  QueueClock clock;
  FakeEntropy entropy;
  RecordingSources sources{&clock, &entropy};

  Recorder() { queue.sending = true; }
  void record(UsageEvent event) { record_usage_event(queue, sources, std::move(event)); }
  std::vector<std::string> names() {
    const std::lock_guard lock(queue.queue_lock);
    std::vector<std::string> out;
    for (const auto& e : queue.events) out.emplace_back(usage_event_name(e.event));
    return out;
  }
};

TEST(UsageQueueRecording, SendingOffTouchesNothing) {
  Recorder r;
  r.queue.sending = false;
  r.record(feature_used(FeatureName::BlurRegion));
  r.record(AppLaunched{});
  EXPECT_TRUE(r.queue.events.empty());
  // The dropped feature must not be remembered as seen, or its first use after opting in would go
  // missing.
  EXPECT_TRUE(r.queue.features_seen.empty());
  // Turned on later, the feature counts as first used.
  r.queue.sending = true;
  r.record(feature_used(FeatureName::BlurRegion));
  EXPECT_EQ(r.names(), std::vector<std::string>{"feature_used"});
}

TEST(UsageQueueRecording, BoundDropsTheOldest) {
  Recorder r;
  for (int i = 0; i < 501; ++i) {
    r.clock.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(1000 + i));
    r.record(Error{ErrorCode::Internal});
  }
  ASSERT_EQ(r.queue.events.size(), 500u);
  // 501 events are stamped 1000 to 1500; the bound of 500 pushes out the one stamped 1000.
  EXPECT_EQ(r.queue.events.front().timestamp, 1001);
  EXPECT_EQ(r.queue.events.back().timestamp, 1500);
}

TEST(UsageQueueRecording, FeaturesDeduplicatedPerPairOthersNever) {
  Recorder r;
  r.record(hotkey_used(HotkeyName::Undo));
  r.record(hotkey_used(HotkeyName::Pause));
  r.record(hotkey_used(HotkeyName::Undo));
  r.record(feature_used(FeatureName::BlurRegion));
  r.record(feature_used(FeatureName::BlurRegion));
  r.record(Error{ErrorCode::Capture});
  r.record(Error{ErrorCode::Capture});
  r.record(UpdateInstalled{"1.0.4", "1.0.5"});
  r.record(UpdateInstalled{"1.0.4", "1.0.5"});
  // Undo, Pause and BlurRegion count once each, the two errors and two updates in full: 3 + 2 + 2
  // = 7. Both hotkeys share one feature, so the hotkey has to be part of the comparison.
  EXPECT_EQ(r.queue.events.size(), 7u);
  reset_features_seen(r.queue);
  r.record(feature_used(FeatureName::BlurRegion));
  EXPECT_EQ(r.queue.events.size(), 8u);
}

TEST(UsageQueueRecording, IdsAndTimestamps) {
  Recorder r;
  r.record(AppLaunched{});
  const auto& first = r.queue.events.front();
  EXPECT_EQ(first.timestamp, 1735689600123);
  EXPECT_EQ(first.id, "00010203-0405-4607-8809-0a0b0c0d0e0f");

  // Entropy failure: the counter and the clock make the bytes.
  r.entropy.fail = true;
  r.clock.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(0x18D12345678));
  r.record(AppLaunched{});
  EXPECT_EQ(r.queue.events.back().id, "00000000-7856-4412-8d01-000000000000");
  r.clock.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(0));
  r.record(AppLaunched{});
  // The fallback counter is now 1 and fills the first four bytes, low byte first, so two IDs made
  // in the same millisecond still differ. It had stayed at 0 for the event with working entropy.
  EXPECT_EQ(r.queue.events.back().id, "01000000-0000-4000-8000-000000000000");

  // Before 1970: 0.
  r.clock.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(-5));
  r.record(AppLaunched{});
  EXPECT_EQ(r.queue.events.back().timestamp, 0);
}

TEST(UsageQueueRecording, FallbackIdMatchesTheWorkedExample) {
  UsageQueue queue;
  queue.sending = true;
  QueueClock clock;
  clock.time = std::chrono::system_clock::time_point(std::chrono::milliseconds(0x18D12345678));
  FakeEntropy entropy;
  entropy.fail = true;
  record_usage_event(queue, {&clock, &entropy}, AppLaunched{});
  // n = 0, ms = 0x18D12345678: bytes 0-7 LE((ms << 32) | 0), bytes 8-15 LE(ms >> 32).
  EXPECT_EQ(queue.events.front().id, "00000000-7856-4412-8d01-000000000000");
}

TEST(UsageQueueRecording, RealEntropyGivesVersion4Ids) {
  auto id = random_uuid(os_entropy());
  ASSERT_TRUE(id.has_value());
  EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_NE(*id, *random_uuid(os_entropy()));
}

TEST(UsageQueueRecording, EpochMillisSaturates) {
  using namespace std::chrono;
  EXPECT_EQ(epoch_millis(system_clock::time_point(milliseconds(500))), 500);
  EXPECT_EQ(epoch_millis(system_clock::time_point(nanoseconds(-1))), 0);
  EXPECT_EQ(epoch_millis(system_clock::time_point::max()), duration_cast<milliseconds>(system_clock::time_point::max().time_since_epoch()).count());
}

TEST(CallDetected, OnlyRisingEdgesRecord) {
  Recorder r;
  track_call_detected(r.queue, r.sources, true, "Zoom");
  track_call_detected(r.queue, r.sources, true, "Zoom");
  EXPECT_EQ(r.queue.events.size(), 1u);
  track_call_detected(r.queue, r.sources, false, std::nullopt);
  // The false in between re-arms detection, so this call records again; without an app name the
  // family is Other.
  track_call_detected(r.queue, r.sources, true, std::nullopt);
  ASSERT_EQ(r.queue.events.size(), 2u);
  EXPECT_EQ(std::get<CallDetected>(r.queue.events.front().event).app_family, AppFamily::Zoom);
  EXPECT_EQ(std::get<CallDetected>(r.queue.events.back().event).app_family, AppFamily::Other);
}

TEST(UsageQueueSlots, ConfigAndHandleAreSetOnce) {
  UsageQueue queue;
  EXPECT_EQ(queue.config_state(), ConfigState::Empty);
  EXPECT_EQ(queue.config(), nullptr);
  EXPECT_TRUE(queue.store_config(std::nullopt));
  EXPECT_EQ(queue.config_state(), ConfigState::NotConfigured);
  // Storing no configuration also uses up the slot. config() is null both then and when empty, so
  // config_state is needed to tell the two apart.
  EXPECT_FALSE(queue.store_config(UsageSenderConfig{"k", "u"}));
  EXPECT_EQ(queue.config(), nullptr);

  UsageQueue other;
  EXPECT_TRUE(other.store_config(UsageSenderConfig{"k", "u"}));
  ASSERT_NE(other.config(), nullptr);
  EXPECT_EQ(other.config()->batch_url, "u");
}

TEST(UsageQueueRecording, ManyThreadsStayBounded) {
  Recorder r;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // Uses the system entropy, because FakeEntropy changes its counter without a lock. 8,000
      // events are recorded against the bound.
      for (int i = 0; i < 1000; ++i) record_usage_event(r.queue, {&r.clock, &os_entropy()}, Error{ErrorCode::Internal});
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(r.queue.events.size(), kUsageQueueBound);
}

TEST(UsageQueueProcess, ProcessQueueStartsOffAndDropsEvents) {
  EXPECT_EQ(&usage_queue(), &usage_queue());
  EXPECT_FALSE(usage_queue().sending.load());
  // The overloads without a queue go to the one process-wide queue, so this test leaves it off and
  // empty.
  track_usage_event(AppLaunched{});
  track_call_detected(true, "Zoom");
  track_call_detected(false, std::nullopt);
  EXPECT_TRUE(usage_queue().events.empty());
}

}  // namespace
}  // namespace brelvano::app::analytics
