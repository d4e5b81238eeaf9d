/*
 * Compares rectangles side by side with a tolerance and prints them readably on failure.
 * EXPECT_RECT builds the expected Rect from bare numbers and passes it to RectNear, whose message
 * uses the stream operators.
 */
#pragma once

// Comparisons for the layout tests: the worked numbers hold to 0.01 pixel.

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "brelvano/core/layout_types.hpp"

namespace brelvano::core {

inline std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "(" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << ")";
}

inline std::ostream& operator<<(std::ostream& os, const Placement& p) {
  return os << "{id " << p.id << ", cell " << p.cell << ", rect " << p.rect << "}";
}

inline ::testing::AssertionResult RectNear(const char* actual_expr, const char*,
                                           const Rect& actual, const Rect& expected) {
  constexpr float tolerance = 0.01f;
  // A NaN makes its comparison false, so a NaN side fails the match.
  const bool ok = std::fabs(actual.x - expected.x) <= tolerance &&
                  std::fabs(actual.y - expected.y) <= tolerance &&
                  std::fabs(actual.w - expected.w) <= tolerance &&
                  std::fabs(actual.h - expected.h) <= tolerance;
  if (ok) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << actual_expr << " is " << actual << ", expected " << expected;
}

}  // namespace brelvano::core

// The expected sides are variadic, and the parentheses around the braces keep their commas from
// splitting the inner macro's arguments.
#define EXPECT_RECT(actual, ...) \
  EXPECT_PRED_FORMAT2(::brelvano::core::RectNear, actual, (::brelvano::core::Rect{__VA_ARGS__}))
