/*
 * Validates the build's settings, turns queued events into a JSON batch, posts it and decides what
 * happens to the entries afterwards. A flush copies the head of the queue, posts the copy without
 * the queue lock, and removes the originals once the outcome is known. The id of the first copied
 * entry is how it notices that the queue changed meanwhile. The worker loop decides when to flush,
 * and a separate bounded run serves shutdown. Flushes exclude one another through `flush_lock`,
 * with the queue lock taken inside it for short steps.
 */
#include "usage_sender.hpp"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "analytics_log.hpp"
#include "brelvano/base/threads.hpp"
#include "install_id.hpp"

namespace brelvano::app::analytics {
namespace {

std::string_view trim_blanks(std::string_view text) {
  // Taking unsigned char matters: isspace is undefined for negative char values other than EOF.
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && blank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

bool valid_project_key(std::string_view key, std::string_view prefix) {
  // The 24 characters include the four of the prefix, so at least 20 must follow it; a key of 23
  // is refused.
  if (prefix.size() != 4 || !key.starts_with(prefix) || key.size() < 24) return false;
  for (const char c : key.substr(prefix.size())) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  }
  std::string upper(key);
  std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  for (const char* placeholder : {"REPLACE", "TODO", "PLACEHOLDER", "XXXX"}) {
    if (upper.find(placeholder) != std::string::npos) return false;
  }
  return true;
}

// Returns the scheme and host without trailing slashes, because the caller appends "/batch/". A
// rest of "h:8443//" becomes "h:8443", while one made up of slashes alone is refused. The scheme
// must be in lower case.
std::optional<std::string> valid_host(std::string_view host) {
  constexpr std::string_view scheme = "https://";
  if (!host.starts_with(scheme)) return std::nullopt;
  std::string_view rest = host.substr(scheme.size());
  while (rest.ends_with('/')) rest.remove_suffix(1);
  if (rest.empty()) return std::nullopt;
  for (const char c : rest) {
    const bool allowed = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ':';
    if (!allowed) return std::nullopt;  // a path, "?", "#", "@", blanks, brackets
  }
  return std::string(scheme) + std::string(rest);
}

std::optional<std::string> string_member(const nlohmann::json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

}  // namespace

std::optional<UsageSenderConfig> validate_usage_config(const nlohmann::json* analytics,
                                                       const UsageServiceValues& values) {
  const bool object = analytics != nullptr && analytics->is_object();
  // Trimming returns a view into a temporary string, so the copy into `key` has to happen within
  // this same statement.
  const std::string key(trim_blanks(object ? string_member(*analytics, "apiKey").value_or("") : ""));
  // A missing or non-string host falls back to the default. A host that is a string but fails the
  // check below is not replaced by it; the whole configuration is refused.
  const std::string host_text =
      (object ? string_member(*analytics, "host") : std::nullopt).value_or(values.default_host);
  if (!valid_project_key(key, values.key_prefix)) return std::nullopt;
  auto host = valid_host(trim_blanks(host_text));
  if (!host) return std::nullopt;
  return UsageSenderConfig{key, *host + "/batch/"};
}

std::string_view send_outcome_name(SendOutcome outcome) {
  switch (outcome) {
    case SendOutcome::Sent: return "Sent";
    case SendOutcome::Retry: return "Retry";
    case SendOutcome::Rejected: return "Rejected";
  }
  return "Rejected";
}

SendOutcome outcome_for_status(long status) {
  if (status >= 200 && status <= 299) return SendOutcome::Sent;
  // Timeouts, rate limits and server errors may pass, so the batch is kept for another try. Other
  // codes outside 2xx, such as 302 or 404, are final.
  if (status == 408 || status == 429 || (status >= 500 && status <= 599)) return SendOutcome::Retry;
  return SendOutcome::Rejected;
}

// Expects a non-negative time, which epoch_millis provides. For 90061007 the seconds are 90061 and
// the millis 7; taking off one day leaves 3661 seconds, giving "1970-01-02T01:01:01.007Z".
std::string utc_timestamp_text(std::int64_t epoch_ms) {
  using namespace std::chrono;
  const std::int64_t seconds = epoch_ms / 1000;
  const auto millis = static_cast<int>(epoch_ms % 1000);
  const sys_seconds at{std::chrono::seconds(seconds)};
  const auto day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss time{at - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), millis);
}

std::string batch_body(std::string_view api_key, std::string_view install_id, const CommonProperties& common,
                       const std::vector<QueuedEvent>& batch) {
  const nlohmann::json common_json = common_properties_json(common);
  nlohmann::json events = nlohmann::json::array();
  for (const auto& entry : batch) {
    nlohmann::json properties = common_json;
    const nlohmann::json own = usage_event_to_json(entry.event);
    for (auto member = own.begin(); member != own.end(); ++member) {
      // An event's own member replaces a common one of the same name. "event" is left out here
      // because the name goes on the enclosing object.
      if (member.key() != "event") properties[member.key()] = *member;
    }
    // Set last, so neither the common nor the event's own properties can override these three.
    properties["$geoip_disable"] = true;
    properties["$ip"] = nullptr;
    properties["$process_person_profile"] = false;
    nlohmann::json object = nlohmann::json::object();
    object["distinct_id"] = install_id;
    object["event"] = std::string(usage_event_name(entry.event));
    object["properties"] = std::move(properties);
    object["timestamp"] = utc_timestamp_text(entry.timestamp);
    object["uuid"] = entry.id;
    events.push_back(std::move(object));
  }
  nlohmann::json body = nlohmann::json::object();
  body["api_key"] = api_key;
  body["batch"] = std::move(events);
  // With the replace handler, invalid UTF-8 in a string becomes U+FFFD; the default handler would
  // throw and lose the flush.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns true when the batch has left the queue; the caller holds queue_lock. Retry keeps the
// batch on the first and second failure in a row and drops it on the third. Sent and Rejected
// remove it at once, and each removal resets the count for the next batch.
bool apply_batch_outcome(UsageQueue& queue, std::size_t n, SendOutcome outcome) {
  if (outcome == SendOutcome::Retry) {
    queue.consecutive_failures += 1;
    if (queue.consecutive_failures <= 2) return false;
  }
  const std::size_t removed = std::min(queue.events.size(), n);
  queue.events.erase(queue.events.begin(), queue.events.begin() + static_cast<std::ptrdiff_t>(removed));
  queue.consecutive_failures = 0;
  return true;
}

SendOutcome HttpsBatchPoster::post(const std::string& url, const std::string& body, std::chrono::seconds timeout) {
  if (!url.starts_with("https://")) return SendOutcome::Rejected;
  HttpRequest request;
  request.method = HttpRequest::Method::Post;
  request.url = url;
  request.headers = {"Content-Type: application/json"};
  request.body = body;
  request.timeout = timeout;
  auto response = client_.send(request);
  if (!response) {
    if (response.error().kind == HttpError::Kind::Setup) {
      kAnalyticsLog.info("usage stats: no HTTP client: {}", response.error().message);
    } else {
      kAnalyticsLog.info("usage stats: request failed: {}", response.error().message);
    }
    // Without a response there is no status to judge, so both kinds of error count towards the
    // retry limit.
    return SendOutcome::Retry;
  }
  return outcome_for_status(response->status);
}

void flush_usage_events(const FlushContext& context, std::chrono::seconds timeout) {
  UsageQueue& queue = *context.queue;
  const UsageSenderConfig* config = queue.config();
  if (config == nullptr) return;
  std::unique_lock flush(queue.flush_lock, std::defer_lock);
  // Waiting for the lock and the request below each get the full timeout, so a flush can last
  // longer than `timeout`.
  if (!flush.try_lock_until(std::chrono::steady_clock::now() + timeout)) return;
  // Checked after the wait, during which the user may have opted out.
  if (!queue.sending.load(std::memory_order_acquire)) return;

  std::vector<QueuedEvent> batch;
  {
    const std::lock_guard lock(queue.queue_lock);
    const std::size_t n = std::min(queue.events.size(), kBatchSize);
    // Copied, not moved: the entries stay queued until the outcome is known, so the early returns
    // below lose nothing.
    batch.assign(queue.events.begin(), queue.events.begin() + static_cast<std::ptrdiff_t>(n));
  }
  if (batch.empty()) return;
  const std::string first_id = batch.front().id;

  if (context.storage == nullptr) return;
  auto install_id = get_install_id(*context.storage, queue, *context.entropy);
  if (!install_id) return;

  const CommonProperties common{normalised_app_version(context.app_version), context.os_version,
                                language_code(context.locale->locale_name().value_or(""))};
  const std::string body = batch_body(config->project_key, *install_id, common, batch);
  if (context.before_post) context.before_post();
  {
    // An opt-out or an id reset since the copy: the batch no longer belongs to anyone.
    const std::lock_guard lock(queue.queue_lock);
    if (!queue.sending.load(std::memory_order_acquire) || queue.events.empty() ||
        queue.events.front().id != first_id) {
      return;
    }
  }
  // No queue lock is held here, so other threads can go on recording during the request.
  const SendOutcome outcome = context.poster->post(config->batch_url, body, timeout);

  // Stays empty when the head of the queue changed during the request; the outcome then touches
  // neither the entries nor the failure count.
  std::optional<bool> removed;
  {
    const std::lock_guard lock(queue.queue_lock);
    // Recording appends at the back and evicts at the front, so an unchanged first id means the
    // copied entries still lead the queue.
    if (!queue.events.empty() && queue.events.front().id == first_id) {
      removed = apply_batch_outcome(queue, batch.size(), outcome);
    }
  }
  if (!removed) return;
  if (*removed && outcome != SendOutcome::Sent) {
    kAnalyticsLog.info("usage stats: batch dropped ({})", send_outcome_name(outcome));
  } else if (!*removed) {
    kAnalyticsLog.info("usage stats: batch not delivered ({}); retrying later", send_outcome_name(outcome));
  }
}

namespace {
class SteadyWorkerClock final : public WorkerClock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  bool sleep_for(std::chrono::milliseconds duration) override {
    std::this_thread::sleep_for(duration);  // resumes after signals for the time left
    // Never false, so run_usage_worker loops for good with this clock; another clock can end the
    // loop by returning false.
    return true;
  }
};
}  // namespace

WorkerClock& steady_worker_clock() {
  static auto* clock = new SteadyWorkerClock();
  return *clock;
}

// Looks at the queue once per tick. With sending off it clears the queue; otherwise it flushes
// when a full batch is waiting or kFlushEvery has passed since `last_flush`.
void run_usage_worker(UsageQueue& queue, WorkerClock& clock, const std::function<void()>& flush) {
  auto last_flush = clock.now();
  while (clock.sleep_for(kWorkerTick)) {
    const bool sending = queue.sending.load(std::memory_order_acquire);
    std::size_t length = 0;
    {
      const std::lock_guard lock(queue.queue_lock);
      if (!sending) {
        clear_usage_event_queue(queue);
      } else {
        length = queue.events.size();
      }
    }
    if (sending) {
      // `last_flush` is left alone while the queue is empty, so after a long idle time the first
      // event goes out at the next tick.
      if (length == 0) continue;
      const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - last_flush);
      if (length < kBatchSize && since < kFlushEvery) continue;
      // Called after the queue lock is released, since the flush locks it again.
      flush();
    }
    // Moves on even if the flush failed, so a batch that is not full waits another kFlushEvery
    // before its retry.
    last_flush = clock.now();
  }
}

// The result says whether the thread started, not whether the flush finished within `wait`.
bool run_bounded_flush(std::function<void()> flush, std::chrono::milliseconds wait) {
  struct Done {
    std::mutex lock;
    std::condition_variable signal;
    bool finished = false;
  };
  // Shared with the thread, which may outlive this call.
  auto done = std::make_shared<Done>();
  // Taken before the thread is created, so the time to start it counts against the wait.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto started = base::spawn_detached("brelvano-usage-stats-quit", [done, flush = std::move(flush)] {
    base::run_guarded("usage stats quit flush", flush);
    const std::lock_guard lock(done->lock);
    done->finished = true;
    done->signal.notify_all();
  });
  if (!started) return false;
  std::unique_lock lock(done->lock);
  // The predicate covers a flush that finished before this wait began, whose notification would
  // otherwise be missed, and spurious wake-ups.
  done->signal.wait_until(lock, deadline, [&] { return done->finished; });
  return true;
}

}  // namespace brelvano::app::analytics
