// The restart replaces the process image in place and the new image becomes
// the running instance again, with a real GtkApplication on the display.

#include "brelvano/app/arguments.hpp"
#include "brelvano/app/restart.hpp"
#include "brelvano/app/run.hpp"
#include "brelvano/app/setup.hpp"

#include "../../../base/tests/support/time_scale.hpp"
#include "support/temp_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;

// Checks that a restart keeps the process id and that the new image becomes the running instance.
// The test binary plays the program: a forked child runs stage 1 and asks for the restart, and the
// new image enters the same test again, where the environment sends it to stage 2. That stage
// writes its pid to the probe file and exits, and the parent compares pid and log.
[[noreturn]] void run_stage(const std::string& stage) {
  const char* argv[] = {"brelvano_app_x11_tests", "--gtest_filter=RestartInPlace.*", nullptr};
  // The filter makes the new image run this test alone.
  set_original_arguments(2, const_cast<char**>(argv));
  setup_slots().create_windows = [stage](const AppHandle& app) {
    if (stage == "1") {
      // Without this the new image would take the parent's path and fork again.
      setenv("BRELVANO_RESTART_STAGE", "2", 1);
      if (!spawn_restart_thread(app)) _exit(3);
    } else {
      std::ofstream(std::getenv("BRELVANO_RESTART_PROBE")) << getpid();
      app->exit(0);
    }
  };
  run();
}

TEST(RestartInPlace, TheProgramRunsAgainWithTheSamePid) {
  // Must come before the folder and the fork, as the restarted image arrives here too.
  if (const char* stage = std::getenv("BRELVANO_RESTART_STAGE")) run_stage(stage);

  testing::TempFolder folder;
  const auto probe = (folder.path() / "probe").string();
  const auto log = (folder.path() / "log").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // O_CLOEXEC closes only this descriptor on exec; the copy on stderr stays open, so both images
    // log to one file.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ::dup2(out, STDERR_FILENO);
    setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
    setenv("BRELVANO_CAPTURE", "test", 1);
    setenv("BRELVANO_LOG_STYLE", "never", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    unsetenv("BRELVANO_LOG");
    setenv("BRELVANO_RESTART_PROBE", probe.c_str(), 1);
    run_stage("1");
  }
  int status = 0;
  pid_t done = 0;
  const auto deadline = std::chrono::steady_clock::now() + brelvano::testing::scaled(20s);
  while (std::chrono::steady_clock::now() < deadline && done == 0) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) std::this_thread::sleep_for(50ms);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the restarted program did not finish";
  }
  std::stringstream output;
  output << std::ifstream(log).rdbuf();
  ASSERT_TRUE(WIFEXITED(status)) << output.str();
  EXPECT_EQ(WEXITSTATUS(status), 0) << output.str();
  pid_t reported = 0;
  std::ifstream(probe) >> reported;
  // A missing probe leaves 0, which matches no child.
  EXPECT_EQ(reported, child) << "the same process runs again\n" << output.str();

  const std::string text = output.str();
  const auto first_quit = text.find("Brelvano quitting");
  ASSERT_NE(first_quit, std::string::npos) << "the exit handling ran before the restart\n" << text;
  // Searching from the first quit skips the first image's own "config dir" line.
  EXPECT_NE(text.find("config dir", first_quit), std::string::npos) << "set up again\n" << text;
  EXPECT_EQ(text.find("already running"), std::string::npos) << "the new image is the primary instance\n" << text;
}

}  // namespace
}  // namespace brelvano::app
