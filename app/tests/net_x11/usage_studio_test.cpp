// From Studio's page to the usage service: WebKitWebDriver drives the test program, whose
// sender posts to a server on 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "net_support/https_test_server.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace {

using brelvano::testing::HttpsTestServer;
using brelvano::testing::ScriptedResponse;
using brelvano::testing::test_certs;

int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  return ntohs(addr.sin_port);
}

struct Http {
  long status = 0;
  nlohmann::json body;
};

Http request(const std::string& method, const std::string& url, const std::string& payload = "") {
  CURL* curl = curl_easy_init();
  std::string out;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (method != "GET" && method != "DELETE") curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
  });
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out);
  Http result;
  if (curl_easy_perform(curl) == CURLE_OK) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    result.body = nlohmann::json::parse(out, nullptr, false);
  }
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  return result;
}

class Driver {
 public:
  explicit Driver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {
    const std::string port_arg = "--port=" + std::to_string(port);
    char* args[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port_arg.c_str()), nullptr};
    if (posix_spawnp(&pid_, "WebKitWebDriver", nullptr, nullptr, args, environ) != 0) pid_ = -1;
  }
  ~Driver() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  bool wait_ready() const {
    for (int i = 0; i < 100; ++i) {
      if (request("GET", base_ + "/status").status == 200) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  const std::string& base() const { return base_; }

 private:
  std::string base_;
  pid_t pid_ = -1;
};

std::string kernel_major_minor() {
  utsname names{};
  uname(&names);
  const std::string release = names.release;
  const auto first = release.find('.');
  const auto second = release.find_first_not_of("0123456789", first + 1);
  return release.substr(0, second);
}

TEST(UsageStudio, FiftyEventsFromThePageArriveAsOneBatch) {
  if (std::system("command -v WebKitWebDriver >/dev/null") != 0) GTEST_SKIP() << "WebKitWebDriver is not installed";
  curl_global_init(CURL_GLOBAL_DEFAULT);
  HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key(), std::chrono::seconds(120));
  server.script("/batch/", {ScriptedResponse::with_status(200)});
  brelvano::app::testing::TempFolder home;
  nlohmann::json plugins;
  plugins["plugins"]["analytics"] = {{"apiKey", "phc_abcdefghijklmnopqrst"}, {"host", server.base_url()}};
  plugins["keyPrefix"] = "phc_";
  plugins["caFile"] = test_certs().ca().string();
  std::ofstream(home.path() / "plugins.json") << plugins.dump();
  // The driver hands its environment to the program.
  setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
  setenv("BRELVANO_CAPTURE", "test", 1);
  setenv("BRELVANO_TEST_PLUGINS_FILE", (home.path() / "plugins.json").c_str(), 1);
  setenv("LANG", "de_DE.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LC_MESSAGES");

  Driver driver(free_port());
  ASSERT_TRUE(driver.started());
  ASSERT_TRUE(driver.wait_ready()) << "WebKitWebDriver did not answer";
  nlohmann::json caps;
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["binary"] = BRELVANO_USAGE_TEST_PROGRAM;
  caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["args"] = nlohmann::json::array({"--automation"});
  const auto session = request("POST", driver.base() + "/session", caps.dump());
  ASSERT_EQ(session.status, 200) << session.body.dump();
  const std::string at = driver.base() + "/session/" + session.body["value"]["sessionId"].get<std::string>();
  for (int i = 0; i < 100; ++i) {
    if (request("GET", at + "/url").body["value"].get<std::string>().starts_with("brelvano://localhost/")) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  auto invoke = [&](const std::string& command, const std::string& args) {
    nlohmann::json script;
    script["script"] = "const done = arguments[arguments.length - 1];"
                       "window.__BRELVANO_IPC__.invoke('" + command + "', " + args + ")"
                       "  .then((r) => done(JSON.stringify(r)), (e) => done('rejected ' + JSON.stringify(e)));";
    script["args"] = nlohmann::json::array();
    return request("POST", at + "/execute/async", script.dump()).body["value"];
  };

  const auto on = nlohmann::json::parse(invoke("set_usage_stats", "{enabled: true}").get<std::string>());
  EXPECT_EQ(on["choice"], true);
  EXPECT_EQ(on["sending"], true);
  EXPECT_EQ(on["configured"], true);
  for (int i = 0; i < 48; ++i) {
    ASSERT_EQ(invoke("track_event", "{event: {event: 'onboarding_step', step: 'welcome'}}"), "null");
  }
  // app_launched and 48 steps: under the batch size, so nothing for a minute.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_EQ(server.request_count(), 0u);
  ASSERT_EQ(invoke("track_event", "{event: {event: 'onboarding_step', step: 'permission'}}"), "null");
  const auto sent_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(server.wait_for_requests(1, std::chrono::seconds(5)));
  EXPECT_LT(server.requests()[0].at - sent_at, std::chrono::milliseconds(1500));
  const auto request_seen = server.requests()[0];
  EXPECT_EQ(request_seen.path, "/batch/");
  const auto body = nlohmann::json::parse(request_seen.body);
  EXPECT_EQ(body.dump(), request_seen.body) << "compact, keys in byte order at every level";
  ASSERT_EQ(body["batch"].size(), 50u);
  std::ifstream file_in(home.path() / "config" / "com.tivrelund.brelvano" / "usage_stats.json");
  std::stringstream file_text;
  file_text << file_in.rdbuf();
  const auto file = nlohmann::json::parse(file_text.str());
  EXPECT_EQ(file["lastVersion"], "1.0.5");
  EXPECT_EQ(body["batch"][0]["event"], "app_launched");
  EXPECT_EQ(body["batch"][49]["properties"]["step"], "permission");
  for (const auto& event : body["batch"]) {
    EXPECT_EQ(event["distinct_id"], file["installId"]);
    EXPECT_EQ(event["properties"]["os"], "linux");
    EXPECT_EQ(event["properties"]["os_version"], kernel_major_minor());
    EXPECT_EQ(event["properties"]["locale"], "de");
  }
  EXPECT_EQ(request("DELETE", at).status, 200);
}

}  // namespace
