// Studio's app icons from real GTK programs, through the program's own wiring: the
// X11 backend with the icon-theme lookup on the main thread, behind get_app_icon. The
// desktop entries live in a temporary XDG_DATA_HOME made before GTK starts.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../../commands/library.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/app/wiring.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/image/image.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "fake_dispatch_host.hpp"
#include "brelvano_test_paths.hpp"

// Handed to the child process, so the client sees the same display and the same XDG_DATA_HOME as
// this test.
extern char** environ;

namespace brelvano::app {
namespace {

namespace fs = std::filesystem;

// Runs whatever the main loop has ready without blocking, then sleeps 5 ms and asks again. It
// returns in the same way on success and on timeout, so a caller that cares has to check for
// itself.
void icon_pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The GTK test client: another process whose window GTK made.
class GtkClient {
 public:
  // Starts the client and waits for its "ready" line with the window id. Gives null if any step
  // fails; from the moment the object exists, its destructor cleans up the pipes and the process.
  static std::unique_ptr<GtkClient> spawn(std::vector<std::string> args) {
    int in[2], out[2];
    // Close-on-exec keeps the parent's pipe ends out of the child. The copies made on descriptors
    // 0 and 1 do not carry the flag and stay open.
    if (::pipe2(in, O_CLOEXEC) != 0) return nullptr;
    if (::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    args.insert(args.begin(), BRELVANO_GTK_TEST_CLIENT);
    std::vector<char*> argv;
    // These pointers refer to the strings in args, so args must not change until the spawn is
    // done.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto client = std::unique_ptr<GtkClient>(new GtkClient);
    const int spawned = posix_spawn(&client->pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    // Stored before the result is checked, so that the destructor closes them if the spawn failed.
    client->to_child_ = in[1];
    client->from_child_ = out[0];
    if (spawned != 0) {
      // After a failed spawn the pid has no defined value, and the destructor must not wait for or
      // kill a stranger.
      client->pid_ = -1;
      return nullptr;
    }
    // Generous: GTK starts slowly on a busy machine.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{client->from_child_, POLLIN, 0};
      // Wakes every 100 ms at the latest, so the deadline is noticed even if the client never
      // writes.
      if (::poll(&p, 1, 100) <= 0) continue;
      char c[256];
      const ssize_t n = ::read(client->from_child_, c, sizeof c);
      // End of file or an error: the client is gone, and what was read so far is judged below.
      if (n <= 0) break;
      line.append(c, static_cast<std::size_t>(n));
    }
    // For "ready 4194305" the prefix is six characters long, and the rest is read as window
    // 4194305.
    if (line.rfind("ready ", 0) != 0) return nullptr;
    client->window_ = std::stoul(line.substr(6));
    return client;
  }
  // Asks the client to quit and gives it up to two seconds, 200 waits of 10 ms, before killing it.
  // The process is always waited for, so none stays behind as a zombie.
  ~GtkClient() {
    if (to_child_ >= 0) {
      (void)::write(to_child_, "quit\n", 5);
      ::close(to_child_);
    }
    if (pid_ > 0) {
      for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
          pid_ = -1;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
      }
    }
    if (from_child_ >= 0) ::close(from_child_);
  }
  unsigned long window() const { return window_; }
  pid_t pid() const { return pid_; }

 private:
  // Private, so clients come from spawn alone. This is also why spawn uses new and not
  // make_unique.
  GtkClient() = default;
  pid_t pid_ = -1;
  int to_child_ = -1;
  int from_child_ = -1;
  unsigned long window_ = 0;
};

// Collects six bits per character and gives out a byte as soon as eight are there. For "TW" the
// values 19 and 22 make 12 bits, 1238; shifted right by 4 that is 77, and four bits wait for the
// next character.
std::vector<std::uint8_t> decode_base64(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    // Skips padding and the closing quote of the JSON string, so the caller can pass the rest of
    // the reply as it is.
    if (v < 0) continue;
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // Bytes already given out stay in the upper bits. The mask removes them, and later shifts
      // push them out.
      out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  return out;
}

// Writes a square of one opaque colour, so any pixel of the icon tells which file it came from.
void write_png(const fs::path& path, std::uint32_t side, std::array<std::uint8_t, 3> rgb) {
  std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4);
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = rgb[0];
    pixels[i + 1] = rgb[1];
    pixels[i + 2] = rgb[2];
    pixels[i + 3] = 255;
  }
  auto png = image::encode_png({pixels.data(), pixels.size(), side, side, side * 4, image::PixelFormat::Rgba});
  ASSERT_TRUE(png);
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                              static_cast<std::streamsize>(png->size()));
}

