#pragma once
// The real program as a person runs it, driven through Studio's own bridge: WebKitWebDriver
// starts `brelvano --automation` with private settings, folders and log, and commands go in
// through the page. The test reads the session events the page received, the program's log
// and its threads and files under /proc. Header-only, so only the binaries that drive the
// program link libcurl.
//
// When a program ends, its output from its start on is read for GLib's and GTK's complaints
// (program_output.hpp): the program tests fail on any (program_output_test.cpp installs that).
//
// The windows the tests look at are laid out apart (Studio off to the right, the Presenter
// where the test puts it, other windows below), so that a grab of one never shows another on
// top of it.
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "program/program_output.hpp"
#include "support/temp_folder.hpp"
#include "support/x11_grab.hpp"
#include "webkit/webdriver_client.hpp"
#include "brelvano_test_paths.hpp"

extern char** environ;

namespace brelvano::app::testing {

namespace webdriver = brelvano::testing::webdriver;
using namespace std::chrono_literals;

inline constexpr auto kProgramWait = std::chrono::seconds(30);  // an upper bound, never a duration

// The Presenter's top edge once it is moved out of Studio's way, in root pixels.
inline constexpr int kPresenterTop = 60;

// Polls `done` every 50 ms until it holds or the time is up; whether it held.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout = kProgramWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// Told, when a driven program has ended, the complaints of GLib and GTK in its output (never
// called without one). Unset, they are only kept; the program tests install a failure.
using ComplaintReport = std::function<void(const std::vector<std::string>& complaints)>;
inline ComplaintReport& on_library_complaints() {
  static ComplaintReport report;
  return report;
}

// A client program the test starts and ends.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] bool started() const { return pid_ > 0; }
  [[nodiscard]] pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

struct ProgramOptions {
  // settings.json before the start, over {"hideNonWorkApps": false}: the tests' own windows
  // (xterms, test clients) are no work applications.
  nlohmann::json settings = nlohmann::json::object();
  bool test_capture = false;  // BRELVANO_CAPTURE=test; else the X11 backend (test patterns still open)
  // Added to the program's environment ("BRELVANO_LOG" for more of its log).
  std::vector<std::pair<std::string, std::string>> environment = {};
  // The driver starts the program through a small shell of the test's that writes down its
  // exit status (the driver is the program's parent and keeps the status to itself).
  bool record_exit_status = false;
  // Other files of the settings folder before the start: name, content.
  std::vector<std::pair<std::string, std::string>> settings_files = {};
};

class DrivenProgram {
 public:
  explicit DrivenProgram(ProgramOptions options) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto config = home_.path() / "config";
    std::filesystem::create_directories(config / "com.tivrelund.brelvano");
    std::filesystem::create_directories(home_.path() / "data");
    std::filesystem::create_directories(home_.path() / "cache");
    nlohmann::json settings = {{"hideNonWorkApps", false}};
    settings.update(options.settings);
    std::ofstream(config / "com.tivrelund.brelvano" / "settings.json") << settings.dump();
    for (const auto& [name, content] : options.settings_files) {
      std::ofstream(config / "com.tivrelund.brelvano" / name) << content;
    }
    // The driver hands its environment to the program it starts.
    setenv("HOME", home_.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("BRELVANO_LOG_STYLE", "never", 1);
    unsetenv("BRELVANO_LOG");
    if (options.test_capture) setenv("BRELVANO_CAPTURE", "test", 1);
    else unsetenv("BRELVANO_CAPTURE");
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    log_path_ = home_.path() / "program.log";
    std::string binary = BRELVANO_EXECUTABLE;
    if (options.record_exit_status) binary = write_exit_recorder();
    driver_ = std::make_unique<webdriver::Driver>(webdriver::free_port(), log_path_.string());
    if (!driver_->started() || !driver_->wait_ready()) {
      failure_ = "WebKitWebDriver did not start (package webkit2gtk-driver)";
      return;
    }
    // What the driver printed of its own before it starts the program is not the program's.
    std::error_code size_error;
    program_output_from_ = std::filesystem::file_size(log_path_, size_error);
    if (size_error) program_output_from_ = 0;
    studio_ = std::make_unique<webdriver::Session>(*driver_, binary);
    if (!studio_->ok()) {
      failure_ = "Studio's page did not load";
      return;
    }
    pid_ = webdriver::program_pid(*driver_, BRELVANO_EXECUTABLE);
    if (pid_ <= 0 && options.record_exit_status) {
      for (const pid_t shell : webdriver::children_of(driver_->pid())) {
        for (const pid_t child : webdriver::children_of(shell)) {
          std::error_code error;
          if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == BRELVANO_EXECUTABLE) {
            pid_ = child;
          }
        }
      }
    }
    if (pid_ <= 0) {
      failure_ = "the driver's program was not found";
      return;
    }
    // Every session_state_changed the page hears, in order.
    const auto listening = studio_->run(
        "window.__states = [];"
        "window.__BRELVANO_IPC__.listen('session_state_changed', (s) => window.__states.push(s));"
        "done('listening');");
    if (listening != "listening") {
      failure_ = "the page did not listen to the session's events: " + listening.dump();
      return;
    }
    // Studio to the right of where the Presenter goes, so that a grab of the Presenter shows
    // only the Presenter.
    if (const auto studio = find_window_by_name("^Brelvano Studio$")) {
      (void)run_command("xdotool windowmove --sync " + std::to_string(*studio) + " 2300 100 2>/dev/null");
    }
  }
  DrivenProgram(const DrivenProgram&) = delete;
  DrivenProgram& operator=(const DrivenProgram&) = delete;
  ~DrivenProgram() {
    studio_.reset();
    driver_.reset();
    // The program writes to the end, its own end included.
    if (pid_ > 0 && !eventually([&] { return !running(); }, 20s)) {
      // One still running would take the next test's launch over as its single instance, and
      // that test would fail for this one: it is ended here, and said so.
      std::fprintf(stderr, "the program (pid %d) was still running 20 s after its driver ended; killed\n",
                   static_cast<int>(pid_));
      kill(pid_, SIGKILL);
      eventually([&] { return !running(); }, 10s);
    }
    if (const auto found = library_complaints(); !found.empty() && on_library_complaints()) {
      on_library_complaints()(found);
    }
  }

