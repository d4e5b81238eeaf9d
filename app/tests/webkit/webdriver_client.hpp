#pragma once
// A small WebKitWebDriver client for the end-to-end tests: a free port, plain HTTP requests,
// the driver process, which starts the program named in a session's capabilities, and a
// session on Studio's page that runs scripts and commands there.
#include <curl/curl.h>
#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>

extern char** environ;

namespace brelvano::testing::webdriver {

inline int free_port() {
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

// One handle a thread, kept, so that curl sends each request over the connection it already
// holds. A handle made and cleaned up per request closed its connection every time, and this
// WebKitWebDriver never closes its end of a connection the client closed: an hour of soak
// left it 20,000 sockets in CLOSE_WAIT, its limit, and every request after that failed.
inline CURL* kept_handle() {
  thread_local const std::unique_ptr<CURL, void (*)(CURL*)> handle(curl_easy_init(), &curl_easy_cleanup);
  curl_easy_reset(handle.get());
  return handle.get();
}

inline Http request(const std::string& method, const std::string& url, const std::string& payload = "",
                    long timeout_seconds = 60) {
  CURL* curl = kept_handle();
  std::string out;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeout_seconds);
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
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  curl_slist_free_all(headers);
  return result;
}

class Driver {
 public:
  // With `log`, the driver's output and that of the programs it starts (they inherit it) go
  // to that file.
  explicit Driver(int port, const std::string& log = "") : base_("http://127.0.0.1:" + std::to_string(port)) {
    const std::string port_arg = "--port=" + std::to_string(port);
    char* args[] = {const_cast<char*>("WebKitWebDriver"), const_cast<char*>(port_arg.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!log.empty()) {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    if (posix_spawnp(&pid_, "WebKitWebDriver", &actions, nullptr, args, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Driver() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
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

inline std::string read_text_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The processes whose parent is `parent`.
inline std::set<pid_t> children_of(pid_t parent) {
  std::set<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_text_file(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    fields >> state >> ppid;
    if (ppid == parent) found.insert(static_cast<pid_t>(std::stoi(name)));
  }
  return found;
}

// The program the driver started from `binary`: its only child that runs it; 0 without one.
inline pid_t program_pid(const Driver& driver, const std::filesystem::path& binary) {
  for (const pid_t child : children_of(driver.pid())) {
    std::error_code error;
    if (std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", error) == binary) return child;
  }
  return 0;
}

// One WebDriver session: the driver starts `binary --automation` and hands over its Studio
// view; scripts and commands run in the page, through the page's own end of the bridge. The
// session ends, and the driver closes the Studio view, when it goes out of scope.
class Session {
 public:
  Session(const Driver& driver, const std::string& binary) {
    nlohmann::json caps;
    caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["binary"] = binary;
    caps["capabilities"]["alwaysMatch"]["webkitgtk:browserOptions"]["args"] = nlohmann::json::array({"--automation"});
    // Upper bounds for a loaded machine, never durations.
    const auto made = request("POST", driver.base() + "/session", caps.dump(), 120);
    if (made.status != 200) return;
    at_ = driver.base() + "/session/" + made.body["value"]["sessionId"].get<std::string>();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < until) {
      const auto url = request("GET", at_ + "/url").body["value"];
      if (url.is_string() && url.get<std::string>().starts_with("brelvano://localhost/")) {
        on_page_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A script may wait on the program for a while; the driver gives up on it no sooner than
    // the request does.
    request("POST", at_ + "/timeouts", R"({"script": 120000})");
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { end(); }
  // On Studio's page.
  [[nodiscard]] bool ok() const { return on_page_; }
  // Ends the session (the driver then closes the program's Studio view).
  void end() {
    if (!at_.empty()) request("DELETE", at_);
    at_.clear();
    on_page_ = false;
  }

  // Runs `body` in the page with `args` as `arguments` and `done` as its callback; gives
  // what it passed.
  nlohmann::json run(const std::string& body, nlohmann::json args = nlohmann::json::array(),
                     long timeout_seconds = 120) const {
    nlohmann::json script;
    script["script"] = "const done = arguments[arguments.length - 1];" + body;
    script["args"] = std::move(args);
    return request("POST", at_ + "/execute/async", script.dump(), timeout_seconds).body["value"];
  }

  // A command's answer as "ok <json>" or "err <json>", as the page stringifies it; `args` is
  // written as page script ("{windows: [1]}").
  [[nodiscard]] std::string invoke(const std::string& command, const std::string& args = "{}") const {
    nlohmann::json name = command;
    const auto answer = run("window.__BRELVANO_IPC__.invoke(" + name.dump() + ", " + args +
                            ").then((v) => done('ok ' + JSON.stringify(v)), (e) => done('err ' + JSON.stringify(e)));");
    return answer.is_string() ? answer.get<std::string>() : answer.dump();
  }
  // A command with JSON arguments: {"ok": true, "value": …} or {"ok": false, "error": …}.
  [[nodiscard]] nlohmann::json reply(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) const {
    return run(
        "window.__BRELVANO_IPC__.invoke(arguments[0], arguments[1]).then("
        "  (v) => done({ok: true, value: v === undefined ? null : v}), (e) => done({ok: false, error: e}));",
        nlohmann::json::array({command, args}));
  }

  // W3C input actions: `sources` is the "actions" list of input sources and their ticks. The
  // driver releases every button and key afterwards, so a failed run leaves none pressed.
  bool perform(const nlohmann::json& sources) const {
    nlohmann::json body;
    body["actions"] = sources;
    const bool ok = request("POST", at_ + "/actions", body.dump(), 120).status == 200;
    request("DELETE", at_ + "/actions");
    return ok;
  }

 private:
  std::string at_;
  bool on_page_ = false;
};

}  // namespace brelvano::testing::webdriver
