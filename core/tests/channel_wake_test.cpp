#include "brelvano/core/channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace brelvano::core {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ChannelWakeTest, AWakeEndsTheWaitWithoutAValueAndIsSeenOnce) {
  auto [tx, rx] = make_channel<int>();
  const ChannelWaker waker = rx.waker();
  RecvStatus status = RecvStatus::value;
  waker.wake();  // before anybody waits: kept for the next wait
  EXPECT_FALSE(rx.recv_until_woken(Clock::now() + 10s, &status));
  EXPECT_EQ(status, RecvStatus::woken);
  EXPECT_FALSE(rx.recv_until_woken(Clock::now() + 1ms, &status));
  EXPECT_EQ(status, RecvStatus::timeout);

  std::thread other([&] {
    std::this_thread::sleep_for(20ms);
    waker.wake();
  });
  const auto start = Clock::now();
  EXPECT_FALSE(rx.recv_until_woken(start + 30s, &status));
  other.join();
  EXPECT_EQ(status, RecvStatus::woken);

  // A value and a wake together: the value comes first, the wake stays seen.
  waker.wake();
  ASSERT_TRUE(tx.send(5));
  EXPECT_EQ(rx.recv_until_woken(Clock::now() + 1s, &status), 5);
  EXPECT_EQ(status, RecvStatus::value);
  EXPECT_FALSE(rx.recv_until_woken(Clock::now() + 1ms, &status));
  EXPECT_EQ(status, RecvStatus::timeout);
  // recv_until itself never ends for a wake.
  waker.wake();
  EXPECT_FALSE(rx.recv_until(Clock::now() + 5ms, &status));
  EXPECT_EQ(status, RecvStatus::timeout);
}

TEST(ChannelWakeTest, ClosedChannelsAndGoneReceivers) {
  ChannelWaker waker;
  {
    auto [tx, rx] = make_channel<int>();
    waker = rx.waker();
    tx = Sender<int>{};
    RecvStatus status = RecvStatus::value;
    waker.wake();
    EXPECT_FALSE(rx.recv_until_woken(Clock::now() + 1s, &status));
    EXPECT_EQ(status, RecvStatus::disconnected);
  }
  waker.wake();  // the channel is gone: nothing happens
}

}  // namespace
}  // namespace brelvano::core
