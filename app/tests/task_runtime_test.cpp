/*
 * Exercises the building blocks that commands run on (channel, one-shot reply, task runtime,
 * ticket semaphore, thread spawning) with real threads and real clocks. The channel and one-shot
 * tests drop or move one end and check what the other end then reports. The runtime tests hand
 * over closures that borrow the test's locals, then poll those locals for a bounded time, so a
 * lost task shows up as a failed expectation and not as a hang. Time limits sit well apart from
 * the waits they judge, which leaves room for a slow machine.
 */
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/core/channel.hpp"
#include "brelvano/core/oneshot.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderAndEndsWhenEverySenderIsGone) {
  auto [tx, rx] = core::make_channel<int>();
  // A copied sender keeps the channel open by itself. With `tx` gone and the queue drained, a
  // timed receive reports `timeout`; once `tx2` goes too, the same call reports `disconnected`.
  auto tx2 = tx;
  EXPECT_TRUE(tx.send(1));
  EXPECT_TRUE(tx2.send(2));
  { auto dropped = std::move(tx); }
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.recv(), 2);
  core::RecvStatus status{};
  EXPECT_FALSE(rx.recv_for(10ms, &status));
  EXPECT_EQ(status, core::RecvStatus::timeout) << "one sender is still alive";
  { auto dropped = std::move(tx2); }
  EXPECT_FALSE(rx.recv());
  EXPECT_FALSE(rx.recv_for(10ms, &status));
  EXPECT_EQ(status, core::RecvStatus::disconnected);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
  auto [tx, rx] = core::make_channel<std::string>();
  { auto gone = std::move(rx); }
  EXPECT_FALSE(tx.send("late"));
  EXPECT_FALSE(tx.connected());
}

TEST(OneShot, DeadlineGivesUpAndALateSendIsHarmless) {
  auto [tx, rx] = core::make_oneshot<int>();
  const auto start = std::chrono::steady_clock::now();
  // `rx` stays alive after its deadline, so the refused send below shows that giving up closes the
  // reply, not the receiver's destruction.
  auto reply = rx.wait_for(50ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), core::WaitError::timed_out);
  EXPECT_TRUE(tx.waiter_gave_up());
  EXPECT_FALSE(tx.send(7));
}

TEST(OneShot, DroppedSenderWakesTheWaiterAtOnce) {
  auto [tx, rx] = core::make_oneshot<int>();
  std::thread dropper([sender = std::move(tx)]() mutable {
    std::this_thread::sleep_for(20ms);
    auto gone = std::move(sender);
  });
  const auto start = std::chrono::steady_clock::now();
  // The sender goes after about 20 ms and the limit is 5 s, so an answer within 2 s has to come
  // from the drop and not from the deadline.
  auto reply = rx.wait_for(5s);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), core::WaitError::dropped);
  dropper.join();
}

TEST(OneShot, AReceiverMovedOverGivesUpTheReplyItHeld) {
  auto [old_tx, rx] = core::make_oneshot<int>();
  auto [new_tx, new_rx] = core::make_oneshot<int>();
  // Move assignment has to close the reply `rx` held before it takes the new one, or `old_tx`
  // would go on as if somebody still waited.
  rx = std::move(new_rx);
  EXPECT_TRUE(old_tx.waiter_gave_up());
  EXPECT_FALSE(old_tx.send(1)) << "nobody can read the old reply any more";
  EXPECT_FALSE(new_tx.waiter_gave_up());
  EXPECT_TRUE(new_tx.send(2));
  EXPECT_EQ(rx.wait_for(1s), 2);
}

TEST(TaskRuntime, BlockingJobsHonourTheirTimeOut) {
  TaskRuntime runtime;
  auto fast = runtime.run_blocking([] { return 41 + 1; }, 2s);
  ASSERT_TRUE(fast);
  EXPECT_EQ(*fast, 42);

  // The job writes this flag by reference after `run_blocking` has already returned, so the test
  // polls up to 300 × 10 ms = 3 s for it before the flag leaves scope.
  std::atomic<bool> finished{false};
  const auto start = std::chrono::steady_clock::now();
  auto slow = runtime.run_blocking([&] {
    std::this_thread::sleep_for(1s);
    finished = true;
  }, 50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms) << "the caller does not wait for the job";
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), BlockingError::timed_out);
  // The job runs on to its end; its result goes nowhere.
  for (int i = 0; i < 300 && !finished; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(finished);

  auto throws = runtime.run_blocking([]() -> int { throw std::runtime_error("boom"); }, 2s);
  ASSERT_FALSE(throws);
  EXPECT_EQ(throws.error(), BlockingError::failed);
}

