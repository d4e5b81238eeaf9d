#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace brelvano::app::bench {

// The nearest-rank percentile (p in 0..1) of a run's samples; 0 for no samples.
inline double percentile_of(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size()))) - 1;
  return values[std::min(at, values.size() - 1)];
}

}  // namespace brelvano::app::bench
