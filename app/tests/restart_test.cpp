/*
 * Checks that a restart is answered at once, ends the session after a delay and only then is
 * requested, and that the process image is replaced in place. The first test swaps the teardown
 * hook for one that records what it sees, then polls the shell until the restart is requested. The
 * second makes the thread's start fail. The last forks a child that executes this test program
 * again, and the new image reports back through a file.
 */
#include "brelvano/app/restart.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "../../base/tests/support/time_scale.hpp"
#include "support/temp_folder.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(Restart, RepliesAtOnceThenEndsTheSessionAfter200MsThenRestarts) {
  testing::TempFolder folder;
  auto shell = std::make_shared<Shell>(build_app_configuration());
  auto state = std::make_shared<AppState>(std::make_shared<capture::TestPatternBackend>(),
                                          capture::list_test_pattern_windows(), folder.path(),
                                          std::make_shared<SettingsCell>(core::default_settings()),
                                          core::new_session(1920, 1080), Clock::now());
  ASSERT_TRUE(shell->manage(state));

  std::atomic<bool> torn_down{false};
  std::atomic<bool> kept_presenter{true};
  std::atomic<bool> restart_seen_before_teardown{false};
  // A time point is not atomic, so the mutex guards it between the restart thread and the test.
  Clock::time_point teardown_at{};
  std::mutex at_mutex;
  // The slots are shared by the whole process, so the old hook is kept to be put back at the end.
  auto saved = setup_slots().teardown_session;
  setup_slots().teardown_session = [&](const AppHandle& app, AppState&, bool keep) {
    restart_seen_before_teardown = app->restart_requested();
    kept_presenter = keep;
    {
      const std::scoped_lock lock(at_mutex);
      teardown_at = Clock::now();
    }
    torn_down = true;
  };

  const auto start = Clock::now();
  ASSERT_TRUE(spawn_restart_thread(shell));
  EXPECT_LT(Clock::now() - start, brelvano::testing::scaled(150ms)) << "the command replies at once, long before the 200 ms";

  const auto deadline = Clock::now() + brelvano::testing::scaled(3s);
  while (Clock::now() < deadline && !shell->restart_requested()) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(shell->restart_requested());
  ASSERT_TRUE(torn_down);
  EXPECT_FALSE(restart_seen_before_teardown) << "the session ends before the restart";
  EXPECT_FALSE(kept_presenter) << "the Presenter closes";
  {
    const std::scoped_lock lock(at_mutex);
    // The lower bound is not scaled: a slow machine can only make the teardown later.
    EXPECT_GE(teardown_at - start, 200ms);
  }
  setup_slots().teardown_session = saved;
}

TEST(Restart, RefusedThreadGivesTheSystemText) {
  auto shell = std::make_shared<Shell>(build_app_configuration());
  base::fail_thread_spawn_for_testing("brelvano-restart", "Resource temporarily unavailable");
  auto started = spawn_restart_thread(shell);
  // Reset before the first assertion, because a failed ASSERT leaves the test at once.
  base::fail_thread_spawn_for_testing("", "");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(), "Resource temporarily unavailable");
  EXPECT_FALSE(shell->restart_requested());
}

// The process image is replaced in place: same pid, same arguments, and
// descriptors opened without close-on-exec do not leak into the new image.
TEST(Restart, ExecReplacesTheImageInPlace) {
  // This body runs twice. The variable is set only in the child, so the new image takes this
  // branch, writes its report and returns.
  if (const char* probe = std::getenv("BRELVANO_EXEC_PROBE")) {
    const int leaked = std::atoi(std::getenv("BRELVANO_EXEC_FD"));
    // A newly opened file gets the lowest free descriptor, which could be this very number and
    // make it look leaked.
    const bool closed = fcntl(leaked, F_GETFD) == -1;  // before anything here opens a file
    std::ofstream(probe) << getpid() << " " << (closed ? "closed" : "open");
    return;
  }
  testing::TempFolder folder;
  const auto probe = (folder.path() / "probe").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int leaked = ::open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    setenv("BRELVANO_EXEC_PROBE", probe.c_str(), 1);
    setenv("BRELVANO_EXEC_FD", std::to_string(leaked).c_str(), 1);
    (void)exec_self({"brelvano_app_tests", "--gtest_filter=Restart.ExecReplacesTheImageInPlace"});
    // Reached only if the exec failed. 99 tells that apart from success, and _exit skips the exit
    // handlers copied from the parent.
    _exit(99);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(probe);
  // Stays 0 if no report was written, which can't match the child's pid.
  pid_t reported = 0;
  std::string fd_state;
  in >> reported >> fd_state;
  EXPECT_EQ(reported, child) << "same process";
  EXPECT_EQ(fd_state, "closed");
}

}  // namespace
}  // namespace brelvano::app
