// From Studio's page to the usage service: WebKitWebDriver drives the test program, whose
// sender posts to a server on 127.0.0.1.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/utsname.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "net_support/https_test_server.hpp"
#include "support/temp_folder.hpp"
#include "webkit/webdriver_client.hpp"
#include "brelvano_test_paths.hpp"

namespace {

using brelvano::testing::HttpsTestServer;
using brelvano::testing::ScriptedResponse;
using brelvano::testing::test_certs;
using namespace brelvano::testing::webdriver;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kStep = "{event: {event: 'onboarding_step', step: 'welcome'}}";

std::string kernel_major_minor() {
  utsname names{};
  uname(&names);
  const std::string release = names.release;
  const auto first = release.find('.');
  const auto second = release.find_first_not_of("0123456789", first + 1);
  return release.substr(0, second);
}

// Whether `pid` has ended (gone, or a zombie its parent has not reaped yet) within `timeout`.
bool ended_within(pid_t pid, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos || stat.substr(close + 2, 1) == "Z") return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

// `count` track_event calls one after another inside the page; "ok" when all answered null.
std::string track_steps(const Session& studio, int count) {
  const auto answer =
      studio.run("(async () => { for (let i = 0; i < " + std::to_string(count) +
                 "; ++i) { const r = await window.__BRELVANO_IPC__.invoke('track_event', " + kStep +
                 "); if (r !== null) return 'answer ' + JSON.stringify(r); } return 'ok'; })()"
                 ".then(done, (e) => done('err ' + JSON.stringify(e)));");
  return answer.is_string() ? answer.get<std::string>() : answer.dump();
}

class UsageStudio : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v WebKitWebDriver >/dev/null") != 0) GTEST_SKIP() << "WebKitWebDriver is not installed";
    curl_global_init(CURL_GLOBAL_DEFAULT);
    brelvano::testing::clear_proxy_environment();
    nlohmann::json plugins;
    plugins["plugins"]["analytics"] = {{"apiKey", "phc_abcdefghijklmnopqrst"}, {"host", server.base_url()}};
    plugins["keyPrefix"] = "phc_";
    plugins["caFile"] = test_certs().ca().string();
    std::ofstream(home.path() / "plugins.json") << plugins.dump();
    // The driver hands its environment to the program it starts.
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    setenv("BRELVANO_CAPTURE", "test", 1);
    setenv("BRELVANO_TEST_PLUGINS_FILE", (home.path() / "plugins.json").c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("LANG", "de_DE.UTF-8", 1);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    driver = std::make_unique<Driver>(free_port());
    ASSERT_TRUE(driver->started());
    ASSERT_TRUE(driver->wait_ready()) << "WebKitWebDriver did not answer";
    studio = std::make_unique<Session>(*driver, BRELVANO_USAGE_TEST_PROGRAM);
    ASSERT_TRUE(studio->ok()) << "Studio's page did not load";
  }
  void TearDown() override {
    studio.reset();
    driver.reset();
  }

  [[nodiscard]] fs::path usage_file() const {
    return home.path() / "config" / "com.tivrelund.brelvano" / "usage_stats.json";
  }
  // set_usage_stats through the bridge; its answer parsed, or null when it was refused.
  nlohmann::json set_usage_stats(bool enabled) const {
    const auto answer = studio->invoke("set_usage_stats", enabled ? "{enabled: true}" : "{enabled: false}");
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    if (!answer.starts_with("ok ")) return nullptr;
    return nlohmann::json::parse(answer.substr(3));
  }

  brelvano::app::testing::TempFolder home;
  HttpsTestServer server{test_certs().leaf(), test_certs().leaf_key(), std::chrono::seconds(240)};
  std::unique_ptr<Driver> driver;
  std::unique_ptr<Session> studio;
};

TEST_F(UsageStudio, FiftyEventsFromThePageArriveAsOneBatch) {
  server.script("/batch/", {ScriptedResponse::with_status(200)});
  const auto on = set_usage_stats(true);
  EXPECT_EQ(on["choice"], true);
  EXPECT_EQ(on["sending"], true);
  EXPECT_EQ(on["configured"], true);
  // app_launched and 48 steps: under the batch size, so nothing goes out for a minute.
  ASSERT_EQ(track_steps(*studio, 48), "ok");
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(server.request_count(), 0u);
  const auto last = studio->invoke("track_event", "{event: {event: 'onboarding_step', step: 'permission'}}");
  ASSERT_EQ(last, "ok null");
  const auto fiftieth = std::chrono::steady_clock::now();
  // The next worker tick sends it (half a second); the bound leaves room for a loaded machine.
  ASSERT_TRUE(server.wait_for_requests(1, 20s)) << "the fiftieth event brought no batch";
  const auto seen = server.requests()[0];
  std::cout << "the batch arrived "
            << std::chrono::duration_cast<std::chrono::milliseconds>(seen.at - fiftieth).count()
            << " ms after the fiftieth event\n";
  EXPECT_EQ(seen.method, "POST");
  EXPECT_EQ(seen.path, "/batch/");
  EXPECT_EQ(seen.header("content-type"), "application/json");
  const auto body = nlohmann::json::parse(seen.body);
  EXPECT_EQ(body.dump(), seen.body) << "compact, keys in byte order at every level";
  ASSERT_EQ(body["batch"].size(), 50u) << seen.body;
  const auto file = nlohmann::json::parse(read_text_file(usage_file()));
  EXPECT_EQ(file["lastVersion"], "1.0.5");
  const std::string id = file["installId"];
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '4');
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef-"), std::string::npos) << id;
  EXPECT_EQ(body["batch"][0]["event"], "app_launched");
  EXPECT_EQ(body["batch"][49]["properties"]["step"], "permission");
  for (const auto& event : body["batch"]) {
    EXPECT_EQ(event["distinct_id"], id);
    EXPECT_EQ(event["properties"]["os"], "linux");
    EXPECT_EQ(event["properties"]["os_version"], kernel_major_minor());
    EXPECT_EQ(event["properties"]["locale"], "de");
  }
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(server.request_count(), 1u) << "one batch";
}

