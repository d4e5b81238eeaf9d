// What a window stream tells of each frame's change: the first frame counts as changed
// everywhere; after a small paint the frame's rectangles cover the paint (where the frame
// shows it), are much smaller than the window, and the frame holds exactly what a whole
// grab of the window holds. A repaint in the same colours is told only where pixels changed.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <mutex>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

extern char** environ;

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;
using capture::Frame;
using capture::StreamEvent;
using testing::TestClient;
using testing::wait_until;

// Every frame a stream delivered, in order.
struct DeliveredFrames {
  std::mutex mutex;
  std::vector<Frame> frames;
  capture::StreamCallback callback() {
    return capture::make_stream_callback([this](StreamEvent e) {
      if (auto* f = std::get_if<Frame>(&e)) {
        std::lock_guard lock(mutex);
        frames.push_back(std::move(*f));
      }
    });
  }
  std::vector<Frame> all() {
    std::lock_guard lock(mutex);
    return frames;
  }
};

std::uint32_t damage_test_rgb(const Frame& f, std::uint32_t x, std::uint32_t y) {
  const std::uint8_t* p = f.pixels.get() + std::size_t{y} * f.stride + std::size_t{x} * 4;
  return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

bool same_pixels(const Frame& a, const Frame& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (std::uint32_t y = 0; y < a.height; ++y) {
    if (std::memcmp(a.pixels.get() + std::size_t{y} * a.stride, b.pixels.get() + std::size_t{y} * b.stride,
                    std::size_t{a.width} * 4) != 0) {
      return false;
    }
  }
  return true;
}

bool damage_test_manager_running() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const char* name = "_NET_WM_CM_S0";
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  auto* owner = atom != nullptr
                    ? xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr)
                    : nullptr;
  const bool running = owner != nullptr && owner->owner != XCB_NONE;
  std::free(owner);
  std::free(atom);
  xcb_disconnect(c);
  return running;
}

// Frames cut three ways: the whole window; its content within client-side shadows (the
// frame starts 10 × 8 pixels into the window); and from the window's frame, which a
// compositing manager redirects.
TEST(StreamDamage, ASmallPaintYieldsAFrameWhoseRectanglesCoverItAndLittleElse) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::uint32_t left, top, width, height;
    bool manager;
  };
  const Case cases[] = {
      {"the whole window", {"--size", "400x300"}, 0, 0, 400, 300, false},
      {"its content within shadows", {"--size", "400x300", "--frame-extents", "10,12,8,14"}, 10, 8, 378, 278, false},
      {"from its frame under a compositing manager", {"--size", "400x300"}, 0, 0, 400, 300, true},
  };
  testing::WindowManagerGuard wm;
  ASSERT_TRUE(wm.ready()) << "openbox is not managing windows";
  auto created = X11CaptureBackend::create();
  ASSERT_TRUE(created) << created.error().message();
  auto backend = *created;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pid_t manager = -1;
    struct ManagerGuard {
      pid_t& pid;
      ~ManagerGuard() {
        if (pid > 0) {
          ::kill(pid, SIGTERM);
          ::waitpid(pid, nullptr, 0);
        }
      }
    } manager_guard{manager};
    if (c.manager) {
      char name[] = "xcompmgr";
      char* argv[] = {name, nullptr};
      if (posix_spawnp(&manager, "xcompmgr", nullptr, nullptr, argv, environ) != 0) {
        manager = -1;
        continue;  // xcompmgr is not installed (scripts/deps.sh)
      }
      ASSERT_TRUE(wait_until(damage_test_manager_running, 10s));
    }
    auto client = TestClient::spawn(c.args);
    ASSERT_TRUE(wait_until(
        [&] {
          auto list = backend->list_windows();
          return list &&
                 std::any_of(list->begin(), list->end(), [&](auto& i) { return i.id == client->window(); });
        },
        5s));
    DeliveredFrames stream;
    auto handle = backend->start(client->window(), {3840, 2160, 60, 3, false}, stream.callback());
    ASSERT_TRUE(handle) << handle.error().message();
    ASSERT_TRUE(wait_until(
        [&] {
          auto frames = stream.all();
          return !frames.empty() && frames.back().width == c.width && frames.back().height == c.height &&
                 damage_test_rgb(frames.back(), c.width - 1, c.height - 1) == 0x123456u;
        },
        10s));
    EXPECT_FALSE(stream.all().front().damage.has_value()) << "a stream's first frame is changed everywhere";

    // A 6 × 4 patch inside the red quadrant, at (30, 40) of the window.
    ASSERT_EQ(client->command("rect 30 40 6 4 00ff00"), "ok");
    const std::uint32_t px = 30 - c.left;
    const std::uint32_t py = 40 - c.top;
    std::optional<Frame> changed;
    ASSERT_TRUE(wait_until(
        [&] {
          for (const Frame& f : stream.all()) {
            if (damage_test_rgb(f, px, py) == 0x00FF00u && damage_test_rgb(f, px + 5, py + 3) == 0x00FF00u) {
              changed = f;
              return true;
            }
          }
          return false;
        },
        10s));
    ASSERT_TRUE(changed->damage.has_value()) << "the frame after a small paint tells where it changed";
    std::uint64_t area = 0;
    for (const capture::FrameRect& r : *changed->damage) area += std::uint64_t{r.width} * r.height;
    EXPECT_LE(area, std::uint64_t{c.width} * c.height / 50) << "the rectangles are much smaller than the window";
    // Every pixel of the patch lies in a rectangle.
    for (std::uint32_t y = py; y < py + 4; ++y) {
      for (std::uint32_t x = px; x < px + 6; ++x) {
        const bool covered = std::any_of(changed->damage->begin(), changed->damage->end(), [&](const auto& r) {
          return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
        });
        EXPECT_TRUE(covered) << x << ", " << y;
      }
    }

    // A second stream's first frame is a whole grab: the same bytes.
    DeliveredFrames fresh;
    auto second = backend->start(client->window(), {3840, 2160, 60, 3, false}, fresh.callback());
    ASSERT_TRUE(second) << second.error().message();
    ASSERT_TRUE(wait_until([&] { return !fresh.all().empty(); }, 10s));
    const Frame whole = fresh.all().front();
    EXPECT_FALSE(whole.damage.has_value());
    EXPECT_TRUE(same_pixels(*changed, whole)) << "the frame holds what a whole grab holds";

    // The client paints the whole window again in the colours it shows but for the patch,
    // which goes: it damages the window, while only the patch changes.
    ASSERT_EQ(client->command("paint"), "ok");
    std::optional<Frame> repainted;
    ASSERT_TRUE(wait_until(
        [&] {
          bool patched = false;
          for (const Frame& f : stream.all()) {
            const bool green = damage_test_rgb(f, px, py) == 0x00FF00u;
            if (patched && !green) {
              repainted = f;
              return true;
            }
            patched = patched || green;
          }
          return false;
        },
        10s));
    ASSERT_TRUE(repainted->damage.has_value()) << "the repaint is told as a change in part";
    EXPECT_EQ(*repainted->damage, (std::vector<capture::FrameRect>{{px, py, 6, 4}}))
        << "the rectangles hold only the pixels that changed";
    DeliveredFrames again;
    auto third = backend->start(client->window(), {3840, 2160, 60, 3, false}, again.callback());
    ASSERT_TRUE(third) << third.error().message();
    ASSERT_TRUE(wait_until([&] { return !again.all().empty(); }, 10s));
    EXPECT_TRUE(same_pixels(*repainted, again.all().front())) << "the repainted frame holds what a whole grab holds";
  }
}

}  // namespace
}  // namespace brelvano::capture_x11
