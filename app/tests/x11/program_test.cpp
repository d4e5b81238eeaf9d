// Starts the real program under the private display and reads what it logs.

#include "../../../base/tests/support/time_scale.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <optional>
#include <string>
#include <vector>
#include "brelvano_test_paths.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;

// Runs the real executable as a child process with its stderr on a pipe, so the tests can judge it
// from outside by its log, exit code and peak memory. A test builds an environment around a
// temporary config folder, starts the program, waits for a log line, then ends it with a signal or
// lets it end by itself. Output is collected only while wait_for or wait_exit runs, and both
// append to one buffer that the checks search.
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
      // A name without a value is removed; variables not listed are inherited from the test's own
      // environment.
      for (const auto& [name, value] : environment) {
        if (value) {
          ::setenv(name.c_str(), value->c_str(), 1);
        } else {
          ::unsetenv(name.c_str());
        }
      }
      ::execl(BRELVANO_EXECUTABLE, BRELVANO_EXECUTABLE, static_cast<char*>(nullptr));
      // Reached only if execl fails. _exit skips the exit handlers and buffered output that fork
      // copied from the test process.
      _exit(127);
    }
    ::close(pipe_fds[1]);
    // The parent's write end had to be closed first: while it stays open, reading never reports
    // end of file after the program ends.
    out_ = pipe_fds[0];
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  ~Program() {
    // Ends the program when a failed assertion leaves a test early. After wait_exit has reaped it,
    // the pid may belong to another process, so it must not be signalled.
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(out_);
  }

  // Reads until `text` appears in the output or the time is up.
  bool wait_for(const std::string& text, std::chrono::milliseconds timeout = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + brelvano::testing::scaled(timeout);
    // Output already collected is searched before anything is read, so a line logged earlier
    // matches at once.
    while (output_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // read_some also gives false at end of file, so a program that dies early ends the wait
      // before the deadline.
      if (left <= 0ms || !read_some(left)) return output_.find(text) != std::string::npos;
    }
    return true;
  }
  void signal(int number) const { ::kill(pid_, number); }
  // The most memory the program has held so far (VmHWM), in KiB.
  [[nodiscard]] long peak_memory_kib() const {
    // Ask while the program still runs: an ended process has no VmHWM line, and the result is then
    // -1.
    std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // "VmHWM:   51200 kB" gives 51200: stol skips the leading blanks and stops before the unit.
      if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
    }
    return -1;
  }
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + brelvano::testing::scaled(timeout);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        // The last lines may still sit in the pipe after the exit, so it is emptied until end of
        // file or 50 ms of silence.
        while (read_some(50ms)) {
        }
        // A death by signal becomes 128 plus its number, as in a shell: an unhandled SIGTERM (15)
        // gives 143, never 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      // Reading while waiting matters: a full pipe would block the program in a log write and it
      // could not exit. The 20 ms also pace the loop.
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
    // A hang-up counts as ready too; the read below then returns 0, which ends the callers' loops.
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

// BRELVANO_LOG is removed so that a value set in the developer's shell cannot change which lines
// the tests find.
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
  ASSERT_TRUE(program.wait_for("set-up finished")) << program.output();

  const std::vector<std::string> in_order = {
      "INFO  brelvano_app_lib] config dir: " + (config.path() / "com.tivrelund.brelvano").string(),
      "INFO  brelvano_app_lib::runtime::capture] capture backend: test-pattern (permission: NotRequired)",
      "usage stats: no project key in this build; inert (no requests)",
      "call detection: on",
      "set-up finished",
  };
  // Each search starts behind the previous match, so a line logged before its predecessor counts
  // as missing.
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
  // Code 0 instead of 143 shows that the signal was handled and did not simply kill the program.
  EXPECT_EQ(*code, 0);
  EXPECT_NE(program.output().find("Brelvano quitting"), std::string::npos) << program.output();
}

TEST(Program, ASecondLaunchHandsOverToTheFirstAndEnds) {
  testing::TempFolder config;
  auto environment = program_environment(config);
  environment["BRELVANO_LOG"] = "info,brelvano_app_lib=debug";
  Program first(environment);
  ASSERT_TRUE(first.wait_for("set-up finished")) << first.output();

  Program second(environment);
  const auto code = second.wait_exit();
  ASSERT_TRUE(code) << second.output();
  EXPECT_EQ(*code, 0);
  EXPECT_NE(second.output().find("Brelvano is already running: showing it"), std::string::npos);
  EXPECT_EQ(second.output().find("config dir"), std::string::npos) << "the second launch sets nothing up";

  // The handover is checked at both ends: the second launch has ended, and the first must log that
  // it was reopened.
  EXPECT_TRUE(first.wait_for("run event: reopen")) << first.output();
  EXPECT_TRUE(first.running());
  first.signal(SIGINT);
  // A timeout gives an empty optional, which differs from 0 and fails here as well.
  EXPECT_EQ(first.wait_exit(), 0);
}

