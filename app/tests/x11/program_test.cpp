// Starts the real program under the private display and reads what it logs.

#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;

class Program {
 public:
  explicit Program(std::map<std::string, std::optional<std::string>> environment) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDERR_FILENO);
      ::close(pipe_fds[0]);
      ::close(pipe_fds[1]);
      for (const auto& [name, value] : environment) {
        if (value) {
          ::setenv(name.c_str(), value->c_str(), 1);
        } else {
          ::unsetenv(name.c_str());
        }
      }
      ::execl(BRELVANO_EXECUTABLE, BRELVANO_EXECUTABLE, static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Reads until `text` appears in the output or the time is up.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !read_some(left)) return output_.find(text) != std::string::npos;
    }
    return true;
  }
  void signal(int number) const { ::kill(pid_, number); }
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        while (read_some(50ms)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      read_some(20ms);
    }
    return std::nullopt;
  }
  [[nodiscard]] bool running() {
    int status = 0;
    return ::waitpid(pid_, &status, WNOHANG) == 0;
  }
  [[nodiscard]] const std::string& output() const { return output_; }

 private:
  bool read_some(std::chrono::milliseconds timeout) {
    pollfd entry{out_, POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return false;
    char buffer[4096];
    const auto n = ::read(out_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string output_;
};

std::map<std::string, std::optional<std::string>> program_environment(const testing::TempFolder& config) {
  return {{"XDG_CONFIG_HOME", config.path().string()},
          {"BRELVANO_CAPTURE", "test"},
          {"BRELVANO_LOG", std::nullopt},
          {"BRELVANO_LOG_STYLE", "never"},
          {"NO_AT_BRIDGE", "1"}};
}

TEST(Program, StartsInOrderKeepsRunningWithoutAWindowAndQuitsOnSigterm) {
  testing::TempFolder config;
  Program program(program_environment(config));
  ASSERT_TRUE(program.wait_for("could not start the remote thread")) << program.output();

  const std::vector<std::string> in_order = {
      "INFO  brelvano_app_lib] config dir: " + (config.path() / "com.tivrelund.brelvano").string(),
      "INFO  brelvano_app_lib::runtime::capture] capture backend: test-pattern (permission: NotRequired)",
      "usage stats: no project key in this build; inert (no requests)",
      "call detection: on",
      "could not start the remote thread",
  };
  std::size_t at = 0;
  for (const auto& line : in_order) {
    const auto found = program.output().find(line, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line << "\n" << program.output();
    at = found + line.size();
  }
  EXPECT_TRUE(std::filesystem::is_directory(config.path() / "com.tivrelund.brelvano"));

  // A menu-bar program: no window, still running.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(program.running());

  program.signal(SIGTERM);
  const auto code = program.wait_exit();
  ASSERT_TRUE(code) << program.output();
  EXPECT_EQ(*code, 0);
  EXPECT_NE(program.output().find("Brelvano quitting"), std::string::npos) << program.output();
}

TEST(Program, ASecondLaunchHandsOverToTheFirstAndEnds) {
  testing::TempFolder config;
  auto environment = program_environment(config);
  environment["BRELVANO_LOG"] = "info,brelvano_app_lib=debug";
  Program first(environment);
  ASSERT_TRUE(first.wait_for("could not start the remote thread")) << first.output();

  Program second(environment);
  const auto code = second.wait_exit();
  ASSERT_TRUE(code) << second.output();
  EXPECT_EQ(*code, 0);
  EXPECT_NE(second.output().find("Brelvano is already running: showing it"), std::string::npos);
  EXPECT_EQ(second.output().find("config dir"), std::string::npos) << "the second launch sets nothing up";

  EXPECT_TRUE(first.wait_for("run event: reopen")) << first.output();
  EXPECT_TRUE(first.running());
  first.signal(SIGINT);
  EXPECT_EQ(first.wait_exit(), 0);
}

TEST(Program, WithoutADisplayTheBuildFailsAndNoWindowOpens) {
  testing::TempFolder config;
  auto environment = program_environment(config);
  environment["DISPLAY"] = std::nullopt;
  environment["WAYLAND_DISPLAY"] = std::nullopt;
  Program program(environment);
  const auto code = program.wait_exit();
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_NE(program.output().find("error while building Brelvano: cannot open display"), std::string::npos)
      << program.output();
  EXPECT_EQ(program.output().find("config dir"), std::string::npos) << "set-up never ran";
}

}  // namespace
}  // namespace brelvano::app
