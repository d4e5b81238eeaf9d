/*
 * Runs capture streams of a live client window under openbox and checks the frames and events they
 * deliver. The fixture brings up the window manager and then the backend; a test spawns a client,
 * waits until the backend lists it, and starts a stream whose callback appends to an Events log.
 * It then drives the client through commands or the window manager while polling that log, which
 * is guarded by a mutex because the stream delivers from a thread of its own. The pixel checks
 * rely on the client painting four quadrants (red, green, blue, 0x123456) that meet at half its
 * size.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/composite.h>

#include <condition_variable>
#include <cstring>
#include <functional>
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

// The callback holds a pointer to this object, so the log must outlive the stream. The tests
// declare it before the stream's handle, which is therefore destroyed first.
struct Events {
  std::mutex mutex;
  std::vector<StreamEvent> events;
  capture::StreamCallback callback() {
    return capture::make_stream_callback([this](StreamEvent e) {
      std::lock_guard lock(mutex);
      events.push_back(std::move(e));
    });
  }
  // Searches back from the newest event, so a Minimized that arrived later does not hide the frame
  // before it. The Frame is returned by copy because the vector may grow as soon as the lock is
  // released.
  std::optional<Frame> last_frame() {
    std::lock_guard lock(mutex);
    for (auto it = events.rbegin(); it != events.rend(); ++it) {
      if (auto* f = std::get_if<Frame>(&*it)) return *f;
    }
    return std::nullopt;
  }
  // Counts only Minimized(true); the Minimized(false) of a restore does not add to it.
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
  // Rows lie `stride` bytes apart, which may be more than four times the width. Widening to size_t
  // first keeps the product from wrapping at 32 bits. With a stride of 1600, pixel (399, 299)
  // starts at byte 299 * 1600 + 399 * 4 = 479996.
  const std::uint8_t* p = f.pixels.get() + std::size_t{y} * f.stride + std::size_t{x} * 4;
  // Blue comes first in memory, so the bytes 56 34 12 give 0x123456. The fourth byte, alpha, is
  // left out and has to be checked separately.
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
    // The window manager takes on a new client some time after it was spawned, so the listing is
    // polled. A listing that fails counts as "not yet" rather than as an error.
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
  // The 3840x2160 limit is far above the window's size, so frames are not scaled down.
  auto handle = backend->start(client->window(), {3840, 2160, 30, 3, false}, events.callback());
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(wait_until([&] { return events.last_frame().has_value(); }, 3s));
  // Twenty trips of 60 ms each, about 1.2 s in all, so that the stream has many chances to look at
  // the window while it is on the other desktop.
  for (int i = 0; i < 20; ++i) {
    testing::send_to_desktop(client->window(), 1);
    std::this_thread::sleep_for(30ms);
    testing::send_to_desktop(client->window(), 0);
    std::this_thread::sleep_for(30ms);
  }
  // Leaves time for an event that is reported late; without it the count could be taken too early
  // and pass by accident.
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
  // One step is 2 px above 400x300 and the other 2 px below. Since the first must leave the
  // applied size alone, the second is still measured against 400x300, although the window itself
  // goes from 402x302 to 398x298.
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
    // The limits keep the sample inside the 400x300 frame whatever step is added; 201 and 199 are
    // both within it already.
    EXPECT_EQ(rgb_at(*f, std::min(hw, 399u), std::min(hh, 299u)), 0x123456u);
    // A shortfall is filled from the edge, an excess cut: the corner is the last quadrant.
    EXPECT_EQ(rgb_at(*f, 399, 299), 0x123456u);
  }

  // 100 px away from the applied size on both axes, so this time the frames must take the new
  // size.
  ASSERT_EQ(client->command("resize 500 400"), "ok");
  ASSERT_TRUE(wait_until([&] { auto f = events.last_frame(); return f && f->width == 500 && f->height == 400; },
                         2s));
}

bool compositing_manager_running() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const char* name = "_NET_WM_CM_S0";
  // The atom is created if it does not exist yet, so the owner query has a valid atom even before
  // a manager has started. The manager of screen 0 announces itself by owning this selection, and
  // no owner means none is running.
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

// Whether some client redirects the window itself (only then has it a pixmap of its own).
bool redirected_itself(xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_pixmap_t pixmap = xcb_generate_id(c);
  // The checked form returns the server's error to this call and waits for the answer. Naming the
  // pixmap fails for a window that is not redirected, and also for one that is not viewable, so
  // the answer tells something only while the window is shown.
  auto* error = xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, window, pixmap));
  const bool named = error == nullptr;
  std::free(error);
  if (named) xcb_free_pixmap(c, pixmap);
  xcb_disconnect(c);
  return named;
}

// Under a compositing manager frames come from the window's frame, which the manager
// already redirects: the window gets no redirect of its own, and its frames are its
// exact pixels, at its size, through a resize, and after the manager exits.
TEST_F(StreamFixes, UnderACompositingManagerFramesComeFromTheWindowsFrame) {
  char name[] = "xcompmgr";
  char* argv[] = {name, nullptr};
  pid_t manager = -1;
  if (posix_spawnp(&manager, "xcompmgr", nullptr, nullptr, argv, environ) != 0) {
    GTEST_SKIP() << "xcompmgr is not installed (scripts/deps.sh)";
  }
  // Setting the pid to -1 makes a second call do nothing. The test ends the manager itself and the
  // guard calls this again at the end, when the old pid has been reaped and may belong to another
  // process.
  auto end_manager = [&] {
    if (manager > 0) {
      ::kill(manager, SIGTERM);
      ::waitpid(manager, nullptr, 0);
      manager = -1;
    }
  };
  // A failing ASSERT returns from the test at once; the destructor still ends the manager then, so
  // it does not live on into the next test.
  struct Guard {
    std::function<void()> f;
    ~Guard() { f(); }
  } guard{end_manager};
  // The manager must be in charge before the stream starts, as the test is about a frame that is
  // already redirected at that moment.
  ASSERT_TRUE(wait_until(compositing_manager_running, 10s));

  auto client = TestClient::spawn({"--size", "400x300"});
  ASSERT_TRUE(listed(client->window()));
  Events events;
  auto handle = backend->start(client->window(), {3840, 2160, 30, 3, false}, events.callback());
  ASSERT_TRUE(handle) << handle.error().message();
  ASSERT_TRUE(wait_until([&] { auto f = events.last_frame(); return f && f->width == 400; }, 10s));
  EXPECT_FALSE(redirected_itself(client->window()));
  // An ASSERT in here leaves only the lambda, not the test, so the steps after a failed call still
  // run. For 400x300 red must reach (199, 149) and the last quadrant must begin at (200, 150).
  auto expect_quadrants = [&](std::uint32_t w, std::uint32_t h) {
    const auto f = events.last_frame();
    ASSERT_TRUE(f);
    ASSERT_EQ(f->width, w);
    ASSERT_EQ(f->height, h);
    EXPECT_EQ(rgb_at(*f, 0, 0), 0xFF0000u);
    EXPECT_EQ(rgb_at(*f, w / 2 - 1, h / 2 - 1), 0xFF0000u);
    EXPECT_EQ(rgb_at(*f, w / 2, 0), 0x00FF00u);
    EXPECT_EQ(rgb_at(*f, w - 1, 0), 0x00FF00u);
    EXPECT_EQ(rgb_at(*f, 0, h - 1), 0x0000FFu);
    EXPECT_EQ(rgb_at(*f, w / 2, h / 2), 0x123456u);
    EXPECT_EQ(rgb_at(*f, w - 1, h - 1), 0x123456u);
    EXPECT_EQ(f->pixels.get()[3], 0xFF) << "opaque";
  };
  expect_quadrants(400, 300);

  ASSERT_EQ(client->command("resize 640 480"), "ok");
  ASSERT_TRUE(wait_until([&] { auto f = events.last_frame(); return f && f->width == 640 && f->height == 480; },
                         10s));
  ASSERT_EQ(client->command("paint"), "ok");
  // A frame of the right size may still show what was there before the repaint, so the far
  // corner's colour is awaited as well. Reading (639, 479) is within bounds because a 640x480
  // frame has already been seen.
  ASSERT_TRUE(wait_until([&] { auto f = events.last_frame(); return f && rgb_at(*f, 639, 479) == 0x123456u; },
                         10s));
  expect_quadrants(640, 480);

  // openbox shrinks the frame while it minimises and restores: a frame still comes
  // before Minimized(false), and afterwards frames come from the frame again.
  testing::minimize_window(client->window());
  ASSERT_TRUE(wait_until([&] { return events.minimised_true() == 1; }, 10s));
  testing::restore_window(client->window());
  // The index of Minimized(false), once it came.
  auto restored_at = [&]() -> std::optional<std::size_t> {
    // Takes the log's mutex, which is not recursive, so a caller must not hold it. That is why the
    // block below asks for the index before it locks; the index stays right because events are
    // only appended.
    std::lock_guard lock(events.mutex);
    for (std::size_t i = 0; i < events.events.size(); ++i) {
      auto* m = std::get_if<capture::Minimized>(&events.events[i]);
      if (m != nullptr && !m->minimized) return i;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(wait_until([&] { return restored_at().has_value(); }, 10s));
  {
    const std::size_t at = *restored_at();
    std::lock_guard lock(events.mutex);
    // Without an event before it, `at - 1` would wrap around.
    ASSERT_GE(at, 1u);
    EXPECT_TRUE(std::holds_alternative<Frame>(events.events[at - 1]))
        << "a fresh frame comes before Minimized(false)";
  }
  // The stream may switch sources some time after the restore, so this is polled before the pixels
  // are compared again.
  ASSERT_TRUE(wait_until([&] { return !redirected_itself(client->window()); }, 10s));
  ASSERT_EQ(client->command("paint"), "ok");
  ASSERT_TRUE(wait_until([&] { auto f = events.last_frame(); return f && rgb_at(*f, 0, 0) == 0xFF0000u; },
                         10s));
  expect_quadrants(640, 480);

  // Our own redirect of the frame keeps its pixmap current without the manager.
  end_manager();
  // A colour not used before: it can appear in a frame only if the pixmap is still being updated
  // after the manager has gone.
  ASSERT_EQ(client->command("fill 204060"), "ok");
  ASSERT_TRUE(wait_until([&] { auto f = events.last_frame(); return f && rgb_at(*f, 639, 479) == 0x204060u; },
                         10s));
  const auto f = events.last_frame();
  EXPECT_EQ(rgb_at(*f, 0, 0), 0x204060u);
  EXPECT_EQ(f->width, 640u);
}

}  // namespace
}  // namespace brelvano::capture_x11
