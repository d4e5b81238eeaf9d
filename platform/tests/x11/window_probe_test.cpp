// The window probe on a real X display (Xvfb with openbox) with capture-x11's
// test client as the other application.

#include <gtest/gtest.h>

#include <cstdlib>

#include "brelvano/platform/call_probes.hpp"
#include "support/x11_client.hpp"

namespace brelvano::platform {
namespace {

using namespace std::chrono_literals;
using capture_x11::testing::TestClient;

const WindowProbeEntry* entry_of(const std::vector<WindowProbeEntry>& entries, pid_t pid) {
  for (const auto& e : entries) {
    if (e.pid == static_cast<std::uint32_t>(pid)) {
      return &e;
    }
  }
  return nullptr;
}

TEST(WindowProbe, TitledWindowsOfKnownPidsWithTheirIdentityCachedOnce) {
  capture_x11::testing::WindowManagerGuard wm;
  ASSERT_TRUE(wm.ready()) << "openbox is not managing windows";
  // No sound server for these probes: the microphone is not what is tested.
  ::setenv("PULSE_SERVER", "unix:/nonexistent/brelvano-test", 1);

  int lookups = 0;
  CallProbeOptions options;
  options.process_identity = [&](std::uint32_t) -> std::optional<std::string> {
    ++lookups;
    return std::nullopt;  // the lookup fails
  };
  auto probes = make_call_probes(std::move(options));

  auto meeting = TestClient::spawn({"--title", "Zoom Meeting"});
  auto blank = TestClient::spawn({"--title", "   "});
  ASSERT_TRUE(meeting && blank);

  BundleIdCache cache = {{static_cast<std::uint32_t>(blank->pid()), "seen before"}};
  std::vector<WindowProbeEntry> entries;
  ASSERT_TRUE(capture_x11::testing::wait_until(
      [&] {
        entries = probes->probe_windows(cache);
        return entry_of(entries, meeting->pid()) != nullptr;
      },
      5s));
  const WindowProbeEntry* e = entry_of(entries, meeting->pid());
  EXPECT_EQ(e->title, "Zoom Meeting");
  EXPECT_EQ(e->bundleId, std::nullopt);
  // The window of spaces is skipped and its pid leaves the cache.
  EXPECT_EQ(entry_of(entries, blank->pid()), nullptr);
  EXPECT_FALSE(cache.contains(static_cast<std::uint32_t>(blank->pid())));
  ASSERT_TRUE(cache.contains(static_cast<std::uint32_t>(meeting->pid())));
  EXPECT_EQ(cache.at(static_cast<std::uint32_t>(meeting->pid())), std::nullopt);

  // Cached as absent: not looked up again while the pid keeps titled windows.
  const int after_first = lookups;
  EXPECT_GE(after_first, 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NE(entry_of(probes->probe_windows(cache), meeting->pid()), nullptr);
  }
  EXPECT_EQ(lookups, after_first);

  // Gone: pruned.
  meeting->kill();
  ASSERT_TRUE(capture_x11::testing::wait_until(
      [&] { return entry_of(probes->probe_windows(cache), meeting->pid()) == nullptr; }, 5s));
  EXPECT_FALSE(cache.contains(static_cast<std::uint32_t>(meeting->pid())));
  ::unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace brelvano::platform
