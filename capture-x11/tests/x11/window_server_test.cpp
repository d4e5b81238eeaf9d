/*
 * Checks what the backend's window server says about live windows under openbox: who is frontmost,
 * whether a window exists, and how a menu is listed, tied to its source window and streamed. The
 * fixture takes the server from the backend, and tests poll it because the window manager acts
 * later than it is asked. Streams report into a FrameCounter, whose callback counts under a mutex
 * and wakes the waiting test. The last test turns to starts that must be refused.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;
using testing::TestClient;
using testing::wait_until;

// The result points into the list that was passed in, so it is valid only as long as that list is.
const OnscreenWindow* find(const capture::OnscreenList& list, WindowId w) {
  const auto it = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.number == w; });
  return it == list.end() ? nullptr : &*it;
}

// Frames a stream delivered, and whether it ever reported anything else.
struct FrameCounter {
  std::mutex mutex;
  std::condition_variable changed;
  int frames = 0;
  int others = 0;
  std::uint32_t last_pixel = 0;  // BGRA of the first pixel of the last frame

  capture::StreamCallback callback() {
    return capture::make_stream_callback([this](capture::StreamEvent event) {
      std::lock_guard lock(mutex);
      if (auto* f = std::get_if<capture::Frame>(&event)) {
        ++frames;
        const std::uint8_t* p = f->pixels.get();
        // Blue lands in the lowest byte and alpha in the highest, so opaque green (00 FF 00 FF)
        // becomes 0xFF00FF00. Alpha is widened to unsigned first, since shifting 255 by 24 would
        // overflow an int.
        last_pixel = p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t{p[3]} << 24);
      } else {
        ++others;
      }
      changed.notify_all();
    });
  }
  bool wait_frames(int n, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex);
    // Counts frames since the start of the stream, not since this call, so it returns at once if
    // enough have already come.
    return changed.wait_for(lock, timeout, [&] { return frames >= n; });
  }
};

class WindowServerOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    wm = std::make_unique<testing::WindowManagerGuard>();
    ASSERT_TRUE(wm->ready()) << "openbox is not managing windows";
    auto created = X11CaptureBackend::create();
    ASSERT_TRUE(created) << created.error().message();
    backend = *created;
    server = backend->window_server();
  }

  // The on-screen entry of `w`, once the window manager shows it.
  std::optional<OnscreenWindow> onscreen(WindowId w) {
    std::optional<OnscreenWindow> found;
    wait_until(
        [&] {
          const auto list = server->list_onscreen_windows();
          // Copied out, because the list lives only for this one poll.
          if (const auto* e = find(list, w)) found = *e;
          return found.has_value();
        },
        10s);
    return found;
  }

  std::unique_ptr<testing::WindowManagerGuard> wm;
  std::shared_ptr<X11CaptureBackend> backend;
  std::shared_ptr<WindowServer> server;
  capture::StreamConfig config{3840, 2160, 30, 3, false};
};

TEST_F(WindowServerOnX11, TheFrontmostProcessFollowsTheActiveWindow) {
  auto first = TestClient::spawn({"--title", "first"});
  auto second = TestClient::spawn({"--title", "second"});
  ASSERT_TRUE(first && second);
  ASSERT_TRUE(onscreen(first->window()) && onscreen(second->window()));
  const auto pid_of = [](const TestClient& c) { return static_cast<std::uint32_t>(c.pid()); };

  // The older window is activated first and the newer one second, so the answer has to follow the
  // activation and cannot simply stay with the newest window.
  testing::activate_window(first->window());
  EXPECT_TRUE(wait_until([&] { return server->frontmost_pid() == pid_of(*first); }, 10s));
  testing::activate_window(second->window());
  EXPECT_TRUE(wait_until([&] { return server->frontmost_pid() == pid_of(*second); }, 10s));
  // This process asks the question but must not be the answer.
  EXPECT_NE(server->frontmost_pid(), static_cast<std::uint32_t>(::getpid()));
}

TEST_F(WindowServerOnX11, AWindowExistsUntilItIsClosedAlsoWhenMinimised) {
  auto client = TestClient::spawn();
  ASSERT_TRUE(client);
  ASSERT_TRUE(onscreen(client->window()));
  EXPECT_TRUE(server->window_exists(client->window()));
  testing::minimize_window(client->window());
  // Waits until the window has left the on-screen list, so that the next check really looks at a
  // minimised window.
  EXPECT_TRUE(wait_until([&] { return !find(server->list_onscreen_windows(), client->window()); }, 10s));
  EXPECT_TRUE(server->window_exists(client->window())) << "minimised is not gone";
  EXPECT_FALSE(server->window_exists(0));
  // X window ids have 32 bits. Cut down to that width this value would be 0, so it has to be
  // rejected before any conversion.
  EXPECT_FALSE(server->window_exists(std::uint64_t{1} << 33));
  EXPECT_EQ(client->command("close"), "closed");
  EXPECT_TRUE(wait_until([&] { return !server->window_exists(client->window()); }, 10s));
}

TEST_F(WindowServerOnX11, AMenuOverASourceIsListedRelatedAndStreamedWithoutTheListing) {
  auto client = TestClient::spawn({"--size", "400x300"});
  ASSERT_TRUE(client);
  const auto source = onscreen(client->window());
  ASSERT_TRUE(source);
  const auto pid = static_cast<std::uint32_t>(client->pid());
  // Taken before the menu opens: the known windows then cannot include it, and it can later be
  // found as a new one.
  const auto before = server->list_onscreen_windows();
  const auto siblings = server->sibling_window_sets(before, pid, client->window());
  EXPECT_FALSE(siblings.known.contains(client->window()));

  // Opens the menu 40 px right of and below the source's corner, 120x80 and green, so it lies
  // within the 400x300 source.
  const auto answer = client->command("popup " + std::to_string(static_cast<int>(source->bounds.x) + 40) + " " +
                                      std::to_string(static_cast<int>(source->bounds.y) + 40) +
                                      " 120 80 00ff00");
  ASSERT_EQ(answer.rfind("popup ", 0), 0u) << answer;
  // The id follows the six characters of "popup ", so "popup 4194311" gives 4194311.
  const WindowId menu = std::stoul(answer.substr(6));
  const auto entry = onscreen(menu);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->layer, 101);
  EXPECT_EQ(entry->owner_pid, pid);
  EXPECT_EQ(entry->bounds.w, 120.0f);

  // In front of the source, and related to it.
  const auto list = server->list_onscreen_windows();
  const auto menu_at = std::find_if(list.begin(), list.end(), [&](auto& e) { return e.number == menu; });
  const auto source_at =
      std::find_if(list.begin(), list.end(), [&](auto& e) { return e.number == client->window(); });
  ASSERT_TRUE(menu_at != list.end() && source_at != list.end());
  // The list runs from front to back, so the smaller position is the one in front.
  EXPECT_LT(menu_at, source_at);
  capture::RelatedWindowQuery q;
  q.onscreen = list;
  q.owner_pid = pid;
  q.source = client->window();
  // Only a pointer is stored, so the sibling sets must outlive the query.
  q.known = &siblings.known;
  const auto& b = source_at->bounds;
  // The source's bounds widened by 48 px on every side, hence 96 more in each dimension: 400x300
  // becomes 496x396.
  q.search = {b.x - 48, b.y - 48, b.w + 96, b.h + 96};
  q.source_layer = source_at->layer;
  q.source_index = static_cast<std::size_t>(source_at - list.begin());
  q.source_bounds = b;
  std::size_t cursor = 0;
  const auto related = capture::next_related_window(q, cursor);
  ASSERT_TRUE(related);
  EXPECT_EQ(related->number, menu);

  // The listing never shows a menu, so the ordinary start refuses it.
  FrameCounter refused;
  EXPECT_FALSE(backend->start(menu, config, refused.callback()));
  FrameCounter frames;
  auto handle = backend->start_related(menu, config, frames.callback());
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(frames.wait_frames(1));
  EXPECT_EQ(frames.last_pixel, 0xFF00FF00u) << "the menu's own green pixels";
  EXPECT_EQ(client->command("popdown " + std::to_string(menu)), "ok");
  // The menu disappears while its stream is still running. This is the moment at which a Stopped
  // or Minimized could be sent, and the count below shows that none was.
  EXPECT_TRUE(wait_until([&] { return !server->viewable_window_pid(menu); }, 10s));
  *handle = capture::StreamHandle();  // stops the stream
  std::lock_guard lock(frames.mutex);
  EXPECT_EQ(frames.others, 0) << "a related stream reports only frames";
}

TEST_F(WindowServerOnX11, TheRelatedStartRefusesOurOwnWindowsAndTestPatternIds) {
  // A window of this very process.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t own = xcb_generate_id(c);
  // The value for override-redirect, which tells the window manager to leave the window alone, as
  // with a menu.
  const std::uint32_t values[] = {1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, own, screen->root, 10, 10, 100, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT,
                    values);
  xcb_map_window(c, own);
  // A round trip: once this reply is here, the server has handled the create and map requests sent
  // before it. The reply itself is of no use and is freed.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ASSERT_TRUE(wait_until([&] { return server->viewable_window_pid(own).has_value(); }, 10s));
  // The window is given no property naming its process, so the pid cannot come from one.
  EXPECT_EQ(server->viewable_window_pid(own), static_cast<std::uint32_t>(::getpid()));

  FrameCounter frames;
  const auto ours = backend->start_related(own, config, frames.callback());
  ASSERT_FALSE(ours);
  // Refused in the same way as a window that does not exist.
  EXPECT_EQ(ours.error().kind, capture::CaptureError::Kind::WindowNotFound);
  EXPECT_FALSE(backend->start_related(capture::kTestPatternFirstId, config, frames.callback()));
  EXPECT_FALSE(backend->start_related(std::uint64_t{1} << 33, config, frames.callback()));
  xcb_disconnect(c);
}

}  // namespace
}  // namespace brelvano::capture_x11
