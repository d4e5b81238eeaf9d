/*
 * Checks two blocking helpers across real threads: a Parker whose wake-ups collapse into one
 * stored permit, and a StopFlag that can be set once and then stays set.
 */
#include "brelvano/core/parker.hpp"
#include "brelvano/core/stop_flag.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace brelvano::core {
namespace {

using namespace std::chrono_literals;

TEST(Parker, AWakeBeforeTheParkIsKeptOnceAndTheParkTimesOutOtherwise) {
  Parker parker;
  EXPECT_FALSE(parker.park_for(5ms)) << "nobody woke it";
  parker.unpark();
  parker.unpark();  // one permit, never more
  EXPECT_TRUE(parker.park_for(5s));
  EXPECT_FALSE(parker.park_for(5ms));

  std::thread waker([&] {
    std::this_thread::sleep_for(10ms);
    parker.unpark();
  });
  EXPECT_TRUE(parker.park_for(5s));
  waker.join();
}

TEST(StopFlag, OnlyTheFirstStopCountsAndAWaiterWakesAtOnce) {
  StopFlag flag;
  EXPECT_FALSE(flag.stopped());
  EXPECT_FALSE(flag.wait_for(5ms));
  std::thread stopper([&] {
    std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(flag.stop());
  });
  // The 4 s limit sits below the 5 s timeout, so a wait that noticed the flag only at its deadline
  // would return true and still fail.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(flag.wait_for(5s));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  stopper.join();
  EXPECT_TRUE(flag.stopped());
  EXPECT_FALSE(flag.stop());
  EXPECT_TRUE(flag.wait_for(0ms));
}

}  // namespace
}  // namespace brelvano::core
