/*
 * Checks which monitor's corner counts as the desktop origin: the primary one wins even when
 * listed second, otherwise the first entry decides, negative coordinates included, and an empty
 * list gives 0, 0.
 */
#include <gtest/gtest.h>

#include <vector>

#include "brelvano/core/desktop.hpp"

namespace brelvano::core {
namespace {

TEST(DesktopOrigin, ThePrimaryMonitorElseTheFirstElseZero) {
  const std::vector<MonitorRect> with_primary = {{0, 0, 1920, 1080, false}, {1920, 200, 1280, 720, true}};
  EXPECT_EQ(desktop_origin(with_primary), (DesktopOrigin{1920, 200}));
  const std::vector<MonitorRect> without = {{-1280, 0, 1280, 720, false}, {0, 0, 1920, 1080, false}};
  EXPECT_EQ(desktop_origin(without), (DesktopOrigin{-1280, 0}));
  EXPECT_EQ(desktop_origin({}), (DesktopOrigin{0, 0}));
}

}  // namespace
}  // namespace brelvano::core
