/*
 * Runs helper X clients as child processes and plays the part of a pager towards the window
 * manager. A TestClient talks to its child over two pipes, one text line per command and one per
 * answer, after a first line that carries the window id. The window requests go through
 * send_to_root, which opens a connection of its own for each message. WindowManagerGuard maps a
 * probe window to see whether a window manager responds and starts openbox if none does.
 * wait_until is the polling loop behind the probe.
 */
#include "support/x11_client.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include "brelvano_test_paths.hpp"

extern char** environ;

namespace brelvano::capture_x11::testing {
namespace {

xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t a = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return a;
}

void send_to_root(xcb_window_t window, const char* message, std::uint32_t d0, std::uint32_t d1) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = intern(c, message);
  event.data.data32[0] = d0;
  event.data.data32[1] = d1;
  // Window managers select these two masks on the root window, so the message reaches them and not
  // the window it names.
  xcb_send_event(c, 0, screen->root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  // A round trip: the server handles a connection's requests in order, so this reply means the
  // event has been sent on. It does not mean that the window manager has acted on it.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

}  // namespace

std::unique_ptr<TestClient> TestClient::spawn(const std::vector<std::string>& args) {
  return spawn_program(BRELVANO_X11_TEST_CLIENT, args);
}

std::unique_ptr<TestClient> TestClient::spawn_program(const std::string& program,
                                                      const std::vector<std::string>& args) {
  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child, while the copies made by dup2 on
  // 0 and 1 stay open. A leaked write end would keep the child from seeing the end of its input.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    return nullptr;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> argv_strings = {program};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken once the vector is complete, since growing it could move the strings
  // they point into.
  for (auto& s : argv_strings) {
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);
  // The constructor is private, which rules out make_unique. From here on each early return cleans
  // up through the destructor.
  auto client = std::unique_ptr<TestClient>(new TestClient());
  const int rc = posix_spawn(&client->pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  // The child's ends are closed in the parent by now, so a child that dies gives end of file on
  // this pipe and read_line returns early instead of waiting out its time.
  client->to_child_ = in[1];
  client->from_child_ = out[0];
  if (rc != 0) {
    // A failed spawn leaves the pid unspecified, and kill must not signal some other process.
    client->pid_ = -1;
    return nullptr;
  }
  // Generous: a client that follows one with a 10 MB title waits while the X server and
  // the window manager copy that title, which takes half a minute on a loaded machine
  // (openbox renders the whole title), so the wait leaves room for a slower one.
  const std::string ready = client->read_line(std::chrono::seconds(120));
  // A time-out or a dead child yields an empty line, which fails this test too. For "ready
  // 4194305" the number is parsed from offset 6.
  if (ready.rfind("ready ", 0) != 0) {
    return nullptr;
  }
  client->window_ = static_cast<xcb_window_t>(std::strtoul(ready.c_str() + 6, nullptr, 10));
  return client;
}

TestClient::~TestClient() {
  if (to_child_ >= 0) {
    ::close(to_child_);
  }
  if (from_child_ >= 0) {
    ::close(from_child_);
  }
  kill();
}

void TestClient::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // The process is reaped and its pid may be reused, so it is forgotten. This also makes the
    // destructor's call harmless after an explicit kill.
    pid_ = -1;
  }
}

// Answers are matched to commands by order alone, so the client must send exactly one line for
// each command.
std::string TestClient::command(const std::string& line, std::chrono::milliseconds timeout) {
  const std::string text = line + "\n";
  if (::write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
    return {};
  }
  return read_line(timeout);
}

std::string TestClient::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // One read may bring several lines. From "ready 12\nok\n" the first call returns "ready 12"
    // and leaves "ok\n" for the next.
    if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      return {};
    }
    pollfd fd{from_child_, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the top, where the deadline decides whether
    // to wait again.
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      continue;
    }
    char chunk[256];
    const ssize_t n = ::read(from_child_, chunk, sizeof chunk);
    if (n <= 0) {
      return {};
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

void minimize_window(xcb_window_t window) {
  send_to_root(window, "WM_CHANGE_STATE", 3 /* IconicState */, 0);
}

// Relies on the window manager to bring back an iconified window when asked to activate it, so
// activation and restoring share one message.
void restore_window(xcb_window_t window) {
  send_to_root(window, "_NET_ACTIVE_WINDOW", 2 /* from a pager */, XCB_CURRENT_TIME);
}

void activate_window(xcb_window_t window) { restore_window(window); }

void set_fullscreen(xcb_window_t window, bool on) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  const xcb_atom_t fullscreen = intern(c, "_NET_WM_STATE_FULLSCREEN");
  xcb_disconnect(c);
  // In a state request 1 adds the state and 0 removes it.
  send_to_root(window, "_NET_WM_STATE", on ? 1 : 0, fullscreen);
}

void send_to_desktop(xcb_window_t window, std::uint32_t desktop) {
  send_to_root(window, "_NET_WM_DESKTOP", desktop, 2 /* from a pager */);
}

bool wait_for_window_manager(std::chrono::milliseconds timeout) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_atom_t client_list = intern(c, "_NET_CLIENT_LIST");
  const xcb_window_t probe = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, probe, screen->root, 0, 0, 10, 10, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  // openbox drops map requests that arrive while it is still starting up, so
  // the probe asks again until it is managed.
  auto managed_now = [&] {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, screen->root, client_list, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    bool found = false;
    if (reply != nullptr) {
      const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
      // The length is in bytes and each window id takes 4.
      const int n = xcb_get_property_value_length(reply) / 4;
      found = std::find(ids, ids + n, probe) != ids + n;
    }
    std::free(reply);
    return found;
  };
  bool managed = false;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!managed && std::chrono::steady_clock::now() < deadline) {
    xcb_map_window(c, probe);
    xcb_flush(c);
    // Looks for the probe for up to 250 ms before the map request is repeated.
    managed = wait_until(managed_now, std::chrono::milliseconds(250));
  }
  xcb_destroy_window(c, probe);
  // Waits until the server has handled the destroy request, so the probe is gone before the caller
  // goes on.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return managed;
}

// Gives the running window manager 1.5 seconds, then a replacement 5 more. Check ready()
// afterwards, as the second attempt can fail too.
WindowManagerGuard::WindowManagerGuard() {
  ready_ = wait_for_window_manager(std::chrono::milliseconds(1500));
  if (ready_) {
    return;
  }
  char openbox[] = "openbox";
  char replace[] = "--replace";
  char no_session[] = "--sm-disable";
  char* argv[] = {openbox, replace, no_session, nullptr};
  if (posix_spawnp(&replacement_, "openbox", nullptr, nullptr, argv, environ) != 0) {
    replacement_ = -1;
    return;
  }
  ready_ = wait_for_window_manager(std::chrono::seconds(5));
}

WindowManagerGuard::~WindowManagerGuard() {
  // Ends only a window manager started here; one that was already running is left alone.
  if (replacement_ > 0) {
    ::kill(replacement_, SIGTERM);
    ::waitpid(replacement_, nullptr, 0);
  }
}

bool wait_until(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // One last look counts a condition that came true during the final sleep, and with a zero
  // time-out it is the only check made.
  return condition();
}

}  // namespace brelvano::capture_x11::testing