TEST_F(UsageStudio, AnOptOutWhileThePostIsOpenLeavesNoIdAndPostsNothingMore) {
  // Held open for less than the worker's 10 s request limit, so the post ends with its answer.
  constexpr auto kHeld = 8s;
  server.script("/batch/", {ScriptedResponse::delayed(200, std::chrono::duration_cast<std::chrono::milliseconds>(kHeld))});
  ASSERT_EQ(set_usage_stats(true)["sending"], true);
  ASSERT_EQ(track_steps(*studio, 49), "ok");
  ASSERT_TRUE(server.wait_for_requests(1, 20s)) << "the fiftieth event brought no batch";
  const auto opened = server.requests()[0].at;
  // The id was saved before the post.
  EXPECT_TRUE(fs::exists(usage_file()));

  const auto off = set_usage_stats(false);
  ASSERT_LT(std::chrono::steady_clock::now() - opened, kHeld) << "the opt-out came too late to overlap the post";
  EXPECT_EQ(off["choice"], false);
  EXPECT_EQ(off["sending"], false);
  EXPECT_FALSE(fs::exists(usage_file())) << read_text_file(usage_file());

  // Past the end of the held post, and a few worker ticks more; events from the page are
  // no longer recorded.
  std::this_thread::sleep_until(opened + kHeld + 1s);
  ASSERT_EQ(track_steps(*studio, 50), "ok");
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(fs::exists(usage_file())) << read_text_file(usage_file());
  EXPECT_EQ(server.request_count(), 1u) << "nothing more is posted";
  const auto state = studio->invoke("get_usage_stats");
  ASSERT_TRUE(state.starts_with("ok ")) << state;
  EXPECT_EQ(nlohmann::json::parse(state.substr(3))["sending"], false);
}

// Start-up records nothing while statistics are off, so what is queued at the SIGTERM is
// exactly what the scenario queues: the opt-in's app_launched and two steps from the page.
TEST_F(UsageStudio, SigtermWithThreeEventsQueuedDeliversExactlyThoseBeforeTheProcessEnds) {
  server.script("/batch/", {ScriptedResponse::with_status(200)});
  ASSERT_EQ(set_usage_stats(true)["sending"], true);
  ASSERT_EQ(studio->invoke("track_event", "{event: {event: 'onboarding_step', step: 'welcome'}}"), "ok null");
  ASSERT_EQ(studio->invoke("track_event", "{event: {event: 'onboarding_step', step: 'usage_stats'}}"), "ok null");
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(server.request_count(), 0u) << "fewer than 50 events wait for a minute";

  const pid_t program = program_pid(*driver, BRELVANO_USAGE_TEST_PROGRAM);
  ASSERT_GT(program, 0) << "the driver's program was not found";
  ASSERT_EQ(::kill(program, SIGTERM), 0);
  ASSERT_TRUE(ended_within(program, 30s)) << "the program outlived SIGTERM";
  const auto ended = std::chrono::steady_clock::now();
  // No waiting here: the process is gone, so what it sent has arrived.
  ASSERT_EQ(server.request_count(), 1u);
  const auto seen = server.requests()[0];
  EXPECT_LT(seen.at, ended);
  EXPECT_EQ(seen.path, "/batch/");
  const auto body = nlohmann::json::parse(seen.body);
  ASSERT_EQ(body["batch"].size(), 3u) << seen.body;
  EXPECT_EQ(body["batch"][0]["event"], "app_launched");
  EXPECT_EQ(body["batch"][1]["event"], "onboarding_step");
  EXPECT_EQ(body["batch"][1]["properties"]["step"], "welcome");
  EXPECT_EQ(body["batch"][2]["event"], "onboarding_step");
  EXPECT_EQ(body["batch"][2]["properties"]["step"], "usage_stats");
  const auto file = nlohmann::json::parse(read_text_file(usage_file()));
  for (const auto& event : body["batch"]) EXPECT_EQ(event["distinct_id"], file["installId"]);
}

}  // namespace