// The id becomes the file name, and the tests start their clients with the same id as --name. That
// is how a window finds its entry.
void write_entry(const fs::path& data_home, const std::string& id, const std::string& icon) {
  fs::create_directories(data_home / "applications");
  std::ofstream(data_home / "applications" / (id + ".desktop"))
      << "[Desktop Entry]\nType=Application\nName=" << id << "\nExec=true\nIcon=" << icon << "\n";
}

// Made on the first call and then the same for the whole program. mkdtemp writes the final name
// into its argument, which is why the pattern is a local array.
const fs::path& data_home() {
  static const fs::path path = [] {
    char pattern[] = "/tmp/brelvano-icons-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return fs::path(made != nullptr ? made : "/tmp/brelvano-icons");
  }();
  return path;
}

class AppIcons : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Before GTK and GLib first read the data folders.
    ::setenv("XDG_DATA_HOME", data_home().c_str(), 1);
    // Not 64 wide on purpose: the tests expect a 64 by 64 answer, so this one has to be scaled.
    write_png(data_home() / "probe-blue.png", 96, {0x33, 0x66, 0xCC});
    // Lies where the hicolor theme keeps its 64 pixel application icons, so it can be found by
    // name without a path.
    write_png(data_home() / "icons/hicolor/64x64/apps/brelvano-probe-green.png", 64, {0x22, 0xAA, 0x44});
    write_entry(data_home(), "brelvano-probe-path", (data_home() / "probe-blue.png").string());
    write_entry(data_home(), "brelvano-probe-theme", "brelvano-probe-green");
    platform::init_x_threads();
    gtk_init(nullptr, nullptr);
    base::record_main_thread();
    // Makes this thread the owner of the default main context, so that its callbacks run here and
    // not on a worker.
    g_main_context_acquire(g_main_context_default());
    // Fills the slots that SetUp takes the backend from, so it has to run before the first test.
    wire_setup_slots();
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    // With an error code a failed removal does not throw and leaves the test results alone.
    fs::remove_all(data_home(), ec);
  }

  void SetUp() override {
    backend = setup_slots().make_window_backend();
    ASSERT_TRUE(backend) << "the X11 backend did not start";
    state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), core::new_session(1280, 720),
                                       std::chrono::steady_clock::now());
    host.state = state;
  }

  // Runs a command body on a worker, as the command pool would, while this thread runs
  // the main loop (the icon theme's lookups come here).
  CommandReply on_worker(const std::function<CommandReply(CommandContext&)>& body, std::string_view name) {
    std::optional<CommandReply> reply;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      CommandContext ctx{host, state, name, nullptr};
      reply.emplace(body(ctx));
      // Set after the reply is stored, so whoever sees it true also sees the whole reply.
      done = true;
    });
    icon_pump_until([&] { return done.load(); }, std::chrono::seconds(60));
    worker.join();
    return std::move(*reply);
  }

  // The window listed (so that get_app_icon knows its pid), then its icon's centre pixel.
  std::optional<std::array<std::uint8_t, 4>> icon_centre(unsigned long window) {
    // A new window takes a moment to be managed and listed, so the list is fetched again for up to
    // 20 seconds.
    bool listed = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!listed && std::chrono::steady_clock::now() < deadline) {
      auto list = on_worker([](CommandContext& ctx) { return commands::list_windows(ctx, false); }, "list_windows");
      listed = list && list->find("\"id\":" + std::to_string(window)) != std::string::npos;
      // The condition is never true, so this simply keeps the main loop running for 200 ms before
      // the next try.
      if (!listed) icon_pump_until([] { return false; }, std::chrono::milliseconds(200));
    }
    EXPECT_TRUE(listed) << "window " << window << " never listed";
    if (!listed) return std::nullopt;
    auto reply = on_worker([window](CommandContext& ctx) { return commands::get_app_icon(ctx, window); },
                           "get_app_icon");
    EXPECT_TRUE(reply) << reply.error().message;
    if (!reply) return std::nullopt;
    // The reply is a JSON string, so it starts with a quote before the data URL.
    const std::string prefix = "\"data:image/png;base64,";
    EXPECT_EQ(reply->rfind(prefix, 0), 0u) << *reply;
    // EXPECT only notes the failure and goes on, so the same test is needed again to stop before
    // decoding rubbish.
    if (reply->rfind(prefix, 0) != 0) return std::nullopt;
    const auto bytes = decode_base64(std::string_view(*reply).substr(prefix.size()));
    auto picture = image::decode_png(bytes, image::PixelFormat::Rgba, {});
    EXPECT_TRUE(picture);
    if (!picture) return std::nullopt;
    EXPECT_EQ(picture->width, 64u);
    EXPECT_EQ(picture->height, 64u);
    // Row 32, column 32 at four bytes a pixel: (32 × 64 + 32) × 4 = byte 8320. The middle is well
    // away from edges that scaling may have blended.
    const std::uint8_t* p = picture->pixels.data() + (std::size_t{32} * picture->width + 32) * 4;
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  }

  testing::FakeDispatchHost host;
  capture::SharedBackend backend;
  std::shared_ptr<AppState> state;
};

