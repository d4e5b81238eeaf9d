#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "brelvano/capture/test_pattern.hpp"

namespace brelvano::capture {
namespace {

// Streams started and stopped concurrently from many threads: after a handle
// is gone its stream's callback is never called again, and nothing ever sends
// Stopped (the program stopped every one of them).
TEST(TestPatternStress, ConcurrentStartsAndStopsNeverDeliverAfterStop) {
  auto backend = std::make_shared<TestPatternBackend>();
  std::atomic<int> violations{0};
  std::atomic<int> stopped_events{0};
  std::atomic<int> frames{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        auto gone = std::make_shared<std::atomic<bool>>(false);
        auto callback = make_stream_callback([gone, &violations, &stopped_events,
                                              &frames](StreamEvent event) {
          if (gone->load()) {
            violations.fetch_add(1);
          }
          if (std::holds_alternative<Stopped>(event)) {
            stopped_events.fetch_add(1);
          }
          frames.fetch_add(1);
        });
        const WindowId id = kTestPatternFirstId + static_cast<WindowId>((t + i) % 3);
        auto handle = backend->start(id, {0, 0, 1000, 3, false}, std::move(callback));
        ASSERT_TRUE(handle);
        std::this_thread::sleep_for(std::chrono::microseconds((t * 37 + i * 101) % 20000));
        if (i == 0) {
          // Let the first stream of each thread run until it delivered, so that
          // stops also race deliveries that are under way.
          const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
          while (frames.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }
        {
          auto dropped = std::move(*handle);
        }
        gone->store(true);
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  // Give stragglers the chance to misbehave before judging.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(stopped_events.load(), 0);
  EXPECT_GT(frames.load(), 0);
}

}  // namespace
}  // namespace brelvano::capture
