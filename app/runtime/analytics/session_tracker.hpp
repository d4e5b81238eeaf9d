#pragma once

// Turns the stream of published session states into usage events, comparing each
// state with the one before: a draft started, Live, paused, the layout changed,
// and the end of a session with its length, its peak window count and its layout.

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "brelvano/core/layout_types.hpp"
#include "brelvano/core/session.hpp"
#include "usage_queue.hpp"

namespace brelvano::app {
struct SessionState;
}

namespace brelvano::app::analytics {

// What the tracker reads of a published state.
struct TrackedState {
  core::SessionStatus status = core::SessionStatus::Idle;
  core::LayoutKind layout = core::LayoutKind::AutoGrid;
  std::size_t source_count = 0;
};

DurationBucket duration_bucket(std::optional<std::int64_t> elapsed_ms);
std::optional<WindowCountBucket> window_count_bucket(std::uint32_t max_windows);

class SessionUsageTracker {
 public:
  // The events one published state gives, in order. Empties the queue's feature set when a
  // session starts or ends, whether or not sending is on.
  std::vector<UsageEvent> observe(const TrackedState& state, std::int64_t now_ms, UsageQueue& queue);

 private:
  std::mutex lock_;
  std::optional<std::int64_t> started_at_ms_;
  std::uint32_t max_windows_ = 0;
  core::SessionStatus last_status_ = core::SessionStatus::Idle;
  core::LayoutKind last_layout_ = core::LayoutKind::AutoGrid;
};

// The process tracker (never freed) fed with a published state; its events are recorded.
void track_session_analytics(const SessionState& state);

}  // namespace brelvano::app::analytics