// A command body that waits for a blocking job never starves it, however
// many such bodies run at once.
TEST(TaskRuntime, CommandsWaitingOnBlockingJobsNeverDeadlock) {
  TaskRuntime runtime;
  // If bodies and jobs shared one bounded pool, 24 waiting bodies could hold all its threads and
  // no job would start. Each finished job adds 1, so `done` reaches 24 only when none timed out.
  constexpr int kBodies = 24;
  std::atomic<int> done{0};
  for (int i = 0; i < kBodies; ++i) {
    ASSERT_TRUE(runtime.spawn([&] {
      auto result = runtime.run_blocking([] {
        std::this_thread::sleep_for(20ms);
        return 1;
      }, 5s);
      if (result) done += *result;
    }));
  }
  for (int i = 0; i < 300 && done < kBodies; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(done, kBodies);
}

TEST(TaskRuntime, AnEscapingExceptionEndsOnlyItsTask) {
  TaskRuntime runtime;
  std::atomic<bool> after{false};
  // An exception that leaves a thread's function ends the whole process, so the runtime has to
  // catch it; the second task shows that work still runs afterwards.
  ASSERT_TRUE(runtime.spawn([] { throw std::runtime_error("task failed"); }));
  ASSERT_TRUE(runtime.spawn([&] { after = true; }));
  for (int i = 0; i < 200 && !after; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(after);
}

TEST(FifoSemaphore, ServesWaitersInArrivalOrder) {
  FifoSemaphore semaphore;
  auto first = semaphore.acquire();
  std::vector<int> order;
  std::mutex order_mutex;
  std::vector<std::thread> waiters;
  // The ticket count includes the permit already held in `first`: waiter 0 is queued once 2
  // tickets are out, waiter 3 once 5 are.
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto permit = semaphore.acquire();
      const std::scoped_lock lock(order_mutex);
      order.push_back(i);
    });
    // Each one queues before the next starts.
    while (semaphore.tickets_out() < static_cast<unsigned long long>(i) + 2) std::this_thread::sleep_for(1ms);
  }
  first.release();
  for (auto& waiter : waiters) waiter.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Threads, NamesAreCutForTheKernelAndKeptWholeForLogs) {
  std::string full;
  char os_name[32] = {};
  auto handle = base::spawn_thread("capture-watch-4194311", base::kWorkerStackSize, [&] {
    full = base::current_thread_name();
    pthread_getname_np(pthread_self(), os_name, sizeof os_name);
  });
  ASSERT_TRUE(handle);
  handle->join();
  EXPECT_EQ(full, "capture-watch-4194311");
  // Linux keeps 16 bytes for a thread name, terminator included, so 15 characters survive.
  EXPECT_STREQ(os_name, "capture-watch-4");
}

TEST(Threads, StackSizeIsTheOneAskedFor) {
  std::size_t stack = 0;
  auto handle = base::spawn_thread("stack-probe", 8 * 1024 * 1024, [&] {
    pthread_attr_t attributes;
    // This reads the running thread's actual attributes, not the defaults, and what it fills in
    // has to be destroyed again.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack);
    pthread_attr_destroy(&attributes);
  });
  ASSERT_TRUE(handle);
  handle->join();
  EXPECT_EQ(stack, 8u * 1024 * 1024);
}

TEST(Threads, RefusedSpawnReportsTheSystemText) {
  // The name matches the spawn below, and the text has to come back unchanged as that spawn's
  // error message.
  base::fail_thread_spawn_for_testing("refused", "Resource temporarily unavailable");
  auto refused = base::spawn_detached("refused", [] {});
  base::fail_thread_spawn_for_testing("", "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Resource temporarily unavailable");
}

}  // namespace
}  // namespace brelvano::app
