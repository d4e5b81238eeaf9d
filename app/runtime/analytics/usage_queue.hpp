#pragma once

// The process-wide usage-statistics state and the one way to record an event.
// Recording never blocks on files or the network: an event is stamped, given a
// random id and appended to a bounded in-memory queue, which the sender drains.
// While sending is off every event is dropped on the spot.

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "usage_event.hpp"

namespace brelvano::app {
class Shell;
using AppHandle = std::shared_ptr<Shell>;
}  // namespace brelvano::app

namespace brelvano::app::analytics {

inline constexpr std::size_t kUsageQueueBound = 500;

// The wall clock, read as milliseconds since the Unix epoch.
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
};

// The operating system's entropy; a failure is reported, never papered over.
class EntropySource {
 public:
  virtual ~EntropySource() = default;
  // Fills all of `out`, or returns false.
  virtual bool fill(std::span<std::uint8_t> out) = 0;
};

// The real ones: system_clock and getrandom(2), both immortal.
WallClock& system_wall_clock();
EntropySource& os_entropy();

// Milliseconds since the epoch: 0 before 1970, the largest int64 past its range.
std::int64_t epoch_millis(std::chrono::system_clock::time_point time);

// 16 bytes from `entropy` as a UUID v4 text, or none when the source failed.
std::optional<std::string> random_uuid(EntropySource& entropy);

// The usage-statistics endpoint when the build may send.
struct UsageSenderConfig {
  std::string project_key;
  std::string batch_url;  // "https://host[:port]/batch/"
  friend bool operator==(const UsageSenderConfig&, const UsageSenderConfig&) = default;
};

struct QueuedEvent {
  std::string id;  // UUID v4, lower case
  UsageEvent event;
  std::int64_t timestamp = 0;  // wall-clock ms when recorded
};

// A feature as deduplicated within one session.
struct FeatureKey {
  FeatureName feature = FeatureName::BlurRegion;
  std::optional<HotkeyName> hotkey;
  friend bool operator==(const FeatureKey&, const FeatureKey&) = default;
};
struct FeatureKeyHash {
  std::size_t operator()(const FeatureKey& key) const noexcept {
    return (static_cast<std::size_t>(key.feature) << 8) | (key.hotkey ? static_cast<std::size_t>(*key.hotkey) + 1 : 0);
  }
};

// The three states of the sender-configuration slot.
enum class ConfigState : std::uint8_t { Empty, NotConfigured, Configured };

// The lock one flush holds, with a bounded wait. Not std::timed_mutex: its wait on the
// steady clock goes through pthread_mutex_clocklock, which ThreadSanitizer (as GCC 12
// ships it) does not see, so it reported every flush as an unlock of a free mutex and
// lost what the lock orders. A mutex and a condition variable it sees whole.
class FlushLock {
 public:
  void lock() {
    std::unique_lock guard(mutex_);
    released_.wait(guard, [this] { return !held_; });
    held_ = true;
  }
  bool try_lock() {
    const std::lock_guard guard(mutex_);
    if (held_) return false;
    held_ = true;
    return true;
  }
  template <class Clock, class Duration>
  bool try_lock_until(const std::chrono::time_point<Clock, Duration>& deadline) {
    std::unique_lock guard(mutex_);
    if (!released_.wait_until(guard, deadline, [this] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      const std::lock_guard guard(mutex_);
      held_ = false;
    }
    released_.notify_one();
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// The process-wide state. The queue lock and the features lock are never held
// together; a flush holds flush_lock and takes the queue lock briefly inside it.
class UsageQueue {
 public:
  UsageQueue() = default;
  UsageQueue(const UsageQueue&) = delete;
  UsageQueue& operator=(const UsageQueue&) = delete;

  std::atomic<bool> sending{false};

  // Filled once; a second store is ignored and returns false.
  bool store_config(std::optional<UsageSenderConfig> config);
  ConfigState config_state() const { return config_state_.load(std::memory_order_acquire); }
  // Set only in the Configured state.
  const UsageSenderConfig* config() const;

  std::mutex queue_lock;
  std::deque<QueuedEvent> events;        // oldest first, at most kUsageQueueBound
  std::uint32_t consecutive_failures = 0;

  FlushLock flush_lock;

  std::mutex features_lock;
  std::unordered_set<FeatureKey, FeatureKeyHash> features_seen;

  std::atomic<bool> app_launch_tracked{false};
  std::atomic<std::uint64_t> id_fallback_counter{0};
  std::atomic<bool> last_in_call{false};

  // The application handle, kept by the worker for the quit flush. Set once.
  bool store_app_handle(const AppHandle& app);
  const AppHandle* app_handle() const;

 private:
  std::mutex slot_lock_;
  std::atomic<ConfigState> config_state_{ConfigState::Empty};
  std::optional<UsageSenderConfig> config_;
  std::atomic<bool> has_app_{false};
  std::shared_ptr<Shell> app_;
};

// The one queue of the process: created on first use and never freed, so that threads
// still running at exit never meet a destroyed queue.
UsageQueue& usage_queue();

// Where recording takes its time and ids from; the process uses the real ones.
struct RecordingSources {
  const WallClock* clock = nullptr;
  EntropySource* entropy = nullptr;
};

// Records one event into `queue` (the steps of track_usage_event).
void record_usage_event(UsageQueue& queue, const RecordingSources& sources, UsageEvent event);

// Records one event in the process queue. Any thread; never blocks on I/O, never fails.
void track_usage_event(UsageEvent event);

// Called by the call runtime with every call state it publishes: a rising edge of
// `in_call` records "call_detected" with the family of `app_name`.
void track_call_detected(bool in_call, std::optional<std::string_view> app_name);
void track_call_detected(UsageQueue& queue, const RecordingSources& sources, bool in_call,
                         std::optional<std::string_view> app_name);

// Drops every queued event and resets the failure count. The caller holds queue_lock.
void clear_usage_event_queue(UsageQueue& queue);

// Empties the per-session feature set under its own lock.
void reset_features_seen(UsageQueue& queue);

}  // namespace brelvano::app::analytics
