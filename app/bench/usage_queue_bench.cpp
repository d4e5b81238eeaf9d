// Recording a usage event from eight threads at once on the paths that cost most: the full
// queue (every call drops the oldest entry) and the feature already seen this session. Each
// run also times an uncontended mutex-and-push on one thread, and reports the ratio of the
// recording p99 to that anchor's p99. Each also reports the machine's state while it ran:
// the cores it may use, the load average before it, and the process's CPU time over the
// wall time of the recording (near the core count when the threads had the cores to
// themselves; far below when others ran too). Pin it to quiet cores:
//   taskset -c 6,7 build/app/brelvano_app_bench --benchmark_filter=TrackUsage
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "../runtime/analytics/usage_queue.hpp"

namespace {

using namespace brelvano::app::analytics;
using Clock = std::chrono::steady_clock;

constexpr int kThreads = 8;
constexpr int kCallsPerThread = 20'000;

double queue_percentile(std::vector<double>& samples, double p) {
  const auto at = static_cast<std::size_t>(p * static_cast<double>(samples.size() - 1));
  std::nth_element(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(at), samples.end());
  return samples[at];
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double load_average_1min() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

double queue_usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// One thread's uncontended lock, push_back and pop_front of a small record.
double anchor_p99_ns() {
  std::mutex lock;
  std::deque<QueuedEvent> queue(kUsageQueueBound);
  std::vector<double> samples;
  samples.reserve(kCallsPerThread);
  for (int i = 0; i < kCallsPerThread; ++i) {
    const auto start = Clock::now();
    {
      const std::lock_guard guard(lock);
      queue.pop_front();
      queue.push_back(QueuedEvent{std::string(36, 'a'), Error{}, i});
    }
    samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
  }
  return queue_percentile(samples, 0.99);
}

void run(benchmark::State& bench, UsageEvent event, bool fill) {
  std::vector<double> all;
  double anchor = 0;
  double cpu = 0;
  double wall = 0;
  const double load = load_average_1min();
  for (auto _ : bench) {
    // The process queue itself, as every caller in the program reaches it.
    UsageQueue& queue = usage_queue();
    queue.sending = true;
    if (fill) {
      for (std::size_t i = 0; i < kUsageQueueBound; ++i) track_usage_event(Error{});
    } else {
      track_usage_event(event);  // the feature is seen from here on
    }
    std::vector<std::vector<double>> samples(kThreads);
    std::vector<std::thread> threads;
    const double cpu_start = process_cpu_seconds();
    const auto wall_start = Clock::now();
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        samples[t].reserve(kCallsPerThread);
        for (int i = 0; i < kCallsPerThread; ++i) {
          const auto start = Clock::now();
          track_usage_event(event);
          samples[t].push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
        }
      });
    }
    for (auto& thread : threads) thread.join();
    cpu += process_cpu_seconds() - cpu_start;
    wall += std::chrono::duration<double>(Clock::now() - wall_start).count();
    queue.sending = false;
    for (auto& s : samples) all.insert(all.end(), s.begin(), s.end());
    anchor = anchor_p99_ns();
  }
  const double p50 = queue_percentile(all, 0.50);
  const double p99 = queue_percentile(all, 0.99);
  bench.counters["p50_ns"] = p50;
  bench.counters["p99_ns"] = p99;
  bench.counters["anchor_p99_ns"] = anchor;
  bench.counters["p99_over_anchor"] = anchor > 0 ? p99 / anchor : 0;
  bench.counters["cores"] = queue_usable_cores();
  bench.counters["load1_before"] = load;
  bench.counters["cpu_over_wall"] = wall > 0 ? cpu / wall : 0;
}

void BM_TrackUsageEventFullQueue(benchmark::State& bench) { run(bench, Error{}, true); }
void BM_TrackUsageEventSeenFeature(benchmark::State& bench) { run(bench, hotkey_used(HotkeyName::Undo), false); }

BENCHMARK(BM_TrackUsageEventFullQueue)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TrackUsageEventSeenFeature)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
