// Call detection in the real program: a sound server of the test's own (a null source "mic"
// and a null sink "spk"), recorders and windows named like call applications, the standby
// Presenter it opens behind the other windows, and a session that adopts it. Nothing here
// bounds a duration from above: waits are upper limits, times are checked only as "not
// sooner than", from the program's own log stamps.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brelvano_test_paths.hpp"
#include "program/desktop.hpp"
#include "program/driven_program.hpp"
#include "support/pulse_server.hpp"
#include "support/x11_client.hpp"

namespace brelvano::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DrivenProgram;

const nlohmann::json kNoCall = nlohmann::json::parse(R"({"inCall":false,"app":null,"source":null,"presenterReady":false})");

// A program copied under another name, as a call application's binary would be named.
fs::path copy_as(const fs::path& program, const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  const fs::path to = folder / name;
  fs::copy_file(program, to, fs::copy_options::overwrite_existing);
  fs::permissions(to, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return to;
}

// Seconds of the day of the first log line after `from` that contains `text`.
std::optional<double> stamp_of(const std::string& log, const std::string& text, std::size_t from = 0) {
  const auto at = log.find(text, from);
  if (at == std::string::npos) return std::nullopt;
  const auto line = log.rfind('\n', at);
  const auto start = line == std::string::npos ? 0 : line + 1;
  // "[2026-12-16T21:30:05.123Z INFO target] text"
  const auto t = log.find('T', start);
  if (t == std::string::npos || t > at) return std::nullopt;
  int h = 0, m = 0;
  double s = 0;
  if (std::sscanf(log.c_str() + t + 1, "%d:%d:%lfZ", &h, &m, &s) != 3) return std::nullopt;
  return h * 3600.0 + m * 60.0 + s;
}

double now_of_day() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::fmod(std::chrono::duration<double>(now).count(), 86400.0);
}

std::vector<unsigned long> stacking() {
  std::vector<unsigned long> ids;
  const auto text = testing::run_command("xprop -root _NET_CLIENT_LIST_STACKING 2>/dev/null");
  const auto hash = text.find('#');
  if (hash == std::string::npos) return ids;
  std::istringstream in(text.substr(hash + 1));
  for (std::string id; std::getline(in, id, ',');) ids.push_back(std::stoul(id, nullptr, 16));
  return ids;
}

std::optional<unsigned long> active_window() {
  const auto text = testing::run_command("xprop -root _NET_ACTIVE_WINDOW 2>/dev/null");
  const auto hash = text.find("# ");
  if (hash == std::string::npos) return std::nullopt;
  return std::stoul(text.substr(hash + 2), nullptr, 16);
}

class CallStandbyProgram : public testing::OnOpenbox {
 protected:
  void SetUp() override {
    if (std::system("command -v WebKitWebDriver >/dev/null && command -v pulseaudio >/dev/null && "
                    "command -v pacat >/dev/null && command -v xprop >/dev/null") != 0) {
      GTEST_SKIP() << "needs WebKitWebDriver, pulseaudio, pacat and xprop (scripts/deps.sh)";
    }
    OnOpenbox::SetUp();
    char name[] = "/tmp/brelvano-call-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    dir_ = name;
    fs::create_directories(dir_ / "pulse");
    pulse_ = std::make_unique<platform::testing::PulseServer>(dir_ / "pulse");
    ::setenv("PULSE_SERVER", pulse_->address().c_str(), 1);
    ASSERT_TRUE(pulse_->start()) << "pulseaudio did not start; see " << (dir_ / "pulse" / "pulse.log");
  }
  void TearDown() override {
    for (pid_t& pid : recorders_) platform::testing::end_process(pid);
    pulse_.reset();
    ::unsetenv("PULSE_SERVER");
    std::error_code error;
    if (!dir_.empty()) fs::remove_all(dir_, error);
  }

  std::unique_ptr<DrivenProgram> start(bool open_on_call) {
    testing::ProgramOptions options;
    options.settings = {{"outputResolution", "720p"},
                        {"openPresenterOnCall", open_on_call},
                        {"openPresenterAtLaunch", false},
                        {"hideNonWorkApps", false}};
    options.test_capture = true;
    options.environment = {{"PULSE_SERVER", pulse_->address()}};
    return std::make_unique<DrivenProgram>(std::move(options));
  }

