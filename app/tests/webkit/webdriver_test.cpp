// End to end through WebKitWebDriver: the driver starts the program's Studio host with
// automation allowed, takes the Studio view and runs a command from the page.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "webdriver_client.hpp"

namespace {

using namespace brelvano::testing::webdriver;

// The program itself when the build has it, else the Studio host alone.
class WebDriver : public ::testing::TestWithParam<const char*> {};

TEST_P(WebDriver, OpensStudioAndCallsACommandFromThePage) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  // The driver hands its environment to the program: private settings, test patterns.
  char config[] = "/tmp/brelvano-wd-config-XXXXXX";
  char data[] = "/tmp/brelvano-wd-data-XXXXXX";
  ASSERT_NE(mkdtemp(config), nullptr);
  ASSERT_NE(mkdtemp(data), nullptr);
  setenv("XDG_CONFIG_HOME", config, 1);
  setenv("XDG_DATA_HOME", data, 1);
  setenv("BRELVANO_CAPTURE", "test", 1);
  Driver driver(free_port());
  ASSERT_TRUE(driver.started()) << "WebKitWebDriver is not installed";
  ASSERT_TRUE(driver.wait_ready()) << "WebKitWebDriver did not answer";

  nlohmann::json caps;
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["binary"] = GetParam();
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["args"] = nlohmann::json::array({"--automation"});
  const auto session = request("POST", driver.base() + "/session", caps.dump());
  ASSERT_EQ(session.status, 200) << session.body.dump();
  const std::string id = session.body["value"]["sessionId"].get<std::string>();
  const std::string at = driver.base() + "/session/" + id;

  // The driver got Studio's own view, already on Studio's page.
  std::string url;
  for (int i = 0; i < 100; ++i) {
    url = request("GET", at + "/url").body["value"].get<std::string>();
    if (url.starts_with("brelvano://localhost/")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(url, "brelvano://localhost/index.html");
  EXPECT_EQ(request("GET", at + "/title").body["value"], "Brelvano Studio");

  nlohmann::json script;
  script["script"] =
      "const done = arguments[arguments.length - 1];"
      "window.__BRELVANO_IPC__.invoke('get_session_state', {})"
      "  .then((s) => done(s.status + ' ' + s.canvas.width + 'x' + s.canvas.height),"
      "        (e) => done('rejected ' + JSON.stringify(e)));";
  script["args"] = nlohmann::json::array();
  const auto state = request("POST", at + "/execute/async", script.dump());
  // Idle, at the canvas of the host's settings (1440p by default in the program).
  const std::string expected = std::string_view(GetParam()) == BRELVANO_AUTOMATION_HOST ? "idle 1920x1080" : "idle 2560x1440";
  EXPECT_EQ(state.body["value"], expected) << state.body.dump();

  script["script"] =
      "const done = arguments[arguments.length - 1];"
      "window.__BRELVANO_IPC__.invoke('Pause', {}).then(() => done('resolved'), (e) => done(e));";
  EXPECT_EQ(request("POST", at + "/execute/async", script.dump()).body["value"], "Command Pause not found");

  // Navigating the driven view away from Studio is refused like any other navigation (the
  // driver then waits for a load that never comes, so it is given little time).
  request("POST", at + "/timeouts", R"({"pageLoad": 1500})");
  nlohmann::json go;
  go["url"] = "http://127.0.0.1:9/";
  const auto nav = request("POST", at + "/url", go.dump());
  EXPECT_NE(nav.status, 200);
  EXPECT_EQ(request("GET", at + "/url").body["value"], "brelvano://localhost/index.html");

  // Ending the session closes the Studio view it was given.
  EXPECT_EQ(request("DELETE", at).status, 200);
  std::filesystem::remove_all(config);
  std::filesystem::remove_all(data);
}

#ifdef BRELVANO_EXECUTABLE
INSTANTIATE_TEST_SUITE_P(Hosts, WebDriver, ::testing::Values(BRELVANO_AUTOMATION_HOST, BRELVANO_EXECUTABLE));
#else
INSTANTIATE_TEST_SUITE_P(Hosts, WebDriver, ::testing::Values(BRELVANO_AUTOMATION_HOST));
#endif

}  // namespace
