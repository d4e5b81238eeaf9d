#pragma once

// Drives the test client process (another X client with its own pid) and asks
// the window manager to minimise and restore windows, for the X11 tests.

#include <sys/types.h>
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace brelvano::capture_x11::testing {

class TestClient {
 public:
  // Starts the client with `args` and waits until its window is mapped and painted.
  static std::unique_ptr<TestClient> spawn(const std::vector<std::string>& args = {});
  // The same for another client program that speaks the same lines ("ready <id>" first).
  static std::unique_ptr<TestClient> spawn_program(const std::string& program, const std::vector<std::string>& args);
  ~TestClient();

  xcb_window_t window() const { return window_; }
  pid_t pid() const { return pid_; }
  // Sends one command line and returns the client's answer ("" on a time-out).
  std::string command(const std::string& line,
                      std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Ends the process without closing its window first.
  void kill();

 private:
  TestClient() = default;
  std::string read_line(std::chrono::milliseconds timeout);
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  std::string buffer_;
  xcb_window_t window_ = 0;
};

// Client messages to the window manager, as a pager would send them.
void minimize_window(xcb_window_t window);
void restore_window(xcb_window_t window);
// Makes the window the active one (_NET_ACTIVE_WINDOW), as a pager would.
void activate_window(xcb_window_t window);
// Asks the window manager to show the window full screen, or no longer.
void set_fullscreen(xcb_window_t window, bool on);
// Moves the window to desktop `desktop` (0-based), as a pager would.
void send_to_desktop(xcb_window_t window, std::uint32_t desktop);

// Waits until the window manager manages new windows (a probe window shows
// up in _NET_CLIENT_LIST); without one it returns false at once.
bool wait_for_window_manager(std::chrono::milliseconds timeout);

// A window manager that answers: when the launcher's openbox does not manage a
// probe window in time (it sometimes misses map requests while it starts), a
// replacement openbox is started. Ends the replacement when destroyed.
class WindowManagerGuard {
 public:
  WindowManagerGuard();
  ~WindowManagerGuard();
  bool ready() const { return ready_; }

 private:
  bool ready_ = false;
  pid_t replacement_ = -1;
};

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace brelvano::capture_x11::testing