  // A recorder of `device` run as the program `as`; its stream is listed before this returns.
  pid_t record(const fs::path& as, const std::string& device) {
    const auto before = platform::testing::line_count(platform::testing::pactl("list short source-outputs"));
    const pid_t pid = platform::testing::spawn({as.string(), "--record", "--device=" + device, "/dev/null"});
    recorders_.push_back(pid);
    EXPECT_TRUE(platform::testing::eventually([&] {
      return platform::testing::line_count(platform::testing::pactl("list short source-outputs")) > before;
    })) << as << " never recorded from " << device;
    return pid;
  }
  void end_recorder(pid_t pid) {
    for (pid_t& p : recorders_) {
      if (p == pid) platform::testing::end_process(p);
    }
  }

  fs::path dir_;
  std::unique_ptr<platform::testing::PulseServer> pulse_;
  std::vector<pid_t> recorders_;
};

TEST_F(CallStandbyProgram, ZoomOnTheMicrophoneOpensTheStandbyBehindAndItClosesAfterTheGrace) {
  auto program = start(true);
  ASSERT_EQ(program->failure(), "");
  EXPECT_EQ(program->call("get_call_state"), kNoCall);
  const fs::path zoom = copy_as("/usr/bin/pacat", dir_ / "bin", "zoom");

  // Desktop audio is no microphone: a recording of the sink's monitor changes nothing.
  const pid_t monitor = record(zoom, "spk.monitor");
  std::this_thread::sleep_for(6s);  // three polls at least
  EXPECT_EQ(program->call("get_call_state"), kNoCall);
  EXPECT_EQ(program->log_count("call state:"), 0u);
  end_recorder(monitor);

  const auto studio = testing::find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  const auto active = active_window();

  const pid_t recorder = record(zoom, "mic");
  const auto in_call = nlohmann::json::parse(
      R"({"inCall":true,"app":{"name":"Zoom","bundleId":null,"exe":"zoom"},"source":"mic","presenterReady":true})");
  EXPECT_TRUE(testing::eventually([&] { return program->call("get_call_state") == in_call; }))
      << program->call("get_call_state").dump() << "\n" << program->log();
  EXPECT_TRUE(program->wait_log(
      "call state: in call true, app Some(\"Zoom\"), source Some(Mic), presenter ready true (standby)"));
  EXPECT_TRUE(program->wait_log("standby Brelvano Presenter open (1280x720, behind other windows)")) << program->log();
  std::optional<unsigned long> presenter;
  ASSERT_TRUE(testing::eventually([&] { return (presenter = testing::presenter_window()).has_value(); }));
  EXPECT_TRUE(testing::eventually([&] { return testing::window_size(*presenter) == std::pair{1280u, 720u}; }));
  // Behind Studio, and nobody's focus taken.
  const auto order = stacking();
  const auto at_presenter = std::ranges::find(order, *presenter);
  const auto at_studio = std::ranges::find(order, *studio);
  ASSERT_NE(at_presenter, order.end());
  ASSERT_NE(at_studio, order.end());
  EXPECT_LT(at_presenter, at_studio) << "the Presenter is below Studio in _NET_CLIENT_LIST_STACKING";
  EXPECT_EQ(active_window(), active) << "_NET_ACTIVE_WINDOW moved";

  // The recorder goes: the call ends some 10 s later, the Presenter stays ready for the grace.
  const double killed = now_of_day();
  end_recorder(recorder);
  EXPECT_TRUE(testing::eventually([&] { return !program->call("get_call_state").value("inCall", true); }, 60s));
  const auto after = program->call("get_call_state");
  EXPECT_EQ(after.value("presenterReady", false), true) << after.dump();
  EXPECT_TRUE(after["app"].is_null());
  const std::string left_line = "call state: in call false, app None, source None, presenter ready true (grace)";
  ASSERT_TRUE(program->wait_log(left_line));
  const auto left = stamp_of(program->log(), left_line);
  ASSERT_TRUE(left);
  EXPECT_GE(*left - killed, 8.0) << "the call ended sooner than 8 s after the recorder";

  ASSERT_TRUE(program->wait_log("standby Brelvano Presenter closed", 90s)) << program->log();
  const auto closed = stamp_of(program->log(), "standby Brelvano Presenter closed");
  ASSERT_TRUE(closed);
  // The grace runs from the time the leaving iteration began; its line is stamped after that
  // iteration's poll (a fraction of a second on a loaded machine), the close after the canvas
  // went. A missing grace would show as 0 here, one from the wrong instant as seconds off.
  EXPECT_GE(*closed - *left, 29.0) << "closed before the 30 s grace";
  EXPECT_TRUE(testing::eventually([&] { return !testing::presenter_window().has_value(); }));
  EXPECT_TRUE(testing::eventually([&] { return program->call("get_call_state") == kNoCall; }));
}

