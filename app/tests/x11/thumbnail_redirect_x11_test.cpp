// The thumbnail worker over the real X11 backend: the windows its stills redirect are
// let go as the picker stops watching them, as the X server itself reports.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../commands/library.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "fake_dispatch_host.hpp"
#include "runtime/thumbnails.hpp"
#include "support/redirect_probe.hpp"
#include "support/x11_client.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using capture_x11::testing::TestClient;
using capture_x11::testing::wait_until;
using capture_x11::testing::window_redirected;

// A clock that moves only when the worker parks or sleeps; pictures are counted, not sent.
class CountingEnvironment final : public ThumbnailEnvironment {
 public:
  std::chrono::steady_clock::time_point now() override { return t; }
  void park_for(std::chrono::nanoseconds d) override { t += d; }
  void sleep_for(std::chrono::nanoseconds d) override { t += d; }
  std::expected<void, EventError> emit(const std::string&) override {
    ++pictures;
    return {};
  }
  std::chrono::steady_clock::time_point t = std::chrono::steady_clock::time_point{} + 1h;
  int pictures = 0;
};

class ThumbnailsOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    wm = std::make_unique<capture_x11::testing::WindowManagerGuard>();
    ASSERT_TRUE(wm->ready()) << "openbox is not managing windows";
    auto created = capture_x11::X11CaptureBackend::create();
    ASSERT_TRUE(created) << created.error().message();
    backend = *created;
    state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}),
                                       core::new_session(1920, 1080), std::chrono::steady_clock::now(),
                                       backend->window_server());
    host.state = state;
  }
  bool listed(xcb_window_t w) {
    return wait_until(
        [&] {
          auto list = backend->list_windows();
          return list && std::any_of(list->begin(), list->end(), [&](auto& i) { return i.id == w; });
        },
        15s);
  }
  void subscribe(std::vector<std::uint64_t> ids) {
    CommandContext ctx{host, state, "subscribe_thumbnails", nullptr};
    ASSERT_EQ(*commands::subscribe_thumbnails(ctx, ids, true), "null");
  }
  void unsubscribe() {
    CommandContext ctx{host, state, "unsubscribe_thumbnails", nullptr};
    ASSERT_EQ(*commands::unsubscribe_thumbnails(ctx), "null");
  }
  // Rounds until both windows have had a picture (a round takes up to three).
  void render(const std::vector<xcb_window_t>& windows) {
    const int before = env.pictures;
    for (int i = 0; i < 20 && env.pictures < before + static_cast<int>(windows.size()); ++i) worker.run_round(state);
    for (const auto w : windows) EXPECT_TRUE(window_redirected(w)) << "a still was taken of " << w;
  }

  std::unique_ptr<capture_x11::testing::WindowManagerGuard> wm;
  std::shared_ptr<capture_x11::X11CaptureBackend> backend;
  testing::FakeDispatchHost host;
  std::shared_ptr<AppState> state;
  CountingEnvironment env;
  ThumbnailWorker worker{env};
};

TEST_F(ThumbnailsOnX11, EveryWayOfNoLongerWatchingReleasesTheRedirects) {
  auto first = TestClient::spawn({"--size", "200x150", "--title", "First"});
  auto second = TestClient::spawn({"--size", "200x150", "--title", "Second"});
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(listed(first->window()));
  ASSERT_TRUE(listed(second->window()));
  const xcb_window_t a = first->window();
  const xcb_window_t b = second->window();
  ASSERT_FALSE(window_redirected(a));
  ASSERT_FALSE(window_redirected(b));

  // The picker watches both, then only the second: the first goes at the next round.
  subscribe({a, b});
  render({a, b});
  subscribe({b});
  worker.run_round(state);
  EXPECT_FALSE(window_redirected(a)) << "a window the picker no longer watches";
  EXPECT_TRUE(window_redirected(b));

  // The subscription ends: nothing stays redirected.
  unsubscribe();
  worker.run_round(state);
  EXPECT_FALSE(window_redirected(a));
  EXPECT_FALSE(window_redirected(b)) << "after the subscription ended";

  // Watched again, then Studio goes to the menu bar: the same.
  subscribe({a, b});
  render({a, b});
  state->studio_hidden_in_menu_bar.store(true);
  worker.run_round(state);
  EXPECT_FALSE(window_redirected(a));
  EXPECT_FALSE(window_redirected(b)) << "with Studio in the menu bar";
}

}  // namespace
}  // namespace brelvano::app
