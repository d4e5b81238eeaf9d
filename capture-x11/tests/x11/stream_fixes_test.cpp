#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;
using capture::Frame;
using capture::StreamEvent;
using testing::TestClient;
using testing::wait_until;

struct Events {
  std::mutex mutex;
  std::vector<StreamEvent> events;
  capture::StreamCallback callback() {
    return capture::make_stream_callback([this](StreamEvent e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    });
  }
  std::optional<Frame> last_frame() {
    std::lock_guard lock(mutex);
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (auto* f = std::get_if<Frame>(&*it)) return *f;
    }
    return std::nullopt;
  }
  int minimised_true() {
    std::lock_guard lock(mutex);
    return static_cast<int>(std::count_if(events.begin(), events.end(), [](auto& e) {
      auto* m = std::get_if<capture::Minimized>(&e);
      return m != nullptr && m->minimized;
    }));
  }
};

// The BGRA bytes of a frame pixel as 0xRRGGBB.
std::uint32_t rgb_at(const Frame& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = f.pixels.get() + std::size_t{y} * f.stride + std::size_t{x} * 4;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

class StreamFixes : public ::testing::Test {
 protected:
  void SetUp() override {
    wm = std::make_unique<testing::WindowManagerGuard>();
    ASSERT_TRUE(wm->ready()) << "openbox is not managing windows";
    auto created = X11CaptureBackend::create();
    ASSERT_TRUE(created) << created.error().message();
    backend = *created;
  }
  bool listed(xcb_window_t w) {
    return wait_until(
        [&] {
          auto list = backend->list_windows();
          return list && std::any_of(list->begin(), list->end(), [&](auto& i) { return i.id == w; });
        },
        5s);
  }
  std::unique_ptr<testing::WindowManagerGuard> wm;
  std::shared_ptr<X11CaptureBackend> backend;
};

TEST_F(StreamFixes, ADesktopRoundTripIsNeverMinimised) {
  auto client = TestClient::spawn();
  ASSERT_TRUE(listed(client->window()));
  Events events;
  auto handle = backend->start(client->window(), {3840, 2160, 30, 3, false}, events.callback());
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(wait_until([&] { return events.last_frame().has_value(); }, 3s));
  for (int i = 0; i < 20; ++i) {
    testing::send_to_desktop(client->window(), 1);
    std::this_thread::sleep_for(30ms);
    testing::send_to_desktop(client->window(), 0);
    std::this_thread::sleep_for(30ms);
  }
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(events.minimised_true(), 0);
}

TEST_F(StreamFixes, SmallChangesKeepTheAppliedSizeAndLargeOnesApplyOnTheSecondTick) {
  auto client = TestClient::spawn({"--size", "400x300"});
  ASSERT_TRUE(listed(client->window()));
  Events events;
  auto handle = backend->start(client->window(), {3840, 2160, 60, 3, false}, events.callback());
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(wait_until([&] { auto f = events.last_frame(); return f && f->width == 400; }, 3s));

  struct Step {
    std::uint32_t w, h;
  };
  for (const Step step : {Step{402, 302}, Step{398, 298}}) {
    ASSERT_EQ(client->command("resize " + std::to_string(step.w) + " " + std::to_string(step.h)), "ok");
    // Long enough for several ticks and a repaint at the new size.
    std::this_thread::sleep_for(800ms);
    ASSERT_EQ(client->command("paint"), "ok");
    std::this_thread::sleep_for(200ms);
    const auto f = events.last_frame();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 400u) << step.w;
    EXPECT_EQ(f->height, 300u) << step.h;
    // The window's own pixels at the same places: its quadrants split at half its size.
    const std::uint32_t hw = step.w / 2, hh = step.h / 2;
    EXPECT_EQ(rgb_at(*f, hw - 1, hh - 1), 0xFF0000u);
    EXPECT_EQ(rgb_at(*f, hw, hh - 1), 0x00FF00u);
    EXPECT_EQ(rgb_at(*f, hw - 1, hh), 0x0000FFu);
    EXPECT_EQ(rgb_at(*f, std::min(hw, 399u), std::min(hh, 299u)), 0x123456u);
    // A shortfall is filled from the edge, an excess cut: the corner is the last quadrant.
    EXPECT_EQ(rgb_at(*f, 399, 299), 0x123456u);
  }

  ASSERT_EQ(client->command("resize 500 400"), "ok");
  ASSERT_TRUE(wait_until([&] { auto f = events.last_frame(); return f && f->width == 500 && f->height == 400; },
                         2s));
}

}  // namespace
}  // namespace brelvano::capture_x11
