// The running program and its network traffic: the shipped build stays silent, the test
// program sends to a server on 127.0.0.1 and flushes at SIGTERM within its bound.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "net_support/https_test_server.hpp"
#include "support/temp_folder.hpp"
#include "brelvano_test_paths.hpp"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace brelvano::app {
namespace {

using brelvano::testing::HttpsTestServer;
using brelvano::testing::ScriptedResponse;
using brelvano::testing::test_certs;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kKey = "phc_abcdefghijklmnopqrst";
// Start-up under a loaded machine can be slow; these are upper bounds, not expectations.
constexpr auto kStartWait = 60s;
constexpr auto kExitWait = 30s;

// A file that cannot be opened gives an empty string, so callers may poll a log before it exists.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of a program with its own settings folder and its output in a file.
class Program {
 public:
  // Builds the child's environment and arguments, then spawns it with both output streams in the
  // log. A failed spawn leaves pid_ at -1, which the tests or their waits have to notice.
  Program(std::vector<std::string> argv, const std::filesystem::path& home, std::vector<std::string> extra_env)
      : log_(home / ("program-" + std::to_string(++runs_) + ".log")) {
    std::vector<std::string> env;
    // Inherited settings are dropped rather than just followed by new ones: with two entries of
    // one name, getenv usually returns the first, so the developer's own value would win.
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.starts_with("XDG_CONFIG_HOME=") || entry.starts_with("XDG_DATA_HOME=") ||
          entry.starts_with("BRELVANO_") || entry.starts_with("https_proxy=") || entry.starts_with("HTTPS_PROXY=") ||
          entry.starts_with("ALL_PROXY=") || entry.starts_with("all_proxy=")) {
        continue;
      }
      env.emplace_back(entry);
    }
    env.push_back("XDG_CONFIG_HOME=" + (home / "config").string());
    env.push_back("XDG_DATA_HOME=" + (home / "data").string());
    env.push_back("BRELVANO_CAPTURE=test");
    env.push_back("BRELVANO_LOG=info");
    env.push_back("BRELVANO_LOG_STYLE=never");
    env.push_back("NO_AT_BRIDGE=1");
    env.push_back("NO_PROXY=127.0.0.1,localhost");
    for (auto& e : extra_env) env.push_back(std::move(e));
    // These arrays point into the strings of argv and env, so both vectors must be complete by
    // now; adding an entry later could move the strings and leave the pointers dangling. The
    // closing null pointers mark the ends for the spawn call.
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Stdout is made a duplicate of stderr instead of opening the log twice. The two then share
    // one file position and cannot overwrite each other's lines.
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    // No PATH search takes place here, so argv[0] has to be a path to the program.
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  // Two owners of one pid would kill and reap it twice. test_program() can still return a Program
  // by value, because the object is built directly in the caller's variable.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  // Reaps after the kill so that no zombie stays behind. A pid already collected was set to -1, so
  // a number the system may have reused is not signalled.
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string log() const { return read_text(log_); }
  bool wait_for_log(const std::string& needle, std::chrono::milliseconds timeout) {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (log().find(needle) != std::string::npos) return true;
      // Gives up early when the program has ended, instead of sitting out the time-out.
      if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        // Reads the log once more, as the last lines may have been written between the search
        // above and the exit.
        return log().find(needle) != std::string::npos;
      }
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // SIGTERM, then the time until the process is gone; nothing when it outlived the wait.
  std::optional<std::chrono::milliseconds> terminate() {
    // Taken before the signal, so the result covers the whole shutdown. The polling in wait_exit()
    // adds roughly 5 ms of error.
    const auto start = Clock::now();
    ::kill(pid_, SIGTERM);
    if (!wait_exit()) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  bool wait_exit() {
    const auto until = Clock::now() + kExitWait;
    while (Clock::now() < until) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return true;
      }
      std::this_thread::sleep_for(5ms);
    }
    // pid_ stays set after a time-out, so the destructor still kills the process.
    return false;
  }

 private:
  // Shared by the runs in one test process, so two programs using the same home write
  // program-1.log and program-2.log and not into one file.
  static inline int runs_ = 0;
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

// The child of `parent` that runs `executable`; 0 when there is none.
pid_t child_running(pid_t parent, const std::filesystem::path& executable) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    // Only the folders with purely numeric names are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    // The name before the last ')' may contain spaces, so fields are counted from after it: in
    // "812 (some name) S 800 ..." the state is S and the parent 800.
    std::istringstream fields(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0;
    fields >> state >> ppid;
    std::error_code error;
    // The exe link holds a resolved absolute path, so `executable` must be given in that form. If
    // the link cannot be read, the error code prevents an exception and the empty path does not
    // match.
    if (ppid == parent && std::filesystem::read_symlink(entry.path() / "exe", error) == executable) {
      return static_cast<pid_t>(std::stoi(name));
    }
  }
  return 0;
}

