#include "brelvano/app/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;

// The test thread plays the main thread: it records itself and runs the loop.
TEST(MainThread, PostAndWaitRunsOnTheLoopOrTimesOut) {
  record_main_thread();
  ASSERT_TRUE(is_main_thread());
  EXPECT_EQ(run_on_main([] { return 5; }, 1s), 5) << "inline on the main thread";

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::expected<bool, MainThreadError> ran_on_main;
  std::expected<void, MainThreadError> late;
  std::thread worker([&] {
    ran_on_main = run_on_main([] { return is_main_thread(); }, 2s);
    // The loop is held busy until the next wait has given up at its deadline.
    auto released = std::make_shared<std::atomic<bool>>(false);
    post_to_main([released] {
      for (int i = 0; i < 500 && !*released; ++i) std::this_thread::sleep_for(10ms);
    });
    late = run_on_main([] {}, 50ms);
    *released = true;
    post_to_main([loop] { g_main_loop_quit(loop); });
  });
  g_main_loop_run(loop);
  worker.join();
  g_main_loop_unref(loop);
  ASSERT_TRUE(ran_on_main);
  EXPECT_TRUE(*ran_on_main);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), MainThreadError::timed_out);
}

}  // namespace
}  // namespace brelvano::app
