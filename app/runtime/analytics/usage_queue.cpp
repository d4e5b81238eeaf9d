/*
 * Turns usage events into queued entries and holds the state that recording, sending and shutdown
 * share. Recording tests `sending` first, skips a feature already seen, then stamps the time and
 * an id and appends under the queue lock. The configuration and the application handle sit in
 * slots that are filled once and afterwards read without a lock. Clock, entropy source and queue
 * are allocated on first use and never freed, so detached threads can still use them during exit.
 */
#include "usage_queue.hpp"

#include <sys/random.h>

#include <cerrno>
#include <limits>

#include "analytics_log.hpp"

namespace brelvano::app::analytics {
namespace {

class SystemWallClock final : public WallClock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// getrandom(2) without flags: blocks only until the pool is first seeded, which is long past
// by the time a desktop program runs. libsodium's randombytes_buf would abort instead of
// reporting a failure.
class GetrandomEntropy final : public EntropySource {
 public:
  bool fill(std::span<std::uint8_t> out) override {
    // getrandom may deliver fewer bytes than asked, so each round continues at `done`. A call
    // interrupted by a signal is repeated, and a zero return counts as failure, which keeps the
    // loop from spinning.
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got = ::getrandom(out.data() + done, out.size() - done, 0);
      if (got < 0) {
        if (errno == EINTR) continue;
        return false;
      }
      if (got == 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }
};

// Lowest byte first: 0x0102 at 0 gives bytes[0] = 0x02 and bytes[1] = 0x01. `at` must not exceed
// 8.
void put_le64(std::array<std::uint8_t, 16>& bytes, std::size_t at, std::uint64_t value) {
  for (std::size_t i = 0; i < 8; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

const RecordingSources& process_sources() {
  static const RecordingSources* sources = new RecordingSources{&system_wall_clock(), &os_entropy()};
  return *sources;
}

}  // namespace

WallClock& system_wall_clock() {
  static auto* clock = new SystemWallClock();
  return *clock;
}

EntropySource& os_entropy() {
  static auto* entropy = new GetrandomEntropy();
  return *entropy;
}

std::int64_t epoch_millis(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  if (since < nanoseconds::zero()) return 0;
  const auto ms = duration_cast<milliseconds>(since).count();
  if (ms < 0) return std::numeric_limits<std::int64_t>::max();
  return ms;
}

std::optional<std::string> random_uuid(EntropySource& entropy) {
  std::array<std::uint8_t, 16> bytes{};
  if (!entropy.fill(bytes)) return std::nullopt;
  return format_uuid_v4(bytes);
}

bool UsageQueue::store_config(std::optional<UsageSenderConfig> config) {
  const std::lock_guard lock(slot_lock_);
  // A relaxed load is enough because writers hold `slot_lock_`. Storing no configuration also
  // fills the slot, as NotConfigured. The release store comes after `config_` is written, so a
  // reader that sees Configured also sees the finished value.
  if (config_state_.load(std::memory_order_relaxed) != ConfigState::Empty) return false;
  config_ = std::move(config);
  config_state_.store(config_ ? ConfigState::Configured : ConfigState::NotConfigured, std::memory_order_release);
  return true;
}

const UsageSenderConfig* UsageQueue::config() const {
  if (config_state() != ConfigState::Configured) return nullptr;
  // The pointer stays valid without the lock, since a filled slot is never written again.
  return &*config_;
}

bool UsageQueue::store_app_handle(const AppHandle& app) {
  const std::lock_guard lock(slot_lock_);
  if (has_app_.load(std::memory_order_relaxed)) return false;
  app_ = app;
  has_app_.store(true, std::memory_order_release);
  return true;
}

const AppHandle* UsageQueue::app_handle() const {
  if (!has_app_.load(std::memory_order_acquire)) return nullptr;
  return &app_;
}

UsageQueue& usage_queue() {
  static auto* queue = new UsageQueue();
  return *queue;
}

void record_usage_event(UsageQueue& queue, const RecordingSources& sources, UsageEvent event) {
  if (!queue.sending.load(std::memory_order_acquire)) return;
  if (const auto* feature = std::get_if<FeatureUsed>(&event)) {
    const std::lock_guard lock(queue.features_lock);
    // The hotkey is part of the key, so one feature used with and without a hotkey counts as two.
    // The lock ends with this block, before the queue lock is taken.
    if (!queue.features_seen.insert(FeatureKey{feature->feature, feature->hotkey}).second) return;
  }
  const std::int64_t timestamp = epoch_millis(sources.clock->now());
  std::array<std::uint8_t, 16> bytes{};
  if (!sources.entropy->fill(bytes)) {
    // Without entropy the id is built from time and a counter, which separates events of the same
    // millisecond. With ms = 5 and n = 2 the first word is 0x0000000500000002 and the second is 0.
    const std::uint64_t n = queue.id_fallback_counter.fetch_add(1, std::memory_order_relaxed);
    const auto ms = static_cast<std::uint64_t>(epoch_millis(sources.clock->now()));
    put_le64(bytes, 0, (ms << 32) | n);
    put_le64(bytes, 8, ms >> 32);
  }
  QueuedEvent entry{format_uuid_v4(bytes), std::move(event), timestamp};
  if (kAnalyticsLog.enabled(spdlog::level::debug)) {
    kAnalyticsLog.debug("usage stats: queued {}", usage_event_name(entry.event));
  }
  // The entry dropped for room is destroyed after the lock is released.
  std::optional<QueuedEvent> evicted;
  {
    const std::lock_guard lock(queue.queue_lock);
    // At 500 entries the oldest makes room, so the size stays at 500.
    if (queue.events.size() >= kUsageQueueBound) {
      evicted = std::move(queue.events.front());
      queue.events.pop_front();
    }
    queue.events.push_back(std::move(entry));
  }
}

void track_usage_event(UsageEvent event) { record_usage_event(usage_queue(), process_sources(), std::move(event)); }

void track_call_detected(UsageQueue& queue, const RecordingSources& sources, bool in_call,
                         std::optional<std::string_view> app_name) {
  // The exchange lets just one of several concurrent callers see the change from false to true.
  // States false, true, true, false, true give two events. The flag also moves while sending is
  // off, so turning sending on in mid-call records nothing for that call.
  const bool was_in_call = queue.last_in_call.exchange(in_call, std::memory_order_acq_rel);
  if (in_call && !was_in_call) {
    record_usage_event(queue, sources, CallDetected{app_family_of(app_name.value_or(std::string_view{}))});
  }
}

void track_call_detected(bool in_call, std::optional<std::string_view> app_name) {
  track_call_detected(usage_queue(), process_sources(), in_call, app_name);
}

void clear_usage_event_queue(UsageQueue& queue) {
  queue.events.clear();
  queue.consecutive_failures = 0;
}

void reset_features_seen(UsageQueue& queue) {
  const std::lock_guard lock(queue.features_lock);
  queue.features_seen.clear();
}

}  // namespace brelvano::app::analytics
