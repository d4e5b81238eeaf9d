/*
 * Checks the gate between a capture source and the user's callback. Frames enter through
 * on_frame(), which holds back only the newest while the window is minimised, or through
 * deliver_frame(), which skips the hold; a frame older than the last delivered one is dropped.
 * set_minimized() sends any due frame ahead of the state change, and send_stopped() or stop()
 * closes the gate for good, the first with a Stopped event and the second silently. EventLog turns
 * what gets through into short strings compared in order, and a stress test races producers,
 * minimising and stopping.
 */
#include "brelvano/capture/stream_sink.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "brelvano/capture/frame_copy.hpp"
#include "brelvano/base/log.hpp"

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

namespace brelvano::capture {
namespace {

Frame frame_at(std::uint64_t secs, std::uint32_t nanos = 0) {
  Frame frame;
  frame.window = 5;
  frame.width = 2;
  frame.height = 2;
  frame.stride = 8;
  frame.pixels = allocate_pixels(16);
  frame.timestamp = {secs, nanos};
  return frame;
}

// What the callback saw, as a compact log: "F3" is a frame at 3 s, "M1"/"M0"
// Minimized(true/false), "S:<reason>" Stopped.
struct EventLog {
  std::mutex mutex;
  std::vector<std::string> events;

  // The returned callback keeps a pointer to this log, so the log has to outlive the sink; the
  // tests declare it first.
  StreamCallback callback() {
    return make_stream_callback([this](StreamEvent event) {
      std::lock_guard lock(mutex);
      if (auto* f = std::get_if<Frame>(&event)) {
        // Nanoseconds are appended as a plain number, so 5 s and 1 ns reads F5.1 and is not a
        // decimal fraction.
        events.push_back("F" + std::to_string(f->timestamp.secs) +
                         (f->timestamp.nanos ? "." + std::to_string(f->timestamp.nanos) : ""));
      } else if (auto* m = std::get_if<Minimized>(&event)) {
        events.push_back(m->minimized ? "M1" : "M0");
      } else {
        events.push_back("S:" + debug_string(std::get<Stopped>(event).reason));
      }
    });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(events, {});
  }
};

using Events = std::vector<std::string>;

TEST(StreamSink, FramesNeverGoBackInTime) {
  EventLog log;
  StreamSink sink(5, log.callback());
  sink.deliver_frame(frame_at(5));
  sink.deliver_frame(frame_at(4));     // earlier: dropped
  sink.deliver_frame(frame_at(5));     // equal: accepted
  sink.deliver_frame(frame_at(5, 1));  // later by a nanosecond
  sink.deliver_frame(frame_at(0));     // zero: always accepted, the new reference
  sink.deliver_frame(frame_at(1));
  // F1 passes although F5.1 went out earlier, because the zero timestamp reset the reference to
  // compare with.
  EXPECT_EQ(log.take(), (Events{"F5", "F5", "F5.1", "F0", "F1"}));
}

TEST(StreamSink, FramesAreHeldWhileMinimisedAndOnlyTheNewestReturns) {
  EventLog log;
  StreamSink sink(5, log.callback());
  sink.on_frame(frame_at(1));
  EXPECT_TRUE(sink.set_minimized(true));
  EXPECT_FALSE(sink.set_minimized(true)) << "an unchanged state sends nothing";
  sink.on_frame(frame_at(2));
  sink.on_frame(frame_at(3));
  // The repeated F1 has a timestamp equal to the last delivered one, which the time check lets
  // through. Frame 2 never appears in this test, as frame 3 replaced it while held.
  EXPECT_EQ(log.take(), (Events{"F1", "F1", "M1"})) << "the last frame again, then Minimized";
  EXPECT_TRUE(sink.set_minimized(false));
  EXPECT_EQ(log.take(), (Events{"F3", "M0"}));
  sink.on_frame(frame_at(4));
  EXPECT_EQ(log.take(), (Events{"F4"}));
}

TEST(StreamSink, AHeldFrameOlderThanTheLastDeliveredIsDropped) {
  EventLog log;
  StreamSink sink(5, log.callback());
  sink.set_minimized(true);
  sink.on_frame(frame_at(2));
  sink.deliver_frame(frame_at(9));  // e.g. a re-delivery that went out meanwhile
  sink.set_minimized(false);
  // Frame 2 was held, but 9 went out before the window came back, so restoring sends only M0.
  EXPECT_EQ(log.take(), (Events{"M1", "F9", "M0"}));
}

TEST(StreamSink, MinimisingDropsWhatWasHeldBefore) {
  EventLog log;
  StreamSink sink(5, log.callback());
  sink.set_minimized(true);
  sink.on_frame(frame_at(2));
  sink.set_minimized(false);
  sink.set_minimized(true);
  sink.set_minimized(false);
  // The second F2 is the last frame sent again by the second minimising, not a held one; the final
  // restore finds nothing held and sends just M0.
  EXPECT_EQ(log.take(), (Events{"M1", "F2", "M0", "F2", "M1", "M0"}));
}

TEST(StreamSink, StoppedGoesOutOnceAndNothingFollowsIt) {
  EventLog log;
  StreamSink sink(5, log.callback());
  sink.on_frame(frame_at(1));
  EXPECT_TRUE(sink.send_stopped(WindowClosed{}));
  EXPECT_FALSE(sink.send_stopped(PermissionLost{}));
  sink.on_frame(frame_at(2));
  sink.deliver_frame(frame_at(3));
  sink.set_minimized(true);
  EXPECT_EQ(log.take(), (Events{"F1", "S:WindowClosed"}));
}

TEST(StreamSink, AStoppedStreamSendsNoStoppedEvent) {
  EventLog log;
  StreamSink sink(5, log.callback());
  sink.stop();
  sink.stop();
  EXPECT_FALSE(sink.send_stopped(WindowClosed{}));
  sink.on_frame(frame_at(1));
  EXPECT_TRUE(log.take().empty());
}

TEST(StreamSink, StoppingFromInsideTheCallbackDoesNotWaitForItself) {
  std::shared_ptr<StreamSink> sink;
  int calls = 0;
  sink = std::make_shared<StreamSink>(5, make_stream_callback([&](StreamEvent) {
                                        ++calls;
                                        // A stop() from another thread has to let a running
                                        // callback finish; here that callback is the caller, so
                                        // waiting would deadlock. The second delivery then finds
                                        // the sink stopped, leaving calls at 1.
                                        sink->stop();
                                      }));
  sink->deliver_frame(frame_at(1));
  sink->deliver_frame(frame_at(2));
  EXPECT_EQ(calls, 1);
}

// Many threads race: producers deliver frames, the "watcher" tries to end the
// stream by itself, and the stop runs at a random moment. After the stop
// returns, nothing reaches the callback; Stopped never goes out twice.
TEST(StreamSinkStress, NothingAfterStopAndStoppedAtMostOnce) {
  for (int round = 0; round < 200; ++round) {
    std::atomic<bool> stop_returned{false};
    std::atomic<int> after_stop{0};
    std::atomic<int> stopped_events{0};
    auto sink = std::make_shared<StreamSink>(
        5, make_stream_callback([&](StreamEvent event) {
          // The flag is set only once stop() has returned, so a callback that sees it has started
          // too late or overrun the stop.
          if (stop_returned.load()) {
            after_stop.fetch_add(1);
          }
          if (std::holds_alternative<Stopped>(event)) {
            stopped_events.fetch_add(1);
          }
        }));
    std::vector<std::thread> threads;
    for (int p = 0; p < 3; ++p) {
      threads.emplace_back([&, p] {
        for (std::uint64_t i = 1; i < 60; ++i) {
          // The three producers use the same seconds with nanos 0, 1 and 2, so timestamps
          // interleave and the ordering check is raced as well.
          sink->on_frame(frame_at(i, static_cast<std::uint32_t>(p)));
        }
      });
    }
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        sink->set_minimized(i % 2 == 0);
      }
      // Even rounds offer two reasons in a row. At most one may go out, and none when stop() wins,
      // hence the upper bound instead of an exact count below.
      if (round % 2 == 0) {
        sink->send_stopped(WindowClosed{});
      }
      sink->send_stopped(PermissionLost{});
    });
    threads.emplace_back([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(round % 50));
      sink->stop();
      stop_returned.store(true);
      sink->stop();
    });
    for (auto& t : threads) {
      t.join();
    }
    ASSERT_EQ(after_stop.load(), 0) << "round " << round;
    ASSERT_LE(stopped_events.load(), 1) << "round " << round;
  }
}

}  // namespace
}  // namespace brelvano::capture