// Started until its set-up is done, then ended; what it logged and its peak memory.
struct StartOutcome {
  bool started = false;
  std::chrono::milliseconds took{0};
  long peak_kib = 0;
  std::string output;
};

StartOutcome start_once(const testing::TempFolder& config) {
  StartOutcome outcome;
  const auto begin = std::chrono::steady_clock::now();
  Program program(program_environment(config));
  outcome.started = program.wait_for("set-up finished", 30s);
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
  // Has to come before the SIGTERM, since the figure goes away with the process.
  outcome.peak_kib = program.peak_memory_kib();
  program.signal(SIGTERM);
  (void)program.wait_exit();
  // Copied after wait_exit, so the lines logged while quitting are included.
  outcome.output = program.output();
  return outcome;
}

// A settings.json that is a FIFO (whose open would wait for a writer), a link to an endless
// device, or 200 MB: the program starts on defaults as usual, says why, and leaves the file.
TEST(Program, StartsOnDefaultsWhateverSettingsJsonIs) {
  testing::TempFolder baseline_config;
  // A start without any settings file, measured on the same machine, is the yardstick for the time
  // and memory limits below.
  const auto usual = start_once(baseline_config);
  ASSERT_TRUE(usual.started) << usual.output;

  for (const char* kind : {"fifo", "dev_zero", "200_mb"}) {
    testing::TempFolder config;
    const auto folder = config.path() / "com.tivrelund.brelvano";
    std::filesystem::create_directories(folder);
    const auto settings = folder / "settings.json";
    std::string expected_line;
    if (std::string_view(kind) == "fifo") {
      ASSERT_EQ(::mkfifo(settings.c_str(), 0600), 0);
      expected_line = "settings.json cannot be read (not a regular file (a FIFO))";
    } else if (std::string_view(kind) == "dev_zero") {
      std::filesystem::create_symlink("/dev/zero", settings);
      expected_line = "settings.json cannot be read (not a regular file (a device))";
    } else {
      { std::ofstream out(settings); out << "{\"padding\": 8}"; }
      // Growing the file fills it with zero bytes after the closing brace, which makes it invalid
      // JSON, and on most file systems takes hardly any disk space.
      std::filesystem::resize_file(settings, 200u * 1000 * 1000);
      expected_line = "settings.json invalid; using defaults (backup: settings.json.invalid)";
    }
    const auto outcome = start_once(config);
    ASSERT_TRUE(outcome.started) << kind << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(expected_line), std::string::npos) << kind << "\n" << outcome.output;
    EXPECT_LT(outcome.took, usual.took + 10s) << kind;
    // The margin is 100 MiB (102400 KiB). Holding the whole 200 MB file in memory would take about
    // 195300 KiB and break it.
    EXPECT_LT(outcome.peak_kib, usual.peak_kib + 100 * 1024) << kind;
    // symlink_status looks at the link itself; status would follow it and report the device.
    const auto type = std::filesystem::symlink_status(settings).type();
    if (std::string_view(kind) == "fifo") {
      EXPECT_EQ(type, std::filesystem::file_type::fifo);
    }
    if (std::string_view(kind) == "dev_zero") {
      EXPECT_EQ(type, std::filesystem::file_type::symlink);
    }
    if (std::string_view(kind) == "200_mb") {
      EXPECT_EQ(std::filesystem::file_size(settings), 200u * 1000 * 1000);
      EXPECT_EQ(std::filesystem::file_size(folder / "settings.json.invalid"), 200u * 1000 * 1000);
    }
  }
}

TEST(Program, TwoBadStartsKeepBothPrivateBackups) {
  testing::TempFolder config;
  const auto folder = config.path() / "com.tivrelund.brelvano";
  std::filesystem::create_directories(folder);
  // Different contents tell the two backups apart afterwards. Both starts share one config folder,
  // so the second meets the first one's backup.
  for (const char* content : {"[1]", "[2]"}) {
    { std::ofstream out(folder / "settings.json"); out << content; }
    ::chmod((folder / "settings.json").c_str(), 0600);
    const auto outcome = start_once(config);
    ASSERT_TRUE(outcome.started) << outcome.output;
  }
  const auto read = [&](const char* name) {
    std::ifstream in(folder / name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // The newest backup has the plain name and the older one ends up under ".1".
  EXPECT_EQ(read("settings.json.invalid"), "[2]");
  EXPECT_EQ(read("settings.json.invalid.1"), "[1]");
  for (const char* name : {"settings.json.invalid", "settings.json.invalid.1"}) {
    // Compares the exact mode, so a backup readable by group or others fails.
    EXPECT_EQ(std::filesystem::status(folder / name).permissions(), std::filesystem::perms(0600)) << name;
  }
}

TEST(Program, WithoutADisplayTheBuildFailsAndNoWindowOpens) {
  testing::TempFolder config;
  auto environment = program_environment(config);
  // Both are removed because GTK can open a display through either X11 or Wayland.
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
