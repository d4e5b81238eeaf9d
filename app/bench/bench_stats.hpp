#pragma once

#include <benchmark/benchmark.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace brelvano::app::bench {

// The nearest-rank percentile (p in 0..1) of a run's samples; 0 for no samples.
inline double percentile_of(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

// What a figure measured on this machine depends on: its cores, the cores this process may
// use, LP_NUM_THREADS (0 when unset), the load before and after, and the renderer, with
// LP_NUM_THREADS again in the label.
inline void report_machine(benchmark::State& state, double load_before, double load_after,
                           const std::string& renderer) {
  const char* lp = std::getenv("LP_NUM_THREADS");
  state.counters["cores"] = std::thread::hardware_concurrency();
  cpu_set_t usable;
  CPU_ZERO(&usable);
  state.counters["cores_usable"] = sched_getaffinity(0, sizeof usable, &usable) == 0 ? CPU_COUNT(&usable) : 0;
  state.counters["LP_NUM_THREADS"] = lp != nullptr ? std::atof(lp) : 0;
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = load_after;
  state.SetLabel("renderer: " + renderer + ", LP_NUM_THREADS " + (lp != nullptr ? lp : "unset"));
}

}  // namespace brelvano::app::bench