namespace brelvano::capture {
namespace {

TEST(StreamSink, StoppingByItselfLogsTheReasonOnce) {
  auto logger = base::log_target("brelvano_capture::stream_sink_test");
  auto lines = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  logger->sinks().push_back(lines);
  logger->set_level(spdlog::level::info);
  lines->set_pattern("%v");
  EventLog log;
  // The third argument names the logger the sink writes to and has to match the one fitted with
  // the ring buffer above.
  StreamSink sink(4194311, log.callback(), "brelvano_capture::stream_sink_test");
  EXPECT_TRUE(sink.send_stopped(WindowClosed{}));
  EXPECT_FALSE(sink.send_stopped(StopError{CaptureError::backend("X connection lost")}));
  auto logged = lines->last_formatted();
  for (auto& line : logged) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"capture 4194311: stopped (WindowClosed)"}));
  EXPECT_EQ(log.take(), (Events{"S:WindowClosed"}));
  // The handle's own stop says nothing.
  StreamSink quiet(7, log.callback(), "brelvano_capture::stream_sink_test");
  quiet.stop();
  EXPECT_FALSE(quiet.send_stopped(WindowClosed{}));
  // Still the one line from the first sink: neither stop() nor the refused send_stopped() logged
  // anything.
  EXPECT_EQ(lines->last_formatted().size(), 1u);
}

}  // namespace
}  // namespace brelvano::capture
