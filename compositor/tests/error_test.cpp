/*
 * Pins the message() text of the CompositorError factories listed in one table: a fixed prefix for
 * the kind, a colon and the caller's detail, or fixed text alone for unsupported_frame_data(),
 * which takes none.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/error.hpp"

namespace brelvano::compositor {
namespace {

TEST(CompositorErrorTest, DisplayTexts) {
  struct Case {
    CompositorError error;
    const char* text;
  };
  const Case cases[] = {
      {CompositorError::adapter("none found"), "no suitable GPU adapter: none found"},
      {CompositorError::device("limit"), "failed to create GPU device: limit"},
      {CompositorError::surface("surface reports no formats"),
       "failed to create surface: surface reports no formats"},
      {CompositorError::surface_frame("lost"), "surface frame unavailable: lost"},
      {CompositorError::readback("map failed"), "GPU readback failed: map failed"},
      {CompositorError::unsupported_frame_data(), "unsupported frame data"},
  };
  for (const auto& c : cases) {
    // The comparison is exact, so rewording a prefix means changing the table too.
    EXPECT_EQ(c.error.message(), c.text);
  }
}

}  // namespace
}  // namespace brelvano::compositor
