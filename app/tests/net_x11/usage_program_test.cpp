// The running program and its network traffic: the shipped build stays silent, the test
// program sends to a server on 127.0.0.1 and flushes at SIGTERM within its bound.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "net_support/https_test_server.hpp"
#include "support/temp_folder.hpp"

extern char** environ;

namespace brelvano::app {
namespace {

using brelvano::testing::HttpsTestServer;
using brelvano::testing::ScriptedResponse;
using brelvano::testing::test_certs;
using Clock = std::chrono::steady_clock;

constexpr const char* kKey = "phc_abcdefghijklmnopqrst";

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One run of a program with its own settings folder and its stderr in a file.
class Program {
 public:
  Program(std::vector<std::string> argv, const std::filesystem::path& home, std::vector<std::string> extra_env)
      : log_(home / "program.log") {
    std::vector<std::string> env;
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
    env.push_back("NO_PROXY=127.0.0.1,localhost");
    for (auto& e : extra_env) env.push_back(std::move(e));
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  [[nodiscard]] std::string log() const { return read_text(log_); }
  bool wait_for_log(const std::string& needle, std::chrono::milliseconds timeout) const {
    const auto until = Clock::now() + timeout;
    while (Clock::now() < until) {
      if (log().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // SIGTERM, then the time until the process is gone; -1 s when it had to be killed.
  std::chrono::milliseconds terminate() {
    const auto start = Clock::now();
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::chrono::milliseconds(-1000);
  }

 private:
  std::filesystem::path log_;
  pid_t pid_ = -1;
};

struct ProgramFixture : ::testing::Test {
  brelvano::app::testing::TempFolder home;
  std::filesystem::path settings_dir() const { return home.path() / "config" / "com.tivrelund.brelvano"; }

  void write_settings(std::string_view usage_stats) {
    std::filesystem::create_directories(settings_dir());
    std::ofstream(settings_dir() / "settings.json") << "{\"schemaVersion\": 1, \"usageStats\": " << usage_stats << "}";
  }
  void write_usage_file(std::string_view text) {
    std::filesystem::create_directories(settings_dir());
    std::ofstream(settings_dir() / "usage_stats.json") << text;
  }
  std::filesystem::path write_plugins(const std::string& key, const std::string& host) {
    nlohmann::json file;
    file["plugins"]["analytics"] = {{"apiKey", key}, {"host", host}};
    file["keyPrefix"] = "phc_";
    file["caFile"] = test_certs().ca().string();
    const auto path = home.path() / "plugins.json";
    std::ofstream(path) << file.dump();
    return path;
  }
  Program test_program(const std::filesystem::path& plugins, std::vector<std::string> env = {}) {
    env.push_back("BRELVANO_TEST_PLUGINS_FILE=" + plugins.string());
    return Program({BRELVANO_USAGE_TEST_PROGRAM}, home.path(), std::move(env));
  }
};

TEST_F(ProgramFixture, TheShippedProgramIsInertAndConnectsNowhere) {
  if (std::system("command -v strace >/dev/null") != 0) GTEST_SKIP() << "strace is not installed";
  write_settings("true");
  const auto trace = home.path() / "connect.trace";
  Program program({"/usr/bin/strace", "-f", "-qq", "-e", "trace=connect", "-o", trace.string(), BRELVANO_EXECUTABLE},
                  home.path(), {});
  ASSERT_GT(program.pid(), 0);
  ASSERT_TRUE(program.wait_for_log("usage stats: no project key in this build; inert (no requests)",
                                   std::chrono::seconds(30)))
      << program.log();
  // Past the update check's first look at 20 s.
  std::this_thread::sleep_for(std::chrono::seconds(30));
  program.terminate();
  const std::string connects = read_text(trace);
  EXPECT_EQ(connects.find("AF_INET"), std::string::npos) << connects;  // also matches AF_INET6
  EXPECT_EQ(program.log().find("usage stats: on"), std::string::npos);
}

TEST_F(ProgramFixture, APlaceholderKeyMakesTheTestProgramInertToo) {
  HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key());
  server.script("/batch/", {ScriptedResponse::with_status(200)});
  write_settings("true");
  auto program = test_program(write_plugins("phc_abcdtodoefghijklmnopq", server.base_url()));
  ASSERT_TRUE(program.wait_for_log("usage stats: no project key in this build; inert (no requests)",
                                   std::chrono::seconds(30)))
      << program.log();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  EXPECT_GT(program.terminate().count(), -1);
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST_F(ProgramFixture, SigtermFlushesWhatIsQueuedBeforeTheProcessEnds) {
  HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key());
  server.script("/batch/", {ScriptedResponse::with_status(200)});
  write_settings("true");
  // A stored older version: the launch queues app_launched and update_installed.
  write_usage_file(R"({"installId":"","lastVersion":"1.0.4"})");
  auto program = test_program(write_plugins(kKey, server.base_url()));
  ASSERT_TRUE(program.wait_for_log("usage stats: on", std::chrono::seconds(30))) << program.log();
  // Let the worker start (it keeps the handle the quit flush needs).
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(server.request_count(), 0u) << "fewer than 50 events wait for a minute";
  const auto took = program.terminate();
  ASSERT_GE(took.count(), 0) << program.log();
  ASSERT_EQ(server.request_count(), 1u) << program.log();
  const auto body = nlohmann::json::parse(server.requests()[0].body);
  ASSERT_EQ(body["batch"].size(), 2u);
  EXPECT_EQ(body["batch"][0]["event"], "app_launched");
  EXPECT_EQ(body["batch"][1]["event"], "update_installed");
  EXPECT_EQ(body["batch"][1]["properties"]["from"], "1.0.4");
  const auto file = nlohmann::json::parse(read_text(settings_dir() / "usage_stats.json"));
  EXPECT_EQ(body["batch"][0]["distinct_id"], file["installId"]);
  EXPECT_EQ(file["lastVersion"], "1.0.5");
}

TEST_F(ProgramFixture, AStalledServerAddsAtMostTheQuitBoundToTheExit) {
  HttpsTestServer server(test_certs().leaf(), test_certs().leaf_key());
  server.script("/batch/", {ScriptedResponse::stalled()});
  const auto plugins = write_plugins(kKey, server.base_url());

  // Nothing queued (statistics off): the exit as it is anyway.
  write_settings("false");
  std::chrono::milliseconds baseline{0};
  {
    auto program = test_program(plugins);
    ASSERT_TRUE(program.wait_for_log("usage stats: off", std::chrono::seconds(30))) << program.log();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    baseline = program.terminate();
    ASSERT_GE(baseline.count(), 0);
  }
  write_settings("true");
  auto program = test_program(plugins);
  ASSERT_TRUE(program.wait_for_log("usage stats: on", std::chrono::seconds(30))) << program.log();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto stalled = program.terminate();
  ASSERT_GE(stalled.count(), 0);
  EXPECT_EQ(server.request_count(), 1u) << "the quit flush reached the server";
  // 2.2 s, plus slack for a loaded machine.
  EXPECT_LE((stalled - baseline).count(), 2200 + 600) << "baseline " << baseline.count() << " ms, stalled "
                                                      << stalled.count() << " ms";
  server.release_stalls();
}

}  // namespace
}  // namespace brelvano::app
