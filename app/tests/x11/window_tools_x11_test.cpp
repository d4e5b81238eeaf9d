/*
 * Runs the window-tools thread against a real X display and checks what reaches the screen and
 * which keys it releases. The fixture fills the shared tool windows, starts the thread and talks
 * to it only through a channel; the thread reports each released key through a callback, kept
 * under a mutex. One test looks at the root window's pixels to see that a layer without a surface
 * hides nothing, the other reads a layer's own pixels after an earlier layer's window has
 * vanished. Dropping the sender ends the thread, and joining it makes the list of released keys
 * final.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "runtime/session/tool_state.hpp"
#include "runtime/window_tools/window_tools_thread.hpp"

// Xlib last: its macros would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace brelvano::app::window_tools {
namespace {

using namespace std::chrono_literals;

// Asks at least once, even with a zero limit, and looks at the clock only after a failed try. One
// slow try can therefore overrun the limit and still succeed.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Grabs what is really visible on the screen as rows of three bytes a pixel, so 300x200 gives
// 180000 bytes. A failed command or a short read gives an empty vector, never a partial picture.
std::vector<unsigned char> root_rgb(int x, int y, int w, int h) {
  const std::string command = "import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
                              std::to_string(x) + "+" + std::to_string(y) + " +repage -depth 8 rgb:- 2>/dev/null";
  std::vector<unsigned char> bytes(static_cast<std::size_t>(w) * h * 3);
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), pipe);
  ::pclose(pipe);
  if (got != bytes.size()) return {};
  return bytes;
}

// The program's window-tools thread on this display, with a Live session of one source
// whose window carries tools under the key 7.
class WindowToolsThreadOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    x = XOpenDisplay(nullptr);
    ASSERT_NE(x, nullptr);
    auto session = core::new_session(1280, 720);
    session.status = core::SessionStatus::Live;
    source = *core::add_session_source(session, 0x400001, "XTerm", "xterm", {}, std::nullopt);
    ASSERT_TRUE(core::add_session_blur_region(session, source, {0.1f, 0.1f, 0.4f, 0.4f}, core::BlurStyle::SolidFill));
    core::InkStroke stroke;
    stroke.points = {{0.1f, 0.8f, 1.0f, 0.0f}, {0.9f, 0.8f, 1.0f, 0.1f}};
    stroke.endedAt = 0.0;
    stroke.scope = core::InkScope::of_source(source);
    stroke.id = 1;
    stroke.width = 8;
    stroke.persistent = true;
    session.ink.strokes.push_back(stroke);
    state = std::make_shared<AppState>(std::make_shared<capture::TestPatternBackend>(),
                                       capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), std::move(session),
                                       std::chrono::steady_clock::now());
    {
      auto& shared = window_tools_shared();
      const std::lock_guard lock(shared.lock);
      // Filled before the thread starts, so it finds both keys from its first message on. Both
      // belong to the one source.
      shared.tool_windows = {{7, source, true}, {8, source, true}};
    }
    auto [tx, rx] = core::make_channel<WindowToolsMessage>();
    sender = std::move(tx);
    // The receiver is moved into the thread, which needs a mutable lambda to move it on. The
    // callback runs on that thread, so released is touched only under m.
    thread = std::thread([this, rx = std::move(rx)]() mutable {
      run_window_tools(state, std::move(rx), [this](std::uint64_t key) {
        const std::lock_guard lock(m);
        released.push_back(key);
      });
    });
  }
  void TearDown() override {
    // The thread is joined before the shared list is cleared, so it never sees its entries vanish.
    close();
    {
      auto& shared = window_tools_shared();
      const std::lock_guard lock(shared.lock);
      shared.tool_windows.clear();
    }
    if (term > 0) {
      ::kill(term, SIGTERM);
      ::waitpid(term, nullptr, 0);
    }
    if (x) XCloseDisplay(x);
  }
  // Moves the sender into a local that dies at once, which closes the channel and lets the thread
  // finish. A second call does nothing, as the sender is already empty and the thread no longer
  // joinable, so a test may call it before TearDown does.
  void close() {
    { auto gone = std::move(sender); }
    if (thread.joinable()) thread.join();
  }
  std::vector<std::uint64_t> released_keys() {
    const std::lock_guard lock(m);
    return released;
  }
  Window create_argb_window(int left, int top, int w, int h) {
    XVisualInfo info{};
    if (!XMatchVisualInfo(x, DefaultScreen(x), 32, TrueColor, &info)) return 0;
    XSetWindowAttributes set{};
    // A 32-bit window under a root of another depth needs its own colormap and border pixel, or
    // the server refuses it with BadMatch. The zero background starts every pixel at alpha 0, so
    // any other alpha was drawn.
    set.colormap = XCreateColormap(x, DefaultRootWindow(x), info.visual, AllocNone);
    set.border_pixel = 0;
    set.background_pixel = 0;
    set.override_redirect = True;
    const Window window = XCreateWindow(x, DefaultRootWindow(x), left, top, w, h, 0, 32, InputOutput, info.visual,
                                        CWColormap | CWBorderPixel | CWBackPixel | CWOverrideRedirect, &set);
    XMapRaised(x, window);
    // The tools thread may use another connection, so the server must know the window before its
    // id is passed on.
    XSync(x, False);
    return window;
  }

  Display* x = nullptr;
  std::shared_ptr<AppState> state;
  std::uint32_t source = 0;
  core::Sender<WindowToolsMessage> sender;
  std::thread thread;
  std::mutex m;
  std::vector<std::uint64_t> released;
  pid_t term = -1;
};

TEST_F(WindowToolsThreadOnX, WithoutACompositingManagerNothingCoversTheWindow) {
  ASSERT_EQ(XGetSelectionOwner(x, XInternAtom(x, "_NET_WM_CM_S0", False)), 0u) << "no compositing manager here";
  // Blue text on white: any black pixel over it would be a layer showing its transparent
  // pixels black.
  std::string a0 = "xterm", a1 = "-geometry", a2 = "60x20+100+100", a3 = "-bg", a4 = "white", a5 = "-fg", a6 = "blue",
              a7 = "-e", a8 = "sh", a9 = "-c", a10 = "seq 1 30; sleep 600";
  char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(), a6.data(),
                  a7.data(), a8.data(), a9.data(), a10.data(), nullptr};
  ASSERT_EQ(posix_spawnp(&term, "xterm", nullptr, nullptr, argv, environ), 0);
  auto count = [](const std::vector<unsigned char>& rgb, auto pred) {
    long n = 0;
    for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) n += pred(rgb[i], rgb[i + 1], rgb[i + 2]);
    return n;
  };
  auto black = [](int r, int g, int b) { return r < 24 && g < 24 && b < 24; };
  auto blue = [](int r, int g, int b) { return b > 128 && r < 100 && g < 100; };
  // A failed grab is an empty vector and counts 0, so it is simply tried again.
  ASSERT_TRUE(wait_until([&] { return count(root_rgb(100, 100, 300, 200), blue) > 100; }, 20s)) << "the xterm's text";
  // The layer has no drawing surface: Created carries no window.
  ASSERT_TRUE(sender.send(WindowToolsMessage::created(7, std::nullopt, {{300, 200}, 1.0f})));
  ASSERT_TRUE(sender.send(WindowToolsMessage::visible(7, true)));
  ASSERT_TRUE(sender.send(WindowToolsMessage(WindowToolsMessage::Kind::Redraw)));
  std::this_thread::sleep_for(500ms);
  const auto after = root_rgb(100, 100, 300, 200);
  // An empty grab would pass the check for no black pixels, so it is ruled out first.
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(count(after, black), 0) << "nothing black over the xterm";
  EXPECT_GT(count(after, blue), 100) << "its text still shows";
  close();
  EXPECT_EQ(released_keys(), (std::vector<std::uint64_t>{7}));
}

TEST_F(WindowToolsThreadOnX, AWindowGoneBeforeItsSurfaceLeavesTheGpuForTheNextLayer) {
  const Window gone = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, 50, 50, 0, 0, 0);
  // Each sync makes the server carry out the request, so the id was a real window and is surely
  // gone when the message is sent.
  XSync(x, False);
  XDestroyWindow(x, gone);
  XSync(x, False);
  ASSERT_TRUE(sender.send(WindowToolsMessage::created(8, gone, {{50, 50}, 1.0f})));
  ASSERT_TRUE(sender.send(WindowToolsMessage::visible(8, true)));
  // The next layer gets its surface and draws: the solid fill's alpha reaches its pixels.
  const Window layer = create_argb_window(600, 100, 200, 100);
  ASSERT_NE(layer, 0u) << "no 32-bit visual";
  ASSERT_TRUE(sender.send(WindowToolsMessage::created(7, layer, {{200, 100}, 1.0f})));
  ASSERT_TRUE(sender.send(WindowToolsMessage::visible(7, true)));
  // Outside starts at 1, inside at 0: neither holds a value that would look like the expected
  // result by itself, except that outside must be read to be judged as a pixel.
  unsigned long inside = 0, outside = 1;
  EXPECT_TRUE(wait_until(
      [&] {
        XImage* image = XGetImage(x, layer, 0, 0, 200, 100, AllPlanes, ZPixmap);
        if (image == nullptr) return false;
        // The top byte of the 32-bit pixel is its alpha. The point (60, 30) is at 0.3 of the width
        // and height, inside the region that starts at 0.1; (150, 5) is at 0.75 and 0.05, above
        // both the region and the stroke at 0.8.
        inside = XGetPixel(image, 60, 30) & 0xFFFFFFFFul;
        outside = XGetPixel(image, 150, 5) & 0xFFFFFFFFul;
        XDestroyImage(image);
        return (inside >> 24) != 0;
      },
      20s))
      << std::hex << inside;
  // 92 of 255 is an alpha of about 0.36; one step either way is left for rounding.
  EXPECT_NEAR(static_cast<double>(inside >> 24), 92.0, 1.0) << std::hex << inside;
  EXPECT_EQ(outside >> 24, 0u) << std::hex << outside;
  // Destroyed: the surface goes first, then the window may.
  ASSERT_TRUE(sender.send(WindowToolsMessage::destroyed(7)));
  // The released key tells that the thread is done with the window, so it is destroyed only after
  // this.
  ASSERT_TRUE(wait_until([&] { return !released_keys().empty(); }, 20s));
  EXPECT_EQ(released_keys(), (std::vector<std::uint64_t>{7}));
  XDestroyWindow(x, layer);
  XSync(x, False);
  close();
  const auto keys = released_keys();
  // Key 7 went with its destroyed message; key 8 never had one and is released when the thread
  // ends.
  EXPECT_EQ(keys, (std::vector<std::uint64_t>{7, 8}));
}

}  // namespace
}  // namespace brelvano::app::window_tools
