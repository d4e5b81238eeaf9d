#pragma once

// The real program as a person runs it: WebKitWebDriver starts `brelvano --automation` with
// private settings and folders, the test drives Studio's page through the bridge, reads the
// session events the page received and the program's log, and looks at the desktop with
// the X tools a meeting app or a user would have. Other clients' windows are xterms.

#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/x11_client.hpp"
#include "support/x11_grab.hpp"
#include "webkit/webdriver_client.hpp"

namespace brelvano::app::testing {

namespace fs = std::filesystem;

// Every program test runs on a desktop that openbox manages.
class OnOpenbox : public ::testing::Test {
 protected:
  void SetUp() override {
    wm_ = std::make_unique<capture_x11::testing::WindowManagerGuard>();
    ASSERT_TRUE(wm_->ready()) << "openbox is not managing windows";
  }
  std::unique_ptr<capture_x11::testing::WindowManagerGuard> wm_;
};
using namespace std::chrono_literals;

// Polls `done` every 50 ms until it holds or the time is up.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// An xterm of its own process, painted in one colour, running nothing but a sleep.
class Xterm {
 public:
  Xterm(const std::string& colour, const std::string& title, int x, int y) : title_(title) {
    const std::string geometry = "60x20+" + std::to_string(x) + "+" + std::to_string(y);
    std::vector<std::string> args = {"xterm", "-bg", colour, "-fg", colour, "-title", title,
                                     "-geometry", geometry, "-e", "sleep", "3600"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "xterm", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    eventually([&] { return (window_ = find_window_by_name("^" + title + "$")).has_value(); }, 20s);
  }
  Xterm(const Xterm&) = delete;
  Xterm& operator=(const Xterm&) = delete;
  ~Xterm() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool ok() const { return pid_ > 0 && window_.has_value(); }
  unsigned long window() const { return window_.value_or(0); }
  const std::string& title() const { return title_; }
  pid_t pid() const { return pid_; }

 private:
  std::string title_;
  pid_t pid_ = -1;
  std::optional<unsigned long> window_;
};

using Environment = std::vector<std::pair<std::string, std::string>>;
struct TestPatterns {};  // BRELVANO_CAPTURE=test
struct RealWindows {};   // the X11 capture of other clients' windows

class LiveProgram {
 public:
  // `settings` go into settings.json before the start; `environment` is added to the
  // program's.
  LiveProgram(TestPatterns, nlohmann::json settings = nlohmann::json::object(), const Environment& environment = {})
      : LiveProgram(true, std::move(settings), environment) {}
  LiveProgram(RealWindows, nlohmann::json settings = nlohmann::json::object(), const Environment& environment = {})
      : LiveProgram(false, std::move(settings), environment) {}
  LiveProgram(bool test_patterns, nlohmann::json user_settings, const Environment& environment) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    base_ = fs::temp_directory_path() / ("brelvano-live-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(++instances()));
    fs::remove_all(base_);
    const auto config = base_ / "config";
    fs::create_directories(config / "com.tivrelund.brelvano");
    fs::create_directories(base_ / "data");
    fs::create_directories(base_ / "cache");
    // Xterms and test patterns are no work applications: with the rule off they are listed.
    nlohmann::json settings = {{"hideNonWorkApps", false}};
    settings.update(user_settings);
    std::ofstream(config / "com.tivrelund.brelvano" / "settings.json") << settings.dump();
    ::setenv("HOME", base_.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (base_ / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (base_ / "cache").c_str(), 1);
    ::setenv("BRELVANO_LOG_STYLE", "never", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::unsetenv("BRELVANO_LOG");
    if (test_patterns) {
      ::setenv("BRELVANO_CAPTURE", "test", 1);
    } else {
      ::unsetenv("BRELVANO_CAPTURE");
    }
    for (const auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
    log_ = base_ / "program.log";
    driver_ = std::make_unique<brelvano::testing::webdriver::Driver>(brelvano::testing::webdriver::free_port(), log_.string());
    if (!driver_->started() || !driver_->wait_ready()) return;
    studio_ = std::make_unique<brelvano::testing::webdriver::Session>(*driver_, BRELVANO_EXECUTABLE);
    if (!studio_->ok()) return;
    pid_ = brelvano::testing::webdriver::program_pid(*driver_, BRELVANO_EXECUTABLE);
    // Every session_state_changed the page hears, in order.
    const auto listening = studio_->run(
        "window.__states = [];"
        "window.__BRELVANO_IPC__.listen('session_state_changed', (s) => window.__states.push(s));"
        "done('listening');");
    ok_ = pid_ > 0 && listening == "listening";
    // Studio to the right half of the desktop, off where the Presenter goes, so that a grab
    // of the Presenter shows only the Presenter.
    if (const auto studio = find_window_by_name("^Brelvano Studio$")) {
      run_command("xdotool windowmove --sync " + std::to_string(*studio) + " 2300 100 2>/dev/null");
    }
  }
  LiveProgram(const LiveProgram&) = delete;
  LiveProgram& operator=(const LiveProgram&) = delete;
  ~LiveProgram() {
    studio_.reset();
    driver_.reset();
    std::error_code error;
    fs::remove_all(base_, error);
  }

  bool ok() const { return ok_; }
  pid_t pid() const { return pid_; }
  const fs::path& folder() const { return base_; }
  const brelvano::testing::webdriver::Session& studio() const { return *studio_; }
  // Ends the driver's session: the driver then ends the program.
  void end_studio() { studio_->end(); }

  // A command's answer as "ok <json>" or "err <json>".
  std::string invoke(const std::string& command, const std::string& args = "{}") const {
    return studio_->invoke(command, args);
  }
  // The value of an answer that must be "ok"; null otherwise.
  nlohmann::json value(const std::string& command, const std::string& args = "{}") const {
    const auto answer = invoke(command, args);
    if (!answer.starts_with("ok ")) return nullptr;
    return nlohmann::json::parse(answer.substr(3), nullptr, false);
  }

  // start_session of `windows` (a JSON list) with the Presenter, then Live; the answer of the
  // first that fails, else that of set_sharing.
  std::string go_live(const std::string& windows, const std::string& layout = "autoGrid") const {
    const auto started = invoke("start_session", "{request: {windows: " + windows + ", present: true, layout: '" +
                                                     layout + "'}}");
    if (!started.starts_with("ok ")) return started;
    return invoke("set_sharing", "{sharing: true}");
  }

  // The session events the page received so far.
  std::size_t state_events() const {
    const auto n = studio_->run("done(window.__states.length);");
    return n.is_number() ? n.get<std::size_t>() : 0;
  }
  nlohmann::json last_state() const { return studio_->run("done(window.__states.at(-1) ?? null);"); }

  std::string log() const { return brelvano::testing::webdriver::read_text_file(log_); }
  bool wait_log(const std::string& text, std::chrono::milliseconds timeout = 20s) const {
    return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
  }
  std::size_t log_count(const std::string& text) const {
    const auto all = log();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }

  // The listed window whose title is `title`; 0 when it is not listed.
  std::uint64_t listed_window(const std::string& title) const {
    std::uint64_t found = 0;
    eventually([&] {
      const auto listing = value("list_windows", "{includeTestPatterns: false}");
      if (!listing.is_array()) return false;
      for (const auto& w : listing) {
        if (w.value("title", "") == title) found = w["id"].get<std::uint64_t>();
      }
      return found != 0;
    });
    return found;
  }

  // The program's threads and open files, from /proc.
  std::size_t thread_count() const { return count_entries("task"); }
  std::size_t fd_count() const { return count_entries("fd"); }
  std::vector<std::string> thread_names() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : fs::directory_iterator(proc() / "task", error)) {
      auto name = brelvano::testing::webdriver::read_text_file(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    return names;
  }
  // What each open file is ("anon_inode:[eventfd]", "socket:[…]", a path), sorted.
  std::vector<std::string> fd_targets() const {
    std::vector<std::string> targets;
    std::error_code error;
    for (auto it = fs::directory_iterator(proc() / "fd", error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      std::error_code link_error;
      auto target = fs::read_symlink(it->path(), link_error).string();
      // A socket or pipe is one kind, whatever its inode.
      if (const auto bracket = target.find(":["); bracket != std::string::npos && !target.starts_with("anon_inode")) {
        target = target.substr(0, bracket);
      }
      targets.push_back(link_error ? "?" : target);
    }
    std::ranges::sort(targets);
    return targets;
  }
  long rss_kib() const { return status_kib("VmRSS:"); }
  // One KiB figure of /proc/<pid>/status ("VmRSS:", "RssAnon:", "RssFile:"); -1 without it.
  long status_kib(std::string_view field) const {
    std::ifstream status(proc() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return -1;
  }

 private:
  static int& instances() {
    static int n = 0;
    return n;
  }
  fs::path proc() const { return fs::path("/proc") / std::to_string(pid_); }
  std::size_t count_entries(const char* folder) const {
    std::size_t n = 0;
    std::error_code error;
    for (auto it = fs::directory_iterator(proc() / folder, error); !error && it != fs::directory_iterator();
         it.increment(error)) {
      ++n;
    }
    return n;
  }

  fs::path base_;
  fs::path log_;
  std::unique_ptr<brelvano::testing::webdriver::Driver> driver_;
  std::unique_ptr<brelvano::testing::webdriver::Session> studio_;
  pid_t pid_ = 0;
  bool ok_ = false;
};

// The Presenter window while exactly one is open.
inline std::optional<unsigned long> presenter_window() { return find_window_by_name("^Brelvano Presenter$"); }

// The colour at the centre of a placement's rect in a grab of the Presenter.
inline Grab::Rgb centre_of(const Grab& grab, const nlohmann::json& rect) {
  const auto x = rect["x"].get<double>() + rect["w"].get<double>() / 2;
  const auto y = rect["y"].get<double>() + rect["h"].get<double>() / 2;
  return grab.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
}

inline constexpr Grab::Rgb kRed{255, 0, 0};
inline constexpr Grab::Rgb kBlue{0, 0, 255};

// Moves a window as a user would, and lets the window manager settle.
inline void move_window(unsigned long xid, int x, int y) {
  run_command("xdotool windowmove --sync " + std::to_string(xid) + " " + std::to_string(x) + " " +
              std::to_string(y) + " 2>/dev/null");
}
inline void activate(unsigned long xid) {
  run_command("xdotool windowactivate --sync " + std::to_string(xid) + " 2>/dev/null");
}

}  // namespace brelvano::app::testing