// GoogleTest makes a new fixture for each test, so settings and logs from one test are not seen by
// the next. settings_dir() lies under the XDG_CONFIG_HOME that Program passes on.
struct UsageProgram : ::testing::Test {
  brelvano::app::testing::TempFolder home;
  [[nodiscard]] std::filesystem::path settings_dir() const {
    return home.path() / "config" / "com.tivrelund.brelvano";
  }

  void SetUp() override { brelvano::testing::clear_proxy_environment(); }

  // The argument goes into the JSON unquoted, so it must be a literal such as true or false. Call
  // this before starting the program that is to read it.
  void write_settings(std::string_view usage_stats) {
    std::filesystem::create_directories(settings_dir());
    std::ofstream(settings_dir() / "settings.json") << "{\"schemaVersion\": 1, \"usageStats\": " << usage_stats << "}";
  }
  void write_usage_file(std::string_view text) {
    std::filesystem::create_directories(settings_dir());
    std::ofstream(settings_dir() / "usage_stats.json") << text;
  }
  // Writes the endpoint settings and returns the path, which test_program() hands over in an
  // environment variable. A second call in the same test overwrites the first file.
  std::filesystem::path write_plugins(const std::string& key, const std::string& host) {
    nlohmann::json file;
    file["plugins"]["analytics"] = {{"apiKey", key}, {"host", host}};
    file["keyPrefix"] = "phc_";
    file["caFile"] = test_certs().ca().string();
    const auto path = home.path() / "plugins.json";
    std::ofstream(path) << file.dump();
    return path;
  }
  Program test_program(const std::filesystem::path& plugins) {
    return Program({BRELVANO_USAGE_TEST_PROGRAM}, home.path(), {"BRELVANO_TEST_PLUGINS_FILE=" + plugins.string()});
  }
};

// Runs 30 s and more (past the update check's first look at 20 s): CTest starts it early.
TEST_F(UsageProgram, TheShippedProgramIsInertAndConnectsNowhere) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  write_settings("true");
  const auto trace = home.path() / "connect.trace";
  // With -f, strace also follows threads and child processes, so their connects are recorded too.
  // With -o the trace goes to its own file and stays out of the log that is searched below.
  Program program({"/usr/bin/strace", "-f", "-qq", "-e", "trace=connect", "-o", trace.string(), BRELVANO_EXECUTABLE},
                  home.path(), {});
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(program.wait_for_log("usage stats: no project key in this build; inert (no requests)", kStartWait))
      << program.log();
  std::this_thread::sleep_for(30s);
  // The program is strace's child; strace ends once the program and its helpers are gone.
  const pid_t traced = child_running(program.pid(), BRELVANO_EXECUTABLE);
  // Must stop the test when nothing was found: kill with pid 0 would send the signal to the test's
  // own process group.
  ASSERT_GT(traced, 0) << program.log();
  ::kill(traced, SIGTERM);
  EXPECT_TRUE(program.wait_exit()) << program.log();
  // Read only after strace has ended, when the trace is complete.
  const std::string connects = read_text(trace);
  // Guards the next check: an empty trace would also contain no AF_INET and would pass without
  // proving anything.
  EXPECT_NE(connects.find("connect("), std::string::npos) << "the trace saw the X connection at least";
  EXPECT_EQ(connects.find("AF_INET"), std::string::npos) << connects;  // also matches AF_INET6
  std::cout << std::count(connects.begin(), connects.end(), '\n') << " connect calls traced, none over IP\n";
  EXPECT_EQ(program.log().find("usage stats: on"), std::string::npos) << program.log();
  // The update thread's first look, at 20 s, met the shipped empty values.
  EXPECT_NE(program.log().find("updater: not configured (placeholder pubkey or non-https endpoint); no request made"),
            std::string::npos)
      << program.log();
}

TEST_F(UsageProgram, AKeyMarkedTodoMakesTheTestProgramInertToo) {
  HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key(), 120s);
  server.script("/batch/", {ScriptedResponse::with_status(200)});
  write_settings("true");
  auto program = test_program(write_plugins("phc_abcdtodoefghijklmnopq", server.base_url()));
  ASSERT_TRUE(program.wait_for_log("usage stats: no project key in this build; inert (no requests)", kStartWait))
      << program.log();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(program.terminate().has_value()) << program.log();
  // Checked after the exit, so a flush at shutdown would be caught too. Connections are counted
  // rather than requests because even a failed handshake would show traffic.
  EXPECT_EQ(server.connection_count(), 0u);
  EXPECT_EQ(program.log().find("usage stats: on"), std::string::npos) << program.log();
}

