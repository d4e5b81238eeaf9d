#include "brelvano/platform/main_thread.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace brelvano::platform {
namespace {

using base::is_main_thread;
using base::record_main_thread;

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

// A worker posting before the loop runs (no thread owns the main context yet, as while
// set-up runs) never runs the job itself: it waits for the main thread's loop.
TEST(MainThread, APostFromAWorkerBeforeTheLoopRunsWaitsForTheLoop) {
  record_main_thread();
  std::atomic<bool> ran_on_main{false};
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    ASSERT_TRUE(post_to_main([&] {
      ran_on_main = is_main_thread();
      ran = true;
    }));
  });
  worker.join();
  EXPECT_FALSE(ran) << "not run on the worker";
  while (!ran) g_main_context_iteration(nullptr, TRUE);
  EXPECT_TRUE(ran_on_main);
}

// A deferred post from the main thread waits for the loop; a plain one runs inline.
TEST(MainThread, DeferredPostNeverRunsInline) {
  record_main_thread();
  ASSERT_TRUE(is_main_thread());
  std::vector<int> order;
  ASSERT_TRUE(post_to_main([&] { order.push_back(1); }));
  ASSERT_TRUE(post_to_main([&] { order.push_back(3); }, {.always_defer = true}));
  order.push_back(2);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ASSERT_TRUE(post_to_main([loop] { g_main_loop_quit(loop); },
                           {.always_defer = true, .priority = PostOptions::Priority::normal}));
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// A quit asked for during set-up comes before the main thread is recorded: a deferred post
// still waits for the loop, while a plain one, which could need to run inline, is refused.
TEST(MainThread, DeferredPostBeforeTheRecordWaitsForTheLoop) {
  if (base::main_thread_recorded()) GTEST_SKIP() << "needs a process whose main thread is not recorded yet";
  bool ran = false;
  EXPECT_FALSE(post_to_main([&] { ran = true; }));
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ASSERT_TRUE(post_to_main(
      [&, loop] {
        ran = true;
        g_main_loop_quit(loop);
      },
      {.always_defer = true, .priority = PostOptions::Priority::high}));
  EXPECT_FALSE(ran) << "never inline";
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace brelvano::platform