TEST_F(CallStandbyProgram, AMeetingCodeInChromeIsACallOnlyWhileChromeRecords) {
  auto program = start(false);
  ASSERT_EQ(program->failure(), "");
  const fs::path chrome = copy_as(BRELVANO_X11_TEST_CLIENT, dir_ / "browser", "chrome");
  auto window = capture_x11::testing::TestClient::spawn_program(chrome.string(), {"--title", "abc-defg-hij - Google Chrome"});
  ASSERT_TRUE(window);
  std::this_thread::sleep_for(6s);  // three polls at least
  EXPECT_EQ(program->call("get_call_state"), kNoCall) << "a title alone is no call";

  const fs::path recorder = copy_as("/usr/bin/pacat", dir_ / "recorder", "chrome");
  (void)record(recorder, "mic");
  const auto meet = nlohmann::json::parse(
      R"({"inCall":true,"app":{"name":"Google Meet","bundleId":null,"exe":"chrome"},"source":"both","presenterReady":false})");
  EXPECT_TRUE(testing::eventually([&] { return program->call("get_call_state") == meet; }))
      << program->call("get_call_state").dump() << "\n" << program->log();
  EXPECT_FALSE(testing::presenter_window()) << "openPresenterOnCall is off";
}

TEST_F(CallStandbyProgram, GoingLiveDuringStandbyAdoptsTheStandbyWindow) {
  auto program = start(true);
  ASSERT_EQ(program->failure(), "");
  const fs::path zoom = copy_as("/usr/bin/pacat", dir_ / "bin", "zoom");
  const pid_t recorder = record(zoom, "mic");
  ASSERT_TRUE(program->wait_log("standby Brelvano Presenter open (1280x720, behind other windows)", 60s))
      << program->log();
  std::optional<unsigned long> standby;
  ASSERT_TRUE(testing::eventually([&] { return (standby = testing::presenter_window()).has_value(); }));

  const auto live = program->go_live("[9000001]");
  ASSERT_TRUE(live.starts_with("ok ")) << live;
  EXPECT_TRUE(program->wait_log("session adopts the standby Brelvano Presenter (same window)"));
  EXPECT_EQ(testing::presenter_window(), standby) << "the session's Presenter is the standby window";
  EXPECT_EQ(program->log_count("resize the adopted Presenter"), 0u);
  EXPECT_EQ(program->log_count("standby Brelvano Presenter open"), 1u) << "no second standby";
  EXPECT_EQ(program->call("get_call_state").value("presenterReady", false), true);
  // The machine left the Presenter to the session: when the call ends it stays ready and
  // nothing closes it.
  end_recorder(recorder);
  EXPECT_TRUE(program->wait_log("call state: in call false, app None, source None, presenter ready true (adopted)", 60s))
      << program->log();
  EXPECT_EQ(program->log_count("standby Brelvano Presenter closed"), 0u);
  EXPECT_EQ(testing::presenter_window(), standby);
  EXPECT_EQ(program->session_state().value("status", ""), "live");
}

}  // namespace
}  // namespace brelvano::app