using Rgba = std::array<std::uint8_t, 4>;

// No desktop entry was written for this name, so the red that the client sets on its own window is
// the only source for the colour.
TEST_F(AppIcons, AWindowIconWithoutADesktopEntryIsDrawnAt64InItsColour) {
  auto client = GtkClient::spawn({"--title", "Own icon", "--name", "brelvano-probe-unlisted", "--icon", "CC2211"});
  ASSERT_TRUE(client) << "the GTK test client did not start";
  EXPECT_EQ(icon_centre(client->window()), (Rgba{0xCC, 0x22, 0x11, 255}));
}

// The desktop entry names the application's icon; a window's _NET_WM_ICON (its own, or
// the default one the window manager puts on windows without one) comes second.
TEST_F(AppIcons, TheDesktopEntrysIconWinsAsAPathAndAsAThemeName) {
  auto by_path = GtkClient::spawn({"--title", "By path", "--name", "brelvano-probe-path"});
  // Also has a red icon of its own, so a wrong order of lookup would show as CC2211 instead of
  // green.
  auto by_theme = GtkClient::spawn({"--title", "By theme", "--name", "brelvano-probe-theme", "--icon", "CC2211"});
  ASSERT_TRUE(by_path && by_theme) << "the GTK test client did not start";
  EXPECT_EQ(icon_centre(by_path->window()), (Rgba{0x33, 0x66, 0xCC, 255}));
  EXPECT_EQ(icon_centre(by_theme->window()), (Rgba{0x22, 0xAA, 0x44, 255}));
}

TEST_F(AppIcons, AnEntryWhoseIconIsMissingFallsBackToTheWindowIcon) {
  // Written after GTK has started, unlike the others. The entry is there but its icon name leads
  // nowhere, so the window's green icon has to be used.
  write_entry(data_home(), "brelvano-probe-missing", "brelvano-no-such-icon");
  auto client = GtkClient::spawn({"--title", "Missing", "--name", "brelvano-probe-missing", "--icon", "11CC22"});
  ASSERT_TRUE(client) << "the GTK test client did not start";
  EXPECT_EQ(icon_centre(client->window()), (Rgba{0x11, 0xCC, 0x22, 255}));
}

}  // namespace
}  // namespace brelvano::app
