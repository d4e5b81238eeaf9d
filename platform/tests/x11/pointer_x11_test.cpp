#include "brelvano/platform/pointer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace brelvano::platform {
namespace {

bool sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Reads until the reader sees what the X server was told (the tools return before the
// server has moved the pointer on a busy machine), or gives the last reading.
std::optional<DesktopPointer> read_until(X11PointerReader& reader, float x, float y, bool down) {
  std::optional<DesktopPointer> last;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    last = reader.read();
    if (last && last->x == x && last->y == y && last->left_down == down) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return last;
}

TEST(PointerOnXvfb, RootPixelsAndTheLeftButton) {
  auto reader = X11PointerReader::open();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(sh("xdotool mousemove 300 200"));
  auto p = read_until(*reader, 300, 200, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 300);
  EXPECT_EQ(p->y, 200);
  EXPECT_FALSE(p->left_down);
  ASSERT_TRUE(sh("xdotool mousedown 1"));
  p = read_until(*reader, 300, 200, true);
  ASSERT_TRUE(p);
  EXPECT_TRUE(p->left_down);
  ASSERT_TRUE(sh("xdotool mouseup 1"));
  p = read_until(*reader, 300, 200, false);
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->left_down);
}

// Two monitors side by side, the primary on the right: desktop coordinates start at its
// top left, so a point on the left monitor has a negative x.
TEST(PointerOnXvfb, DesktopCoordinatesStartAtThePrimaryMonitor) {
  ASSERT_TRUE(sh("xrandr --setmonitor brelvano-left 960/254x1080/286+0+0 none"));
  ASSERT_TRUE(sh("xrandr --setmonitor '*brelvano-right' 960/254x1080/286+960+0 none"));
  auto reader = X11PointerReader::open();
  ASSERT_TRUE(reader);
  ASSERT_TRUE(sh("xdotool mousemove 1000 100"));
  auto p = read_until(*reader, 40, 100, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, 40);
  EXPECT_EQ(p->y, 100);
  ASSERT_TRUE(sh("xdotool mousemove 10 500"));
  p = read_until(*reader, -950, 500, false);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->x, -950);
  EXPECT_EQ(p->y, 500);
  (void)sh("xrandr --delmonitor brelvano-left");
  (void)sh("xrandr --delmonitor brelvano-right");
}

}  // namespace
}  // namespace brelvano::platform
