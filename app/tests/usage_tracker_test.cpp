/*
 * Feeds SessionUsageTracker made-up snapshots of status, layout and window count with a
 * millisecond time, and checks the usage events each call returns. The tracker compares a snapshot
 * with what it saw before, so a test first makes a call that opens the session and then looks at
 * the next one. What a session gathers, such as its start, its largest window count and its last
 * layout, comes out in the session_ended event when the status returns to Idle. The queue passed
 * along matters here for its features_seen set.
 */
#include <gtest/gtest.h>

#include "../runtime/analytics/session_tracker.hpp"
#include "brelvano/core/json.hpp"

namespace brelvano::app::analytics {
namespace {

using core::LayoutKind;
using core::SessionStatus;

// Reduces events to their names, so that a failed comparison prints readable text and order
// counts.
std::vector<std::string> names(const std::vector<UsageEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.emplace_back(usage_event_name(e));
  return out;
}

TEST(SessionTracker, StatusTransitions) {
  struct Case {
    SessionStatus from;
    SessionStatus to;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {SessionStatus::Idle, SessionStatus::Draft, {"draft_started"}},
      {SessionStatus::Idle, SessionStatus::Live, {"went_live"}},
      {SessionStatus::Idle, SessionStatus::Paused, {}},
      {SessionStatus::Draft, SessionStatus::Live, {"went_live"}},
      {SessionStatus::Draft, SessionStatus::Paused, {}},
      {SessionStatus::Live, SessionStatus::Paused, {"paused"}},
      {SessionStatus::Paused, SessionStatus::Live, {"went_live"}},
      {SessionStatus::Draft, SessionStatus::Idle, {"session_ended"}},
      {SessionStatus::Live, SessionStatus::Idle, {"session_ended"}},
      {SessionStatus::Paused, SessionStatus::Idle, {"session_ended"}},
      {SessionStatus::Live, SessionStatus::Live, {}},
      {SessionStatus::Idle, SessionStatus::Idle, {}},
  };
  for (const auto& c : cases) {
    UsageQueue queue;
    SessionUsageTracker tracker;
    // Brings a new tracker into the starting status; the events of this step are dropped. Layout
    // and window count stay the same in both calls, so only the status can cause an event.
    tracker.observe({c.from, LayoutKind::AutoGrid, 1}, 1000, queue);
    EXPECT_EQ(names(tracker.observe({c.to, LayoutKind::AutoGrid, 1}, 2000, queue)), c.events)
        << static_cast<int>(c.from) << " -> " << static_cast<int>(c.to);
  }
}

TEST(SessionTracker, LayoutChangeComesBeforeTheStatusEventAndTheOpeningLayoutCountsNot) {
  UsageQueue queue;
  SessionUsageTracker tracker;
  EXPECT_EQ(names(tracker.observe({SessionStatus::Draft, LayoutKind::Freeform, 1}, 0, queue)),
            std::vector<std::string>{"draft_started"});
  // Layout and status change in one call, which yields two events. The first call's Freeform gave
  // no layout_changed, because a session's opening layout is not a change.
  const auto events = tracker.observe({SessionStatus::Live, LayoutKind::FollowActive, 2}, 10, queue);
  ASSERT_EQ(names(events), (std::vector<std::string>{"layout_changed", "went_live"}));
  EXPECT_EQ(std::get<LayoutChanged>(events[0]).layout, LayoutName::FollowActive);
  EXPECT_TRUE(tracker.observe({SessionStatus::Live, LayoutKind::FollowActive, 2}, 20, queue).empty());
}

TEST(SessionTracker, SessionEndedCarriesBucketsAndTheLastOpenLayout) {
  struct Case {
    std::int64_t elapsed;
    DurationBucket bucket;
  };
  // Each limit belongs to the upper bucket: 59'999 ms is still under a minute and 60'000 ms is
  // not. A clock that ran backwards, here by 5 ms, counts as the shortest duration.
  const Case cases[] = {{59'999, DurationBucket::UnderOneMinute}, {60'000, DurationBucket::OneToFive},
                        {300'000, DurationBucket::FiveToFifteen},  {900'000, DurationBucket::FifteenToSixty},
                        {3'600'000, DurationBucket::OverSixty},    {-5, DurationBucket::UnderOneMinute}};
  for (const auto& c : cases) {
    UsageQueue queue;
    SessionUsageTracker tracker;
    tracker.observe({SessionStatus::Live, LayoutKind::AutoGrid, 1}, 1'000'000, queue);
    tracker.observe({SessionStatus::Live, LayoutKind::FocusFilmstrip, 5}, 1'000'001, queue);
    tracker.observe({SessionStatus::Paused, LayoutKind::FocusFilmstrip, 1}, 1'000'002, queue);
    // Duration runs from the first open snapshot: counted from the next one, 60'000 would shrink
    // to 59'999 and land in the lower bucket. The peak of 5 windows outlasts the later 1 and 0,
    // and the AutoGrid of the idle snapshot neither replaces FocusFilmstrip nor adds a
    // layout_changed.
    const auto events = tracker.observe({SessionStatus::Idle, LayoutKind::AutoGrid, 0}, 1'000'000 + c.elapsed, queue);
    ASSERT_EQ(events.size(), 1u);
    const auto& ended = std::get<SessionEnded>(events[0]);
    EXPECT_EQ(ended.duration, c.bucket) << c.elapsed;
    EXPECT_EQ(ended.max_windows, WindowCountBucket::FourToSix);
    EXPECT_EQ(ended.layout, LayoutName::FocusFilmstrip);
  }
  EXPECT_EQ(duration_bucket(std::nullopt), DurationBucket::UnderOneMinute);
  EXPECT_EQ(window_count_bucket(0), std::nullopt);
  EXPECT_EQ(window_count_bucket(3), WindowCountBucket::Three);
}

TEST(SessionTracker, NoWindowEverLeavesMaxWindowsOut) {
  UsageQueue queue;
  SessionUsageTracker tracker;
  tracker.observe({SessionStatus::Draft, LayoutKind::AutoGrid, 0}, 0, queue);
  const auto events = tracker.observe({SessionStatus::Idle, LayoutKind::AutoGrid, 0}, 1, queue);
  // With a window count of 0 throughout there is no bucket, and the max_windows key is left out
  // rather than written as null.
  EXPECT_EQ(usage_event_to_json(events.at(0)).dump(), R"({"duration":"<1m","event":"session_ended","layout":"auto_grid"})");
}

TEST(SessionTracker, FeatureSetEmptiedAtStartAndEndEvenWhileSendingIsOff) {
  UsageQueue queue;
  SessionUsageTracker tracker;
  // A feature noted before the session opens must not count towards it, so the opening call
  // empties the set. The pause further down leaves the set alone, since the session is still open.
  queue.features_seen.insert(FeatureKey{FeatureName::BlurRegion, std::nullopt});
  tracker.observe({SessionStatus::Live, LayoutKind::AutoGrid, 1}, 0, queue);
  EXPECT_TRUE(queue.features_seen.empty());
  queue.features_seen.insert(FeatureKey{FeatureName::FitAll, std::nullopt});
  tracker.observe({SessionStatus::Paused, LayoutKind::AutoGrid, 1}, 1, queue);
  EXPECT_FALSE(queue.features_seen.empty());
  tracker.observe({SessionStatus::Idle, LayoutKind::AutoGrid, 0}, 2, queue);
  EXPECT_TRUE(queue.features_seen.empty());
}

TEST(SessionTracker, QuitCallEndsAnOpenSessionOnly) {
  UsageQueue queue;
  SessionUsageTracker tracker;
  EXPECT_TRUE(tracker.observe({SessionStatus::Idle, LayoutKind::AutoGrid, 0}, 0, queue).empty());
  // Going from Idle straight to Paused sends no event but still opens a session, which is why the
  // idle call after it has one to end.
  tracker.observe({SessionStatus::Paused, LayoutKind::AutoGrid, 2}, 0, queue);
  EXPECT_EQ(names(tracker.observe({SessionStatus::Idle, LayoutKind::AutoGrid, 0}, 70'000, queue)),
            std::vector<std::string>{"session_ended"});
}

}  // namespace
}  // namespace brelvano::app::analytics
