// The window server's requests under openbox: move and resize in the listing's frame
// (with and without a client-side shadow), placement under the manager's title bar, an
// xterm kept to its size increments, the states that stop a resize, requests for gone
// windows, activation of a covered and an iconified window, and an xterm put back where it
// was after being moved. Frames compare exactly: X places whole pixels.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "brelvano/platform/window_resize.hpp"
#include "support/x11_client.hpp"

extern char** environ;

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;
using testing::TestClient;
using testing::wait_until;

// Size first and then position, in the order of an X geometry string. Used for failure messages
// only.
std::string text(const WindowFrame& f) {
  return std::to_string(f.w) + "x" + std::to_string(f.h) + "+" + std::to_string(f.x) + "+" + std::to_string(f.y);
}
std::string text(const core::Rect& r) { return text(WindowFrame{r.x, r.y, r.w, r.h}); }

// The manager's work area on desktop 0, in desktop coordinates (the primary monitor of
// Xvfb starts at the root's corner).
std::optional<core::Rect> work_area() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const char* name = "_NET_WORKAREA";
  // Here the atom is not created if it is missing. The property request then fails and gives no
  // reply, which the check below turns into an empty result.
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, std::strlen(name), name), nullptr);
  std::optional<core::Rect> out;
  if (atom != nullptr) {
    // Length counts 32-bit units, so this reads four numbers from the start of the property: x, y,
    // width and height of the first desktop. Those of further desktops would follow and are left
    // unread.
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
    // Four numbers of four bytes make 16; a shorter or absent property leaves the result empty
    // instead of reading past its end.
    if (reply != nullptr && xcb_get_property_value_length(reply) >= 16) {
      const auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      out = core::Rect{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]),
                       static_cast<float>(v[3])};
    }
    std::free(reply);
  }
  std::free(atom);
  xcb_disconnect(c);
  return out;
}

