#pragma once
// The real program as a person runs it, driven through Studio's own bridge: WebKitWebDriver
// starts `brelvano --automation` with private settings and data, and commands go in through
// the page. Header-only, so only the test binaries that drive the program link libcurl.
//
// The windows the tests look at are laid out apart (Studio small and top left, the Presenter
// right of it, other windows below), so that a grab of one never shows another on top of it.
#include <nlohmann/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/temp_folder.hpp"
#include "support/x11_grab.hpp"
#include "webkit/webdriver_client.hpp"

extern char** environ;

namespace brelvano::app::testing {

namespace webdriver = brelvano::testing::webdriver;

inline constexpr auto kProgramWait = std::chrono::seconds(30);  // an upper bound, never a duration

// The Presenter's top edge once it is moved out of Studio's way, in root pixels.
inline constexpr int kPresenterTop = 60;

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

 private:
  pid_t pid_ = -1;
};

// Waits until `done` holds or `timeout` passed; whether it held.
template <typename F>
bool eventually(F done, std::chrono::milliseconds timeout = kProgramWait) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

struct ProgramOptions {
  nlohmann::json settings = nlohmann::json::object();  // settings.json before the start
  bool test_capture = false;  // BRELVANO_CAPTURE=test; else the X11 backend (test patterns still open)
  std::vector<std::pair<std::string, std::string>> environment;
};

class DrivenProgram {
 public:
  explicit DrivenProgram(ProgramOptions options) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto settings_dir = home_.path() / "config" / "com.tivrelund.brelvano";
    std::filesystem::create_directories(settings_dir);
    std::ofstream(settings_dir / "settings.json") << options.settings.dump();
    // The driver hands its environment to the program it starts.
    setenv("XDG_CONFIG_HOME", (home_.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home_.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() / "cache").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("BRELVANO_LOG_STYLE", "never", 1);
    if (options.test_capture) setenv("BRELVANO_CAPTURE", "test", 1);
    else unsetenv("BRELVANO_CAPTURE");
    for (const auto& [name, value] : options.environment) setenv(name.c_str(), value.c_str(), 1);
    log_path_ = (home_.path() / "program.log").string();
    driver_ = std::make_unique<webdriver::Driver>(webdriver::free_port(), log_path_);
    if (!driver_->started() || !driver_->wait_ready()) {
      failure_ = "WebKitWebDriver did not start (package webkit2gtk-driver)";
      return;
    }
    studio_ = std::make_unique<webdriver::Session>(*driver_, BRELVANO_EXECUTABLE);
    if (!studio_->ok()) failure_ = "Studio's page did not load";
  }
  DrivenProgram(const DrivenProgram&) = delete;
  DrivenProgram& operator=(const DrivenProgram&) = delete;
  ~DrivenProgram() {
    studio_.reset();
    driver_.reset();
  }

  // Empty when the program runs with Studio on its page.
  [[nodiscard]] const std::string& failure() const { return failure_; }
  [[nodiscard]] const webdriver::Session& studio() const { return *studio_; }

  // A command through the bridge: {"ok": true, "value": …} or {"ok": false, "error": …}.
  [[nodiscard]] nlohmann::json invoke(const std::string& command,
                                      const nlohmann::json& args = nlohmann::json::object()) const {
    return studio_->reply(command, args);
  }
  // The reply's value; a refusal throws, which ends the test with the refusal as its failure.
  nlohmann::json call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) const {
    auto reply = invoke(command, args);
    if (!reply.is_object() || !reply.value("ok", false)) {
      throw std::runtime_error(command + " " + args.dump() + " was refused: " + reply.dump());
    }
    return reply.value("value", nlohmann::json());
  }
  [[nodiscard]] nlohmann::json session_state() const { return call("get_session_state"); }

  // What the driver and the program wrote so far.
  [[nodiscard]] std::string log() const {
    std::ifstream in(log_path_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // The id the program lists a desktop window under, by its exact title.
  [[nodiscard]] std::optional<std::uint64_t> listed_window(const std::string& title) const {
    std::optional<std::uint64_t> found;
    eventually([&] {
      const auto windows = invoke("list_windows", {{"includeTestPatterns", false}});
      for (const auto& w : windows.value("value", nlohmann::json::array())) {
        if (w.value("title", "") == title) found = w["id"].get<std::uint64_t>();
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

 private:
  TempFolder home_;
  std::string log_path_;
  std::unique_ptr<webdriver::Driver> driver_;
  std::unique_ptr<webdriver::Session> studio_;
  std::string failure_;
};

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
