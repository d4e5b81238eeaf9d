/*
 * Derives usage events from the difference between each session state and the one before it, which
 * the tracker remembers under its own lock. A session runs from leaving Idle to returning to it;
 * its start time and peak window count are gathered on the way and reported at the end.
 */
#include "session_tracker.hpp"

#include "brelvano/app/session_state.hpp"

namespace brelvano::app::analytics {

// Upper bounds are exclusive: 59,999 ms is under a minute and 60,000 ms is one to five. An unknown
// start, or a negative span after the wall clock was set back, also lands in the shortest bucket.
DurationBucket duration_bucket(std::optional<std::int64_t> elapsed_ms) {
  if (!elapsed_ms || *elapsed_ms < 60'000) return DurationBucket::UnderOneMinute;
  if (*elapsed_ms < 300'000) return DurationBucket::OneToFive;
  if (*elapsed_ms < 900'000) return DurationBucket::FiveToFifteen;
  if (*elapsed_ms < 3'600'000) return DurationBucket::FifteenToSixty;
  return DurationBucket::OverSixty;
}

std::optional<WindowCountBucket> window_count_bucket(std::uint32_t max_windows) {
  switch (max_windows) {
    case 0: return std::nullopt;
    case 1: return WindowCountBucket::One;
    case 2: return WindowCountBucket::Two;
    case 3: return WindowCountBucket::Three;
    // Takes every count from 4 up, including any above 6.
    default: return WindowCountBucket::FourToSix;
  }
}

std::vector<UsageEvent> SessionUsageTracker::observe(const TrackedState& state, std::int64_t now_ms,
                                                     UsageQueue& queue) {
  using core::SessionStatus;
  std::vector<UsageEvent> events;
  const std::lock_guard lock(lock_);
  const bool was_idle = last_status_ == SessionStatus::Idle;
  const bool is_idle = state.status == SessionStatus::Idle;
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(state.source_count, UINT32_MAX));

  if (!is_idle && was_idle) {
    // The first state of a session sets the baseline, so a layout that differs from the one seen
    // while idle gives no LayoutChanged.
    started_at_ms_ = now_ms;
    max_windows_ = count;
  } else if (!is_idle) {
    max_windows_ = std::max(max_windows_, count);
    if (state.layout != last_layout_) events.emplace_back(LayoutChanged{layout_name(state.layout)});
  }

  if (state.status != last_status_) {
    switch (state.status) {
      case SessionStatus::Live: events.emplace_back(WentLive{}); break;
      case SessionStatus::Paused:
        // Paused counts only when coming from Live; Draft to Paused gives no event.
        if (last_status_ == SessionStatus::Live) events.emplace_back(Paused{});
        break;
      case SessionStatus::Draft: events.emplace_back(DraftStarted{}); break;
      case SessionStatus::Idle: {
        const std::optional<std::int64_t> elapsed =
            started_at_ms_ ? std::optional<std::int64_t>(now_ms - *started_at_ms_) : std::nullopt;
        // Uses last_layout_, not the idle state's layout, so the event names the layout the
        // session ended with. Two windows, then four, then Idle after 400,000 ms gives
        // FiveToFifteen and FourToSix.
        events.emplace_back(SessionEnded{duration_bucket(elapsed), window_count_bucket(max_windows_),
                                         layout_name(last_layout_)});
        started_at_ms_.reset();
        max_windows_ = 0;
        break;
      }
    }
  }
  last_status_ = state.status;
  last_layout_ = state.layout;
  // tracker -> featuresSeen is the one order these two locks are ever taken in.
  if (was_idle != is_idle) reset_features_seen(queue);
  return events;
}

void track_session_analytics(const SessionState& state) {
  // A function-local static is initialised once even when threads race, and all calls share its
  // history.
  static auto* tracker = new SessionUsageTracker();
  auto events = tracker->observe(TrackedState{state.status, state.layout, state.sources.size()},
                                 epoch_millis(system_wall_clock().now()), usage_queue());
  for (auto& event : events) track_usage_event(std::move(event));
}

}  // namespace brelvano::app::analytics
