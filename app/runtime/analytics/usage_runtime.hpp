#pragma once

// The usage-statistics pieces as the running program plugs them in: the start-up
// step, the worker thread, the flush over the app's state and the quit flush.

#include <chrono>
#include <functional>
#include <memory>

#include "usage_queue.hpp"
#include "usage_sender.hpp"

namespace brelvano::app {
class Shell;
using AppHandle = std::shared_ptr<Shell>;
}  // namespace brelvano::app

namespace brelvano::app::analytics {

// Where the running program's flushes and the start-up step take their pieces from.
// Every member has the real default; the test program swaps the poster's trust.
struct UsageRuntime {
  std::function<std::unique_ptr<BatchPoster>()> make_poster = [] { return std::make_unique<HttpsBatchPoster>(); };
  std::function<UsageServiceValues()> service_values = [] { return usage_service_values(); };
};
UsageRuntime& usage_runtime();

// The set-up step's usage-statistics item: checks the build's `analytics` settings, fills
// the config slot, turns sending on when the user opted in, records the launch and starts
// "brelvano-usage-stats" (through `track_app_launch` and `worker`, the set-up slots).
void start_usage_stats(const AppHandle& app, const std::function<void(const AppHandle&)>& track_app_launch,
                       const std::function<void(const AppHandle&)>& worker);

// The body of "brelvano-usage-stats"; never returns.
void usage_stats_worker(const AppHandle& app);

// One flush of the process queue with the app's settings folder and version.
void flush_usage_events(const AppHandle& app, std::chrono::seconds timeout);

// At exit: one last flush on "brelvano-usage-stats-quit", waited for at most 2.2 s.
void flush_usage_events_at_quit(const AppHandle& app);

}  // namespace brelvano::app::analytics
