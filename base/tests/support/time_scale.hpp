#pragma once

// Under ThreadSanitizer our code runs several times slower. scripts/tsan.sh sets
// BRELVANO_TEST_TIME_SCALE, and the tests' upper bounds on waits grow by it; what a test
// counts and compares, and every lower bound, stays as it is.

#include <chrono>
#include <cstdlib>

namespace brelvano::testing {

inline double test_time_scale() {
  static const double scale = [] {
    const char* text = std::getenv("BRELVANO_TEST_TIME_SCALE");
    if (text == nullptr) return 1.0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // A mistyped value runs the tests at their own bounds rather than without any.
    return end != text && *end == '\0' && value >= 1.0 && value <= 100.0 ? value : 1.0;
  }();
  return scale;
}

// An upper bound on a wait, as long as this run needs.
template <class Rep, class Period>
std::chrono::milliseconds scaled(std::chrono::duration<Rep, Period> bound) {
  const auto ms = std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(bound);
  return std::chrono::milliseconds(static_cast<long long>(ms.count() * test_time_scale()));
}

}  // namespace brelvano::testing
