/*
 * Checks that a float-to-integer cast turns NaN into 0, clamps values out of range to the nearest
 * limit and cuts fractions towards zero.
 */
#include "brelvano/core/numeric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace brelvano::core {
namespace {

TEST(SaturatingCast, NanAndRangeEnds) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(saturating_cast<int32_t>(std::nanf("")), 0);
  EXPECT_EQ(saturating_cast<int32_t>(inf), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturating_cast<int32_t>(-inf), std::numeric_limits<int32_t>::min());
  // This is 2^31, one above the int32_t maximum, which a float cannot hold exactly.
  EXPECT_EQ(saturating_cast<int32_t>(2147483648.0f), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(saturating_cast<uint32_t>(-3.0f), 0u);
  EXPECT_EQ(saturating_cast<uint32_t>(1e20f), std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(saturating_cast<int32_t>(-7.9f), -7);
  EXPECT_EQ(saturating_cast<uint8_t>(255.9f), 255);
}

}  // namespace
}  // namespace brelvano::core
