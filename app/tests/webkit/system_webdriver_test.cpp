// The system commands in the real program, driven through WebKitWebDriver from Studio's page:
// app info and onboarding across two starts, launch at login, links through a test https
// handler, the truthful capture state, the settings panes and a restart in place.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "webdriver_client.hpp"
#include "brelvano_test_paths.hpp"

namespace {

using namespace brelvano::testing::webdriver;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

#ifdef BRELVANO_EXECUTABLE

std::string read_file(const fs::path& path) { return read_text_file(path); }

// The program started by the driver.
pid_t program_pid(const Driver& driver) { return program_pid(driver, BRELVANO_EXECUTABLE); }

class SystemCommandsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const auto base = fs::temp_directory_path() / ("brelvano-system-e2e-" + std::to_string(getpid()));
    fs::remove_all(base);
    config_ = base / "config";
    data_ = base / "data";
    opened_ = base / "opened";
    fs::create_directories(config_);
    fs::create_directories(data_ / "applications");
    // The https handler of this desktop: a script that writes its argument to a file.
    const auto handler = base / "open-link.sh";
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << opened_.string() << ".tmp'\nmv '"
                           << opened_.string() << ".tmp' '" << opened_.string() << "'\n";
    fs::permissions(handler, fs::perms::owner_all);
    std::ofstream(data_ / "applications" / "brelvano-test-https.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test link handler\nExec=" << handler.string()
        << " %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n";
    std::ofstream(config_ / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=brelvano-test-https.desktop\n";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("XDG_DATA_HOME", data_.c_str(), 1);
    setenv("BRELVANO_CAPTURE", "test", 1);
    base_ = base;
  }
  void TearDown() override { fs::remove_all(base_); }

  fs::path base_, config_, data_, opened_;
};

TEST_F(SystemCommandsEndToEnd, AppInfoOnboardingLoginItemLinksCaptureStateAndPanes) {
  Driver driver(free_port());
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver is not installed";
  ASSERT_TRUE(driver.wait_ready());
  {
    Session studio(driver, BRELVANO_EXECUTABLE);
    ASSERT_TRUE(studio.ok());
    const auto info = studio.invoke("get_app_info");
    ASSERT_TRUE(info.starts_with("ok ")) << info;
    const auto parsed = nlohmann::json::parse(info.substr(3));
    EXPECT_EQ(parsed["platform"], "linux");
    EXPECT_EQ(parsed["firstRun"], true);
    EXPECT_EQ(studio.invoke("complete_onboarding"), "ok null");
    EXPECT_EQ(nlohmann::json::parse(studio.invoke("get_app_info").substr(3))["firstRun"], false);

    // Launch at login is the autostart entry.
    const auto entry = config_ / "autostart" / "com.tivrelund.brelvano.desktop";
    const auto set_login = [&](bool on) {
      return studio.run(std::string("window.__BRELVANO_IPC__.invoke('get_settings', {}).then((s) => {"
                                    "  s.launchAtLogin = ") + (on ? "true" : "false") + ";"
                        "  return window.__BRELVANO_IPC__.invoke('set_settings', {settings: s});"
                        "}).then((s) => done(String(s.launchAtLogin)), (e) => done('err ' + JSON.stringify(e)));");
    };
    EXPECT_EQ(set_login(true), "true");
    EXPECT_TRUE(fs::exists(entry));
    EXPECT_NE(read_file(entry).find("Exec=\"" + std::string(BRELVANO_EXECUTABLE) + "\""), std::string::npos) << read_file(entry);
    EXPECT_EQ(set_login(false), "false");
    EXPECT_FALSE(fs::exists(entry));

    // Links go, trimmed, to the desktop's https handler; nothing else is opened.
    EXPECT_EQ(studio.invoke("open_external", R"({url: " https://example.org/a?b "})"), "ok null");
    for (int i = 0; i < 100 && !fs::exists(opened_); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(read_file(opened_), "https://example.org/a?b");
    EXPECT_EQ(studio.invoke("open_external", R"({url: "file:///etc/passwd"})"),
              R"(err {"code":"invalidArgument","message":"only https:// links can be opened"})");
    EXPECT_EQ(studio.invoke("open_external", R"({url: "https://"})"),
              R"(err {"code":"invalidArgument","message":"url has no valid host"})");

    // In mode "always" the windows are still capturable, and nothing claims otherwise.
    EXPECT_EQ(studio.run("window.__capture_events = 0;"
                         "window.__BRELVANO_IPC__.listen('capture_state_changed', () => window.__capture_events++);"
                         "window.__BRELVANO_IPC__.invoke('get_settings', {}).then((s) => {"
                         "  s.captureMode = 'always';"
                         "  return window.__BRELVANO_IPC__.invoke('set_settings', {settings: s});"
                         "}).then((s) => setTimeout(() => done(s.captureMode + ' ' + window.__capture_events), 300),"
                         "        (e) => done('err ' + JSON.stringify(e)));"),
              "always 1");
    const char* truthful = R"(ok {"captureMode":"always","capturable":true,"reason":null,"allowanceSecsLeft":null})";
    EXPECT_EQ(studio.invoke("get_capture_state"), truthful);
    EXPECT_EQ(studio.invoke("allow_screenshots"), truthful);
    EXPECT_EQ(studio.run("setTimeout(() => done(String(window.__capture_events)), 300);"), "1");

    // The settings panes answer null and start no process.
    const pid_t program = program_pid(driver);
    ASSERT_GT(program, 0);
    const auto before = children_of(program);
    EXPECT_EQ(studio.invoke("open_screen_recording_settings"), "ok null");
    EXPECT_EQ(studio.invoke("open_accessibility_settings"), "ok null");
    std::this_thread::sleep_for(300ms);
    for (const pid_t child : children_of(program)) EXPECT_TRUE(before.contains(child)) << "a new child " << child;
  }
  // The next start remembers the finished onboarding.
  std::this_thread::sleep_for(500ms);
  Session again(driver, BRELVANO_EXECUTABLE);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(nlohmann::json::parse(again.invoke("get_app_info").substr(3))["firstRun"], false);
}

TEST_F(SystemCommandsEndToEnd, RestartAnswersNullAndTheSameProcessStartsAgain) {
  Driver driver(free_port());
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver is not installed";
  ASSERT_TRUE(driver.wait_ready());
  Session studio(driver, BRELVANO_EXECUTABLE);
  ASSERT_TRUE(studio.ok());
  const pid_t program = program_pid(driver);
  ASSERT_GT(program, 0);
  const auto proc = fs::path("/proc") / std::to_string(program);
  // The image's auxiliary vector (entry point, random bytes) is new after every exec.
  const auto image = read_file(proc / "auxv");
  EXPECT_EQ(studio.invoke("restart_app"), "ok null");
  bool replaced = false;
  for (int i = 0; i < 100 && !replaced; ++i) {
    std::this_thread::sleep_for(100ms);
    replaced = fs::exists(proc) && read_file(proc / "auxv") != image;
  }
  EXPECT_TRUE(replaced) << "the process image was not replaced";
  std::error_code error;
  EXPECT_EQ(fs::read_symlink(proc / "exe", error), fs::path(BRELVANO_EXECUTABLE));
  // It runs on as the program: still there a moment later.
  std::this_thread::sleep_for(1s);
  EXPECT_TRUE(fs::exists(proc / "exe"));
  kill(program, SIGTERM);
  // The program writes its settings folder as it quits: the folder goes once it has ended
  // (its exe link goes with the process, before the driver reaps it).
  for (int i = 0; i < 200 && fs::exists(proc / "exe", error); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(fs::exists(proc / "exe", error)) << "the program did not end on SIGTERM";
}

#endif

}  // namespace