  // GLib's and GTK's complaints in what the program and its processes wrote since its start,
  // each with the lines before it (program_output.hpp).
  [[nodiscard]] std::vector<std::string> library_complaints() const {
    const auto all = log();
    return testing::library_complaints(std::string_view(all).substr(std::min(program_output_from_, all.size())));
  }

  // The program's exit status once it has ended, with record_exit_status.
  [[nodiscard]] std::optional<int> exit_status() const {
    const auto text = webdriver::read_text_file(home_.path() / "exit-status");
    if (text.empty() || text.back() != '\n') return std::nullopt;
    return std::stoi(text);
  }

  // Empty when the program runs with Studio on its page.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] bool ok() const { return failure_.empty(); }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] const std::filesystem::path& folder() const { return home_.path(); }
  [[nodiscard]] const webdriver::Session& studio() const { return *studio_; }
  // Ends the driver's session: the driver then ends the program.
  void end_studio() { studio_->end(); }

  // A command's answer as "ok <json>" or "err <json>"; `args` is page script.
  [[nodiscard]] std::string invoke(const std::string& command, const std::string& args = "{}") const {
    return studio_->invoke(command, args);
  }
  // The value of an answer that must be "ok"; null otherwise.
  [[nodiscard]] nlohmann::json value(const std::string& command, const std::string& args = "{}") const {
    const auto answer = invoke(command, args);
    if (!answer.starts_with("ok ")) return nullptr;
    return nlohmann::json::parse(answer.substr(3), nullptr, false);
  }
  // A command with JSON arguments: {"ok": true, "value": …} or {"ok": false, "error": …}.
  [[nodiscard]] nlohmann::json reply(const std::string& command,
                                     const nlohmann::json& args = nlohmann::json::object()) const {
    return studio_->reply(command, args);
  }
  // The reply's value; a refusal throws, which ends the test with the refusal as its failure.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) const {
    auto answer = reply(command, args);
    if (!answer.is_object() || !answer.value("ok", false)) {
      throw std::runtime_error(command + " " + args.dump() + " was refused: " + answer.dump());
    }
    return answer.value("value", nlohmann::json());
  }
  [[nodiscard]] nlohmann::json session_state() const { return call("get_session_state"); }

  // start_session of `windows` (a JSON list) with the Presenter, then Live; the answer of the
  // first that fails, else that of set_sharing.
  [[nodiscard]] std::string go_live(const std::string& windows, const std::string& layout = "autoGrid") const {
    const auto started = invoke("start_session", "{request: {windows: " + windows + ", present: true, layout: '" +
                                                     layout + "'}}");
    if (!started.starts_with("ok ")) return started;
    return invoke("set_sharing", "{sharing: true}");
  }

  // The session events the page received so far.
  [[nodiscard]] std::size_t state_events() const {
    const auto n = studio_->run("done(window.__states.length);");
    return n.is_number() ? n.get<std::size_t>() : 0;
  }
  [[nodiscard]] nlohmann::json last_state() const { return studio_->run("done(window.__states.at(-1) ?? null);"); }

  // What the driver and the program wrote so far.
  [[nodiscard]] std::string log() const { return webdriver::read_text_file(log_path_); }
  [[nodiscard]] bool wait_log(const std::string& text, std::chrono::milliseconds timeout = 20s) const {
    return eventually([&] { return log().find(text) != std::string::npos; }, timeout);
  }
  [[nodiscard]] std::size_t log_count(const std::string& text) const {
    const auto all = log();
    std::size_t n = 0;
    for (auto at = all.find(text); at != std::string::npos; at = all.find(text, at + text.size())) ++n;
    return n;
  }

  // The id the program lists a desktop window under, by its exact title.
  [[nodiscard]] std::optional<std::uint64_t> listed_window(const std::string& title) const {
    std::optional<std::uint64_t> found;
    eventually([&] {
      // No answer at all (a driver that gave up) is null, and means not listed yet.
      const auto windows = reply("list_windows", {{"includeTestPatterns", false}});
      if (!windows.is_object() || !windows.contains("value") || !windows["value"].is_array()) return false;
      for (const auto& w : windows["value"]) {
        if (w.is_object() && w.value("title", "") == title && w.contains("id") && w["id"].is_number_unsigned()) {
          found = w["id"].get<std::uint64_t>();
        }
      }
      return found.has_value();
    });
    return found;
  }

  // The one Presenter window, moved right of Studio (made as small as it goes, top left),
  // once it shows at `size` inside.
  [[nodiscard]] std::optional<unsigned long> presenter(std::pair<std::uint32_t, std::uint32_t> size) const {
    std::optional<unsigned long> xid;
    if (!eventually([&] { return (xid = find_window_by_name("^Brelvano Presenter$")).has_value(); })) return std::nullopt;
    const auto studio = find_window_by_name("^Brelvano Studio$");
    if (!studio) return std::nullopt;
    (void)run_command("xdotool windowsize " + std::to_string(*studio) + " 960 600 windowmove " +
                      std::to_string(*studio) + " 0 0 2>/dev/null");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto studio_size = window_size(*studio);
    const int left = (studio_size ? static_cast<int>(studio_size->first) : 2000) + 60;
    (void)run_command("xdotool windowmove " + std::to_string(*xid) + " " + std::to_string(left) + " " +
                      std::to_string(kPresenterTop) + " 2>/dev/null");
    if (!eventually([&] { return window_size(*xid) == size; })) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    return xid;
  }

  // The program's threads and open files, from /proc.
  [[nodiscard]] std::size_t thread_count() const { return count_entries("task"); }
  [[nodiscard]] std::size_t fd_count() const { return count_entries("fd"); }
  [[nodiscard]] std::vector<std::string> thread_names() const {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(proc() / "task", error)) {
      auto name = webdriver::read_text_file(task.path() / "comm");
      if (!name.empty() && name.back() == '\n') name.pop_back();
      names.push_back(name);
    }
    return names;
  }
  // What each open file is ("anon_inode:[eventfd]", "socket:[…]", a path), sorted.
  [[nodiscard]] std::vector<std::string> fd_targets() const {
    std::vector<std::string> targets;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(proc() / "fd", error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      std::error_code link_error;
      auto target = std::filesystem::read_symlink(it->path(), link_error).string();
      // A socket or pipe is one kind, whatever its inode.
      if (const auto bracket = target.find(":["); bracket != std::string::npos && !target.starts_with("anon_inode")) {
        target = target.substr(0, bracket);
      }
      targets.push_back(link_error ? "?" : target);
    }
    std::ranges::sort(targets);
    return targets;
  }
  [[nodiscard]] long rss_kib() const { return status_kib("VmRSS:"); }
  // One KiB figure of /proc/<pid>/status ("VmRSS:", "RssAnon:", "RssFile:"); -1 without it.
  [[nodiscard]] long status_kib(std::string_view field) const {
    std::ifstream status(proc() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with(field)) return std::stol(line.substr(field.size()));
    }
    return -1;
  }

 private:
  // The program in the background, its status written once it ends; a stop sent to the shell
  // is passed on, so that the program never outlives it.
  std::string write_exit_recorder() const {
    const auto script = home_.path() / "brelvano-recording-exit";
    const auto status = home_.path() / "exit-status";
    std::ofstream(script) << "#!/bin/sh\n"
                          << "'" << BRELVANO_EXECUTABLE << "' \"$@\" &\n"
                          << "child=$!\n"
                          << "trap 'kill -TERM \"$child\" 2>/dev/null' TERM INT HUP\n"
                          << "while :; do\n"
                          << "  wait \"$child\"; status=$?\n"
                          << "  kill -0 \"$child\" 2>/dev/null || break\n"
                          << "done\n"
                          << "echo \"$status\" > '" << status.string() << ".tmp'\n"
                          << "mv '" << status.string() << ".tmp' '" << status.string() << "'\n"
                          << "exit \"$status\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
  }

  [[nodiscard]] std::filesystem::path proc() const { return std::filesystem::path("/proc") / std::to_string(pid_); }
  // Not ended: still there and no zombie waiting for its parent.
  [[nodiscard]] bool running() const {
    const auto stat = webdriver::read_text_file(proc() / "stat");
    const auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
  }
  [[nodiscard]] std::size_t count_entries(const char* folder) const {
    std::size_t n = 0;
    std::error_code error;
    for (auto it = std::filesystem::directory_iterator(proc() / folder, error);
         !error && it != std::filesystem::directory_iterator(); it.increment(error)) {
      ++n;
    }
    return n;
  }

  TempFolder home_;
  std::filesystem::path log_path_;
  std::size_t program_output_from_ = 0;
  std::unique_ptr<webdriver::Driver> driver_;
  std::unique_ptr<webdriver::Session> studio_;
  pid_t pid_ = 0;
  std::string failure_;
};

// Studio past its first-run steps, on its main view: a program started on fresh settings opens
// on onboarding, which has no rail.
inline bool past_onboarding(const DrivenProgram& program) {
  if (!program.reply("complete_onboarding").value("ok", false)) return false;
  program.studio().run("location.reload(); done(1);");
  return eventually([&] {
    const auto r = program.studio().run(
        "done(document.readyState === 'complete' && !document.querySelector('.onboarding') && !!window.__BRELVANO_IPC__);");
    return r.is_boolean() && r.get<bool>();
  });
}

// A placement's fitted rectangle from the session state, in canvas pixels.
struct CanvasRect {
  double x = 0, y = 0, w = 0, h = 0;
};
inline std::optional<CanvasRect> placement_of(const nlohmann::json& state, std::uint32_t source) {
  for (const auto& p : state.value("placements", nlohmann::json::array())) {
    if (p.value("id", 0u) != source) continue;
    const auto& r = p["rect"];
    return CanvasRect{r["x"].get<double>(), r["y"].get<double>(), r["w"].get<double>(), r["h"].get<double>()};
  }
  return std::nullopt;
}

}  // namespace brelvano::app::testing
