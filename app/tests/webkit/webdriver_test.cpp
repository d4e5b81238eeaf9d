// End to end through WebKitWebDriver: the driver starts the program's Studio host with
// automation allowed, takes the Studio view and runs a command from the page.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

extern char** environ;

namespace {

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