TEST_F(UsageProgram, SigtermFlushesWhatIsQueuedBeforeTheProcessEnds) {
  HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key(), 120s);
  server.script("/batch/", {ScriptedResponse::with_status(200)});
  write_settings("true");
  // A stored older version: the launch queues app_launched and update_installed.
  write_usage_file(R"({"installId":"","lastVersion":"1.0.4"})");
  auto program = test_program(write_plugins(kKey, server.base_url()));
  ASSERT_TRUE(program.wait_for_log("usage stats: on", kStartWait)) << program.log();
  // Time for the worker thread to start: it keeps the handle the quit flush needs.
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(server.request_count(), 0u) << "fewer than 50 events wait for a minute";
  // The wait above showed that nothing had been sent yet, so the one request found after this must
  // come from the shutdown.
  const auto took = program.terminate();
  ASSERT_TRUE(took.has_value()) << program.log();
  // The process is gone, so whatever it sent has arrived.
  ASSERT_EQ(server.request_count(), 1u) << program.log();
  // requests() returns a temporary copy of the list, so the element is copied out; a plain
  // reference into it would dangle after this line.
  const auto request = server.requests()[0];
  EXPECT_EQ(request.path, "/batch/");
  const auto body = nlohmann::json::parse(request.body);
  // A set, because the test asks only which events arrived, not their order or number.
  std::set<std::string> events;
  for (const auto& event : body["batch"]) events.insert(event["event"].get<std::string>());
  EXPECT_TRUE(events.contains("app_launched")) << request.body;
  EXPECT_TRUE(events.contains("update_installed")) << request.body;
  // The program has rewritten the seeded file: the stored version moved from 1.0.4 to 1.0.5, and
  // the id kept there must be the one the events carry.
  const auto file = nlohmann::json::parse(read_text(settings_dir() / "usage_stats.json"));
  EXPECT_EQ(file["lastVersion"], "1.0.5");
  for (const auto& event : body["batch"]) {
    EXPECT_EQ(event["distinct_id"], file["installId"]);
    if (event["event"] == "update_installed") {
      EXPECT_EQ(event["properties"]["from"], "1.0.4");
      EXPECT_EQ(event["properties"]["to"], "1.0.5");
    }
  }
}

TEST_F(UsageProgram, AServerThatNeverAnswersAddsAtMostTheQuitBoundToTheExit) {
  // A stall also ends with the server's lifetime, so it has to cover both runs, or the second
  // would no longer meet a silent server.
  HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key(), 180s);
  server.script("/batch/", {ScriptedResponse::stalled()});
  const auto plugins = write_plugins(kKey, server.base_url());

  // Statistics off, nothing queued: the exit as it is anyway.
  write_settings("false");
  std::chrono::milliseconds baseline{0};
  {
    // The inner scope destroys the first program before the second starts with the same home
    // folder.
    auto program = test_program(plugins);
    ASSERT_TRUE(program.wait_for_log("usage stats: off", kStartWait)) << program.log();
    std::this_thread::sleep_for(2s);
    const auto took = program.terminate();
    ASSERT_TRUE(took.has_value()) << program.log();
    baseline = *took;
  }
  EXPECT_EQ(server.request_count(), 0u);

  write_settings("true");
  auto program = test_program(plugins);
  ASSERT_TRUE(program.wait_for_log("usage stats: on", kStartWait)) << program.log();
  std::this_thread::sleep_for(2s);
  const auto stalled = program.terminate();
  ASSERT_TRUE(stalled.has_value()) << program.log();
  // Shows that the flush was really under way. If no request had been sent, a quick exit would
  // meet the time limit without testing it.
  EXPECT_TRUE(server.wait_for_requests(1, 10s)) << "the quit flush reached the server\n" << program.log();
  // The program's own bound is 2.2 s; the rest is room for a loaded machine, well below the
  // worker's 10 s flush limit that an unbounded wait would show.
  EXPECT_LE((*stalled - baseline).count(), 2200 + 2000)
      << "baseline " << baseline.count() << " ms, stalled " << stalled->count() << " ms";
  server.release_stalls();
}

}  // namespace
}  // namespace brelvano::app