// An xterm of its own process, running a sleep.
class Xterm {
 public:
  explicit Xterm(const std::string& title) {
    // The strings must live until the spawn, as argv only points into them. The geometry counts
    // character cells, 60 by 20, and the long sleep keeps the window open for as long as a test
    // needs it.
    std::vector<std::string> args = {"xterm", "-title", title, "-geometry", "60x20+40+40", "-e", "sleep", "3600"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // After a failed spawn the pid has no defined value, so it is set back to -1, which started()
    // and the destructor take as "no process".
    if (posix_spawnp(&pid_, "xterm", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Xterm() {
    // The check matters: kill with -1 would signal every process this user may signal. The wait
    // afterwards reaps the child, so no zombie stays behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

class WindowRequestsOnX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    wm = std::make_unique<testing::WindowManagerGuard>();
    ASSERT_TRUE(wm->ready()) << "openbox is not managing windows";
    auto created = X11CaptureBackend::create();
    ASSERT_TRUE(created) << created.error().message();
    backend = *created;
    server = backend->window_server();
  }

  // The description once `ready` holds for it.
  std::optional<WindowDescription> described_when(WindowId w, const std::function<bool(const WindowDescription&)>& ready,
                                                  std::chrono::milliseconds timeout = 10s) {
    std::optional<WindowDescription> found;
    wait_until(
        [&] {
          found = server->find_window(w);
          return found && ready(*found);
        },
        timeout);
    // The last description read may be one that never met the condition, so it is tested once
    // more; after a timeout the caller gets nothing instead of a stale state.
    return found && ready(*found) ? found : std::nullopt;
  }
  std::optional<WindowDescription> on_screen(WindowId w) {
    // Decorations above the window show that the manager has framed it. Before that, the position
    // and the decorations may still change under the test.
    return described_when(w, [](const WindowDescription& d) { return d.on_screen && d.decorations.top > 0; });
  }
  // The id of an xterm's window is not known to the process that spawned it, so the window is
  // looked up by its title, which the tests make unique with their own pid.
  std::optional<WindowId> window_titled(const std::string& title) {
    std::optional<WindowId> found;
    wait_until(
        [&] {
          const auto scene = server->read_listing_scene();
          // A scene that cannot be read counts as "not yet", and polling goes on.
          if (!scene) return false;
          for (const auto& c : scene->clients) {
            if (c.title == title) found = c.id;
          }
          return found.has_value();
        },
        20s);
    return found;
  }

  std::unique_ptr<testing::WindowManagerGuard> wm;
  std::shared_ptr<X11CaptureBackend> backend;
  std::shared_ptr<WindowServer> server;
};

TEST_F(WindowRequestsOnX11, TheFrameAskedForIsTheFrameListedWithOrWithoutAShadow) {
  struct Case {
    std::vector<std::string> args;
    capture::FrameExtents shadow;
  };
  // The same target must come back in the listing with no shadow and with 10 px of it on each
  // side, so a caller need not allow for the shadow itself.
  const Case cases[] = {
      {{"--size", "400x300"}, {}},
      {{"--size", "400x300", "--frame-extents", "10,10,10,10"}, {10, 10, 10, 10}},
  };
  for (const auto& c : cases) {
    auto client = TestClient::spawn(c.args);
    ASSERT_TRUE(client);
    const auto before = on_screen(client->window());
    ASSERT_TRUE(before);
    EXPECT_EQ(before->client_shadow, c.shadow);
    const WindowFrame target{220, 160, 520, 370};
    ASSERT_TRUE(server->move_resize_window(client->window(), target));
    // A successful request says only that it was sent on; the bounds are polled until the manager
    // has applied them.
    const auto after = described_when(client->window(), [&](const auto& d) { return d.bounds == target; });
    EXPECT_TRUE(after) << "with shadow " << c.shadow.left << ": listed at "
                       << text(server->find_window(client->window())->bounds);
  }
}

TEST_F(WindowRequestsOnX11, AFramePlacedAtTheTopOfTheShrunkWorkAreaKeepsTheTitleBarOnScreen) {
  auto client = TestClient::spawn({"--size", "300x200", "--frame-extents", "10,10,10,10"});
  ASSERT_TRUE(client);
  const auto described = on_screen(client->window());
  ASSERT_TRUE(described);
  const auto area = work_area();
  ASSERT_TRUE(area);
  // Takes the decorations off the work area, so that a frame at the very top of what is left still
  // has room for its title bar above it.
  const auto inside = platform::inside_decorations(*area, described->decorations);
  const auto frame = platform::place_frame_on_screen(inside, inside.x + inside.w / 2, inside.y, 400, 300);
  // The frame starts on a whole pixel at or below the title bar. With a work area from y = 0 and a
  // title bar of 20 px, for instance, it would be placed at 20 and the bar would begin at 0.
  EXPECT_EQ(frame.y, std::ceil(area->y + described->decorations.top));
  ASSERT_TRUE(server->move_resize_window(client->window(), {frame.x, frame.y, frame.w, frame.h}));
  const WindowFrame asked{frame.x, frame.y, frame.w, frame.h};
  const auto after = described_when(client->window(), [&](const auto& d) { return d.bounds == asked; });
  // The manager moves windows as it sees fit, so equality with what was asked shows that the
  // computed place needed no correction.
  ASSERT_TRUE(after) << "the manager left the frame where it was asked: asked " << text(asked) << ", listed at "
                     << text(server->find_window(client->window())->bounds);
  EXPECT_GE(after->bounds.y - after->decorations.top, area->y) << "the title bar's top is on screen";
}

TEST_F(WindowRequestsOnX11, AnXtermAskedForASizeBetweenItsIncrementsEndsOnThem) {
  const std::string title = "brelvano-increments-" + std::to_string(::getpid());
  Xterm xterm(title);
  ASSERT_TRUE(xterm.started());
  const auto window = window_titled(title);
  ASSERT_TRUE(window);
  const auto before = on_screen(*window);
  ASSERT_TRUE(before);
  const auto& hints = before->size_hints;
  // With an increment of 1 every whole size would fit, and the checks below would pass without
  // proving anything.
  ASSERT_GT(hints.width_increment, 1) << "xterm resizes by character cells";
  ASSERT_GT(hints.height_increment, 1);
  // Two and a half cells wider and three and a half taller, so neither side can be granted as
  // asked. With cells 6 px wide, 15 px more are asked for and 12 px, two cells, are the most that
  // fits.
  const WindowFrame asked{before->bounds.x, before->bounds.y, before->bounds.w + 2.5f * hints.width_increment,
                          before->bounds.h + 3.5f * hints.height_increment};
  ASSERT_TRUE(server->move_resize_window(*window, asked));
  // The exact result depends on the font, so this waits for growth only and works out the cells
  // afterwards.
  const auto after = described_when(*window, [&](const auto& d) { return d.bounds.w > before->bounds.w; });
  ASSERT_TRUE(after);
  // The size without its fixed base, counted in cells: a width of 376 with a base of 4 and an
  // increment of 6 gives 62. A fraction would mean the size lies between increments.
  const float columns = (after->bounds.w - hints.base_width) / hints.width_increment;
  const float rows = (after->bounds.h - hints.base_height) / hints.height_increment;
  EXPECT_EQ(columns, std::round(columns)) << "base " << hints.base_width << " + whole cells of " << hints.width_increment;
  EXPECT_EQ(rows, std::round(rows)) << "base " << hints.base_height << " + whole cells of " << hints.height_increment;
  EXPECT_LT(after->bounds.w, asked.w) << "the manager kept it to a whole cell below";
}

// An xterm keeps the border of its own it asked for before openbox framed it; moved and
// put back three times, it ends where it started, each frame exactly where it was asked.
TEST_F(WindowRequestsOnX11, AnXtermMovedAndPutBackThreeTimesEndsWhereItStarted) {
  const std::string title = "brelvano-put-back-" + std::to_string(::getpid());
  Xterm xterm(title);
  ASSERT_TRUE(xterm.started());
  const auto window = window_titled(title);
  ASSERT_TRUE(window);
  const auto before = on_screen(*window);
  ASSERT_TRUE(before);
  const core::Rect start{before->bounds.x, before->bounds.y, before->bounds.w, before->bounds.h};
  const auto& hints = before->size_hints;
  // Whole character cells more, so that the size asked is one the xterm takes.
  const core::Rect moved{start.x + 150, start.y + 90, start.w + 4 * hints.width_increment,
                         start.h + 3 * hints.height_increment};
  for (int round = 1; round <= 3; ++round) {
    // Each round goes away and comes back, so it ends at the start. An error of one border width
    // per move would show in the first round and add up over the three.
    for (const core::Rect& target : {moved, start}) {
      const auto outcome = platform::resize_window_via_accessibility(*server, *window, target);
      ASSERT_TRUE(outcome) << round;
      // Compared exactly, without tolerance: the target differs from the start by whole cells, so
      // neither the manager nor the xterm has a reason to round it.
      EXPECT_EQ(outcome->actual, target) << "round " << round << ": asked " << text(target) << ", got "
                                         << text(outcome->actual);
    }
    // Read afresh from the server, so the outcome reported by the resize is checked against an
    // independent source as well.
    const auto listed = server->find_window(*window);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->bounds, before->bounds) << "round " << round << ": listed at " << text(listed->bounds)
                                              << ", started at " << text(before->bounds);
  }
}

TEST_F(WindowRequestsOnX11, FullScreenAndIconifiedWindowsAreDescribedSo) {
  auto client = TestClient::spawn();
  ASSERT_TRUE(client);
  ASSERT_TRUE(on_screen(client->window()));
  testing::set_fullscreen(client->window(), true);
  EXPECT_TRUE(described_when(client->window(), [](const auto& d) { return d.fullscreen; }));
  // Full screen is taken off again, and that is awaited, so the iconifying below starts from an
  // ordinary window.
  testing::set_fullscreen(client->window(), false);
  EXPECT_TRUE(described_when(client->window(), [](const auto& d) { return !d.fullscreen; }));
  testing::minimize_window(client->window());
  const auto iconified = described_when(client->window(), [](const auto& d) { return d.minimized; });
  ASSERT_TRUE(iconified);
  // Minimised and on screen must exclude each other. The separate question by pid and window id
  // has to agree with the description.
  EXPECT_FALSE(iconified->on_screen);
  EXPECT_EQ(server->is_window_minimized(client->pid(), client->window()), true);
}

TEST_F(WindowRequestsOnX11, RequestsForAGoneWindowSayItIsGone) {
  auto client = TestClient::spawn();
  ASSERT_TRUE(client);
  ASSERT_TRUE(on_screen(client->window()));
  const WindowId window = client->window();
  EXPECT_EQ(client->command("close"), "closed");
  // "closed" is the client's word. The requests must wait until the server no longer finds the
  // window, or they could still reach it and succeed.
  ASSERT_TRUE(wait_until([&] { return !server->find_window(window); }, 10s));
  const auto moved = server->move_resize_window(window, {0, 0, 100, 100});
  ASSERT_FALSE(moved);
  // The error carries the id that was asked for, and activation below must give the same one, so
  // callers can treat both alike.
  EXPECT_EQ(moved.error(), capture::CaptureError::window_not_found(window));
  const auto activated = server->activate_window(window);
  ASSERT_FALSE(activated);
  EXPECT_EQ(activated.error(), capture::CaptureError::window_not_found(window));
}

TEST_F(WindowRequestsOnX11, ActivationRaisesACoveredWindowAndBringsBackAnIconifiedOne) {
  auto below = TestClient::spawn({"--title", "below", "--size", "400x300"});
  auto above = TestClient::spawn({"--title", "above", "--size", "400x300"});
  ASSERT_TRUE(below && above);
  ASSERT_TRUE(on_screen(below->window()) && on_screen(above->window()));
  // Gives the test a known start with the other window active, so that the activation below has to
  // change something.
  testing::activate_window(above->window());
  ASSERT_TRUE(wait_until([&] { return server->active_window() == above->window(); }, 10s));

  ASSERT_TRUE(server->activate_window(below->window()));
  EXPECT_TRUE(wait_until(
      [&] {
        // The order runs from bottom to top, so the last entry is the topmost window; the
        // emptiness check must come before back(). Both conditions are needed, as a window can
        // have the focus without being raised.
        const auto stacking = server->stacking_order();
        return server->active_window() == below->window() && !stacking.empty() && stacking.back() == below->window();
      },
      10s))
      << "active and on top of the stacking";

  testing::minimize_window(below->window());
  // The minimised state must be seen first, otherwise the check after the activation could be met
  // by the state from before it.
  ASSERT_TRUE(described_when(below->window(), [](const auto& d) { return d.minimized; }));
  ASSERT_TRUE(server->activate_window(below->window()));
  // No separate restore is sent: activation alone has to bring the window back.
  EXPECT_TRUE(described_when(below->window(), [](const auto& d) { return d.on_screen && !d.minimized; }));
  EXPECT_TRUE(wait_until(
      [&] {
        const auto stacking = server->stacking_order();
        return server->active_window() == below->window() && !stacking.empty() && stacking.back() == below->window();
      },
      10s));
}

}  // namespace
}  // namespace brelvano::capture_x11
