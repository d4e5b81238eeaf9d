/*
 * Connects the usage queue and sender to the running program. Start-up fills the configuration
 * slot, sets `sending` from the user's choice and starts the worker, whose flushes gather storage,
 * entropy, locale, versions and a poster into one context. The quit flush relies on the handle the
 * worker stored, so it does nothing if the worker never ran.
 */
#include "usage_runtime.hpp"

#include "analytics_log.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/app/studio_setup.hpp"
#include "session_tracker.hpp"
#include "brelvano/base/threads.hpp"

namespace brelvano::app::analytics {

// No lock guards the members, so a replacement must be in place before another thread starts
// flushing.
UsageRuntime& usage_runtime() {
  static auto* runtime = new UsageRuntime();
  return *runtime;
}

void start_usage_stats(const AppHandle& app, const std::function<void(const AppHandle&)>& track_app_launch,
                       const std::function<void(const AppHandle&)>& worker) {
  // Every published session state feeds the tracker, whether or not this build sends:
  // its feature resets must happen either way. Installed before Studio loads.
  if (auto services = studio_services(app)) services->session_steps.track_session_analytics = &track_session_analytics;
  UsageQueue& queue = usage_queue();
  auto config = validate_usage_config(app->config().plugin("analytics"), usage_runtime().service_values());
  const bool configured = config.has_value();
  // Stored even when validation failed, so the slot leaves Empty and config() keeps returning
  // null.
  queue.store_config(std::move(config));
  if (!configured) {
    kAnalyticsLog.info("usage stats: no project key in this build; inert (no requests)");
    return;
  }
  std::optional<bool> choice;
  if (auto state = app->try_state<AppState>()) {
    const std::shared_lock lock(state->settings->lock);
    choice = state->settings->value.usageStats;
  }
  // An unanswered notice compares unequal to true and leaves sending off. This store must precede
  // the launch event, which recording would otherwise drop.
  queue.sending.store(choice == true, std::memory_order_release);
  kAnalyticsLog.info("usage stats: {}", !choice ? "notice not answered yet (nothing is sent)" : *choice ? "on" : "off");
  if (choice == true && track_app_launch) track_app_launch(app);
  if (!worker) {
    kAnalyticsLog.error("usage stats worker failed to start: {}", "not part of this build");
  } else if (auto started = base::spawn_detached("brelvano-usage-stats", [app, worker] { worker(app); }); !started) {
    kAnalyticsLog.error("usage stats worker failed to start: {}", started.error());
  }
}

void flush_usage_events(const AppHandle& app, std::chrono::seconds timeout) {
  auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return;
  // The context holds raw pointers; `poster` and `state` are locals that outlive the synchronous
  // flush below.
  auto poster = usage_runtime().make_poster();
  FlushContext context;
  context.queue = &usage_queue();
  context.storage = &state->storage;
  context.entropy = &os_entropy();
  context.poster = poster.get();
  context.locale = &process_locale();
  context.app_version = app->config().version;
  context.os_version = os_version_text();
  flush_usage_events(context, timeout);
}

void usage_stats_worker(const AppHandle& app) {
  UsageQueue& queue = usage_queue();
  // Comes before the loop, which does not return, so that the quit flush can find the handle.
  queue.store_app_handle(app);
  run_usage_worker(queue, steady_worker_clock(), [app] { flush_usage_events(app, kWorkerFlushTimeout); });
}

void flush_usage_events_at_quit(const AppHandle& /*app*/) {
  UsageQueue& queue = usage_queue();
  if (!queue.sending.load(std::memory_order_acquire)) return;
  {
    // The lock is released before the flush starts, because the flush takes it on another thread.
    const std::lock_guard lock(queue.queue_lock);
    if (queue.events.empty()) return;
  }
  const AppHandle* handle = queue.app_handle();
  if (handle == nullptr) return;
  // The handle is captured by value: the thread may still be running when the wait ends and needs
  // its own reference.
  run_bounded_flush([app = *handle] { flush_usage_events(app, kQuitFlushTimeout); }, kQuitWait);
}

}  // namespace brelvano::app::analytics
