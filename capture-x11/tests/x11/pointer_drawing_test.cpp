// A stream asked to show the pointer draws the pointer's picture into its frames where
// the pointer is over the window; one not asked, or a pointer elsewhere, leaves the
// window's own pixels.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;
using capture::Frame;
using testing::TestClient;
using testing::wait_until;

struct LastFrame {
  std::mutex mutex;
  std::optional<Frame> frame;
  int count = 0;
  capture::StreamCallback callback() {
    return capture::make_stream_callback([this](capture::StreamEvent e) {
      if (auto* f = std::get_if<Frame>(&e)) {
        std::lock_guard lock(mutex);
        frame = std::move(*f);
        ++count;
      }
    });
  }
  std::optional<Frame> get() {
    std::lock_guard lock(mutex);
    return frame;
  }
  int frames() {
    std::lock_guard lock(mutex);
    return count;
  }
};

// Pixels of a frame that are not the window's fill, inside and outside a box.
struct Foreign {
  int inside = 0;
  int outside = 0;
};
Foreign foreign_pixels(const Frame& f, std::uint32_t fill, int bx, int by, int side) {
  Foreign out;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      const std::uint8_t* p = f.pixels.get() + std::size_t{y} * f.stride + std::size_t{x} * 4;
      const std::uint32_t rgb = (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
      if (rgb == fill) continue;
      const bool in = static_cast<int>(x) >= bx && static_cast<int>(x) < bx + side && static_cast<int>(y) >= by &&
                      static_cast<int>(y) < by + side;
      ++(in ? out.inside : out.outside);
    }
  }
  return out;
}

std::pair<int, int> root_position(xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  auto* reply = xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, root, 0, 0), nullptr);
  std::pair<int, int> at{reply != nullptr ? reply->dst_x : 0, reply != nullptr ? reply->dst_y : 0};
  std::free(reply);
  xcb_disconnect(c);
  return at;
}

class PointerDrawing : public ::testing::Test {
 protected:
  void SetUp() override {
    wm = std::make_unique<testing::WindowManagerGuard>();
    ASSERT_TRUE(wm->ready()) << "openbox is not managing windows";
    auto created = X11CaptureBackend::create();
    ASSERT_TRUE(created) << created.error().message();
    backend = *created;
  }
  std::unique_ptr<testing::WindowManagerGuard> wm;
  std::shared_ptr<X11CaptureBackend> backend;
};

TEST_F(PointerDrawing, ThePointerIsDrawnOnlyWhenAskedAndOnlyWhereItIs) {
  auto client = TestClient::spawn({"--size", "400x300", "--title", "Pointer"});
  ASSERT_TRUE(client);
  ASSERT_TRUE(wait_until(
      [&] {
        auto list = backend->list_windows();
        return list && std::any_of(list->begin(), list->end(), [&](auto& i) { return i.id == client->window(); });
      },
      10s));
  ASSERT_EQ(client->command("fill 00FF00"), "ok");
  const auto [wx, wy] = root_position(client->window());
  // The pointer over the window, 200 px in from its left and 150 down.
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(wx + 200) + " " + std::to_string(wy + 150)).c_str()), 0);

  LastFrame with, without;
  auto drawn = backend->start(client->window(), {3840, 2160, 30, 3, true}, with.callback());
  auto plain = backend->start(client->window(), {3840, 2160, 30, 3, false}, without.callback());
  ASSERT_TRUE(drawn && plain);
  // New frames after the pointer moved: the window repaints itself.
  const auto painted_after = [&](LastFrame& frames, int already) {
    return wait_until(
        [&] {
          if (frames.frames() > already) return true;
          (void)client->command("fill 00FF00");
          return false;
        },
        10s);
  };
  ASSERT_TRUE(painted_after(with, 0));
  ASSERT_TRUE(painted_after(without, 0));
  // The pointer's picture lies within a cursor's size of its hot spot.
  const auto near_pointer = [&](const Frame& f) { return foreign_pixels(f, 0x00FF00, 200 - 64, 150 - 64, 128); };
  ASSERT_TRUE(wait_until(
      [&] {
        auto f = with.get();
        return f && near_pointer(*f).inside > 10;
      },
      10s))
      << "the pointer is drawn where it is";
  const auto shown = near_pointer(*with.get());
  EXPECT_GT(shown.inside, 10);
  EXPECT_EQ(shown.outside, 0) << "and nowhere else";
  const auto plain_frame = near_pointer(*without.get());
  EXPECT_EQ(plain_frame.inside + plain_frame.outside, 0) << "not asked: the window's own pixels";

  // Away from the window: no pointer in the next frames.
  ASSERT_EQ(std::system(("xdotool mousemove " + std::to_string(wx + 800) + " " + std::to_string(wy + 600)).c_str()), 0);
  ASSERT_TRUE(wait_until(
      [&] {
        (void)client->command("fill 00FF00");
        auto f = with.get();
        return f && near_pointer(*f).inside == 0;
      },
      10s))
      << "a pointer off the window is not drawn";
  const auto away = near_pointer(*with.get());
  EXPECT_EQ(away.inside + away.outside, 0);
}

}  // namespace
}  // namespace brelvano::capture_x11
