#pragma once

// Delivering queued usage events: the start-up checks of the build's key and host,
// the batch body, the retry rule, one flush, the worker loop and the quit flush.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "../https_client.hpp"
#include "brelvano/app/storage.hpp"
#include "brelvano/app/usage_service_values.hpp"
#include "common_properties.hpp"
#include "usage_queue.hpp"

namespace brelvano::app::analytics {

inline constexpr std::size_t kBatchSize = 50;
inline constexpr std::chrono::milliseconds kWorkerTick{500};
inline constexpr std::chrono::milliseconds kFlushEvery{60'000};
inline constexpr std::chrono::seconds kWorkerFlushTimeout{10};
inline constexpr std::chrono::seconds kQuitFlushTimeout{2};
inline constexpr std::chrono::milliseconds kQuitWait{2'200};

// The checks on the `analytics` plug-in settings: a key with the build's prefix, at least
// 24 characters, only [A-Za-z0-9_] after the prefix and no placeholder word; an https host
// of [A-Za-z0-9.:-] only. None: the build is not configured.
std::optional<UsageSenderConfig> validate_usage_config(const nlohmann::json* analytics,
                                                       const UsageServiceValues& values);

enum class SendOutcome : std::uint8_t { Sent, Retry, Rejected };
std::string_view send_outcome_name(SendOutcome outcome);
SendOutcome outcome_for_status(long status);

// "1970-01-01T00:00:00.500Z".
std::string utc_timestamp_text(std::int64_t epoch_ms);

// {"api_key":…,"batch":[{distinct_id, event, properties, timestamp, uuid}…]}, keys in byte
// order at every level.
std::string batch_body(std::string_view api_key, std::string_view install_id, const CommonProperties& common,
                       const std::vector<QueuedEvent>& batch);

// Applies one outcome to the front `n` entries; the caller holds the queue lock. Returns
// whether the batch was removed.
bool apply_batch_outcome(UsageQueue& queue, std::size_t n, SendOutcome outcome);

// Posts one body and waits for the outcome. The real one goes through HttpsClient.
class BatchPoster {
 public:
  virtual ~BatchPoster() = default;
  virtual SendOutcome post(const std::string& url, const std::string& body, std::chrono::seconds timeout) = 0;
};

class HttpsBatchPoster final : public BatchPoster {
 public:
  explicit HttpsBatchPoster(TrustConfig trust = TrustConfig::system_store()) : client_(std::move(trust)) {}
  SendOutcome post(const std::string& url, const std::string& body, std::chrono::seconds timeout) override;

 private:
  HttpsClient client_;
};

// Everything one flush reads besides the queue.
struct FlushContext {
  UsageQueue* queue = nullptr;
  const Storage* storage = nullptr;  // the settings folder, for the install id
  EntropySource* entropy = nullptr;
  BatchPoster* poster = nullptr;
  const LocaleProvider* locale = nullptr;
  std::string app_version;  // as built, normalised at every flush
  std::string os_version;
  // Test seam: runs right before the post, after the install id was had.
  std::function<void()> before_post;
};

// One flush with `timeout` for the wait on flush_lock and for the exchange.
void flush_usage_events(const FlushContext& context, std::chrono::seconds timeout);

// The worker's clocks; the real ones are steady_clock and sleep_for.
class WorkerClock {
 public:
  virtual ~WorkerClock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
  // Returns false to end the loop (tests only).
  virtual bool sleep_for(std::chrono::milliseconds duration) = 0;
};
WorkerClock& steady_worker_clock();

// The worker loop over a flush: wakes every 500 ms, flushes at 50 events or 60 s after the
// last flush or clearing, empties the queue while sending is off.
void run_usage_worker(UsageQueue& queue, WorkerClock& clock, const std::function<void()>& flush);

// Runs `flush` on a detached thread called "brelvano-usage-stats-quit" and waits for it at
// most `wait`, counted from the thread's start. False when the thread could not start.
bool run_bounded_flush(std::function<void()> flush, std::chrono::milliseconds wait);

}  // namespace brelvano::app::analytics
