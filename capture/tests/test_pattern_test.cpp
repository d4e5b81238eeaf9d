/*
 * Checks a capture backend that draws its own windows, so streaming can be tested without
 * capturing a real one. The first tests examine the drawn pictures, the animation phase and the
 * frame period as plain functions with computed values. The stream tests start a generator thread
 * and let Recorder gather its frames; dropping the StreamHandle stops the stream, joins the thread
 * and releases the callback. A stop made inside the callback cannot join its own thread, so that
 * one is left for join_stream_threads() to collect.
 */
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/capture/stream_threads.hpp"

#include "../../base/tests/support/time_scale.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace brelvano::capture {
namespace {

using namespace std::chrono_literals;

// Fields follow the byte order in the buffer: blue, green, red, alpha. The expected colours below
// are written that way round, so yellow is {16, 235, 235, 255}.
struct Bgra {
  std::uint8_t b, g, r, a;
  friend bool operator==(const Bgra&, const Bgra&) = default;
};

// Assumes rows without padding, as render_test_pattern produces them: with width 1600, pixel (0,
// 64) starts at byte 409,600.
Bgra pixel_at(const std::vector<std::uint8_t>& buffer, std::uint32_t width, std::uint32_t x,
              std::uint32_t y) {
  const std::size_t i = (std::size_t{y} * width + x) * 4;
  return {buffer[i], buffer[i + 1], buffer[i + 2], buffer[i + 3]};
}

constexpr Bgra kDark{52, 44, 40, 255};
constexpr Bgra kLight{230, 220, 220, 255};
constexpr Bgra kWhite{235, 235, 235, 255};

TEST(TestPatternWindows, TheThreeFixedWindows) {
  struct Row {
    WindowId id;
    const char* title;
    WindowFrame frame;
    std::uint32_t pw, ph;
  };
  // Pixel sizes are twice the window frame in both directions, for example 800 by 500 gives 1600
  // by 1000.
  const Row rows[] = {
      {9000001, "Checker 16:10", {0, 0, 800, 500}, 1600, 1000},
      {9000002, "Colour bars 4:3", {0, 0, 512, 384}, 1024, 768},
      {9000003, "Checker portrait 9:16", {0, 0, 360, 640}, 720, 1280},
  };
  const auto windows = build_test_pattern_windows();
  ASSERT_EQ(windows.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& w = windows[i];
    EXPECT_EQ(w.info.id, rows[i].id);
    EXPECT_EQ(w.info.title, rows[i].title);
    EXPECT_EQ(w.info.frame, rows[i].frame);
    EXPECT_EQ(w.pixel_width, rows[i].pw);
    EXPECT_EQ(w.pixel_height, rows[i].ph);
    EXPECT_EQ(w.info.app_name, "Test Pattern");
    EXPECT_EQ(w.info.app_id, "dev.brelvano.test." + std::to_string(rows[i].id));
    EXPECT_EQ(w.info.pid, 1);
    EXPECT_EQ(w.info.z_order, static_cast<std::int32_t>(rows[i].id));
    EXPECT_FALSE(w.info.is_minimized);
    EXPECT_TRUE(w.info.is_on_screen);
    EXPECT_FALSE(w.info.owner);
  }
  TestPatternBackend backend;
  auto listed = backend.list_windows();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 3u);
  EXPECT_EQ((*listed)[1], windows[1].info);
}

TEST(TestPatternPicture, CheckerboardAtPhaseZero) {
  const auto buffer = render_test_pattern(1600, 1000, 9000001, 0.0f);
  ASSERT_EQ(buffer.size(), 1600u * 4 * 1000);
  EXPECT_EQ(pixel_at(buffer, 1600, 0, 0), kDark);
  EXPECT_EQ(pixel_at(buffer, 1600, 63, 63), kDark);
  EXPECT_EQ(pixel_at(buffer, 1600, 64, 0), kLight);
  EXPECT_EQ(pixel_at(buffer, 1600, 0, 64), kLight);
  EXPECT_EQ(pixel_at(buffer, 1600, 64, 64), kDark);
  // 25 squares across: the colour changes 24 times along a row.
  int changes = 0;
  for (std::uint32_t x = 1; x < 1600; ++x) {
    changes += !(pixel_at(buffer, 1600, x, 10) == pixel_at(buffer, 1600, x - 1, 10));
  }
  EXPECT_EQ(changes, 24);
  for (std::size_t i = 3; i < buffer.size(); i += 4) {
    ASSERT_EQ(buffer[i], 255);
  }
}

TEST(TestPatternPicture, CheckerboardStepsBySquaresAsThePhaseGrows) {
  // shift = floor(phase * 1600): 65 at phase 0.041 flips the board.
  const auto before = render_test_pattern(1600, 1000, 9000003, 0.039f);
  // At 0.039 the shift is 62 pixels, still inside the first 64-pixel square; at 0.041 column 0
  // falls into the next one. The size comes from the arguments, so the portrait window's id can be
  // drawn at 1600 by 1000.
  const auto after = render_test_pattern(1600, 1000, 9000003, 0.041f);
  EXPECT_EQ(pixel_at(before, 1600, 0, 0), kDark);
  EXPECT_EQ(pixel_at(after, 1600, 0, 0), kLight);
}

TEST(TestPatternPicture, ColourBarsOverAGreyRampAtPhaseZero) {
  const std::uint32_t w = 1024;
  const std::uint32_t h = 768;
  const auto buffer = render_test_pattern(w, h, 9000002, 0.0f);
  ASSERT_EQ(buffer.size(), std::size_t{w} * 4 * h);
  EXPECT_EQ(pixel_at(buffer, w, 0, 0), kWhite);
  // Bars of about 146 pixels: bar 0 ends at column 146, blue fills the last one.
  EXPECT_EQ(pixel_at(buffer, w, 146, 0), kWhite);
  // 1024 / 7 is about 146.3, so column 147 is the first one past the edge of bar 0.
  EXPECT_EQ(pixel_at(buffer, w, 147, 0), (Bgra{16, 235, 235, 255}));  // yellow
  EXPECT_EQ(pixel_at(buffer, w, 1023, 0), (Bgra{235, 16, 16, 255}));  // blue
  // Rows 0..576 are bars, 577..767 the ramp.
  EXPECT_EQ(pixel_at(buffer, w, 0, 576), kWhite);
  EXPECT_EQ(pixel_at(buffer, w, 0, 577), (Bgra{0, 0, 0, 255}));
  // Grey is x * 255 / 1024 cut down to a whole number: 127.5 becomes 127, and column 1023 gives
  // 254.75, so 254.
  EXPECT_EQ(pixel_at(buffer, w, 512, 700), (Bgra{127, 127, 127, 255}));
  EXPECT_EQ(pixel_at(buffer, w, 1023, 767), (Bgra{254, 254, 254, 255}));
}

TEST(TestPatternPicture, EmptySizesGiveAnEmptyBuffer) {
  EXPECT_TRUE(render_test_pattern(0, 10, 9000001, 0.0f).empty());
  EXPECT_TRUE(render_test_pattern(10, 0, 9000002, 0.0f).empty());
}

TEST(TestPatternTiming, PhaseCyclesEveryTenSeconds) {
  EXPECT_FLOAT_EQ(test_pattern_phase({0, 0}), 0.0f);
  EXPECT_NEAR(test_pattern_phase({5, 0}), 0.5f, 1e-6);
  EXPECT_NEAR(test_pattern_phase({12, 500'000'000}), 0.25f, 1e-5);
  // A rate of 0 counts as 1 per second; 1000 would mean 1 ms but is raised to the 5 ms minimum.
  // For 30 the division truncates 33,333,333.3 ns.
  EXPECT_EQ(test_pattern_period(0), std::chrono::seconds(1));
  EXPECT_EQ(test_pattern_period(30), std::chrono::nanoseconds(33'333'333));
  EXPECT_EQ(test_pattern_period(1000), std::chrono::milliseconds(5));
}

// Collects a stream's frames for the tests below.
struct Recorder {
  // Guards the fields below, which the stream's thread fills while the test reads them.
  // wait_for_frames() locks it itself, so it must not be held when calling that.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Frame> frames;
  std::vector<std::chrono::steady_clock::time_point> arrivals;
  std::string thread_name;
  int other_events = 0;

  // The callback points back to this recorder, so the stream has to end first; the tests declare
  // the handle after the recorder, which destroys it earlier.
  StreamCallback callback() {
    return make_stream_callback([this](StreamEvent event) {
      std::lock_guard lock(mutex);
      if (auto* frame = std::get_if<Frame>(&event)) {
        if (frames.empty()) {
          // Linux limits a thread name to 15 bytes plus the terminating zero, which is why the
          // longer stream name arrives cut.
          char name[16] = {};
          pthread_getname_np(pthread_self(), name, sizeof name);
          thread_name = name;
        }
        frames.push_back(std::move(*frame));
        arrivals.push_back(std::chrono::steady_clock::now());
      } else {
        ++other_events;
      }
      changed.notify_all();
    });
  }

  bool wait_for_frames(std::size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, brelvano::testing::scaled(timeout), [&] { return frames.size() >= n; });
  }
};

TEST(TestPatternStream, ColourBarFramesKeepTheirSizeWhateverTheCaps) {
  TestPatternBackend backend;
  Recorder recorder;
  {
    auto handle = backend.start(9000002, {64, 64, 200, 3, true}, recorder.callback());
    ASSERT_TRUE(handle);
    ASSERT_TRUE(recorder.wait_for_frames(3, 5s));
  }
  std::lock_guard lock(recorder.mutex);
  for (const auto& frame : recorder.frames) {
    EXPECT_EQ(frame.window, 9000002u);
    EXPECT_EQ(frame.width, 1024u);
    EXPECT_EQ(frame.height, 768u);
    EXPECT_EQ(frame.stride, 4096u);
  }
  EXPECT_LT(recorder.frames.front().timestamp.secs, 1u) << "timestamps begin near zero";
  EXPECT_LT(recorder.frames.front().timestamp, recorder.frames.back().timestamp);
  EXPECT_EQ(recorder.thread_name, "capture-test-90") << "15 bytes of \"capture-test-9000002\"";
  EXPECT_EQ(recorder.other_events, 0) << "the generator never sends Minimized or Stopped";
}

TEST(TestPatternStream, FpsZeroRunsAtOneFrameASecond) {
  TestPatternBackend backend;
  Recorder recorder;
  auto handle = backend.start(9000001, {3840, 2160, 0, 3, false}, recorder.callback());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(recorder.wait_for_frames(2, 5s));
  // Declared after handle, so the mutex is released before the handle stops the stream. The other
  // way round, the stop would wait for a thread whose callback could be blocked on this mutex.
  std::lock_guard lock(recorder.mutex);
  const auto gap = recorder.arrivals[1] - recorder.arrivals[0];
  // Arrival times are measured in the callback and may jitter, hence the 50 ms of slack; the
  // timestamps below must be at least a full second apart.
  EXPECT_GE(gap, 950ms);
  EXPECT_LT(gap, brelvano::testing::scaled(1500ms));
  const auto stamp_gap = recorder.frames[1].timestamp.secs * 1'000'000'000ull +
                         recorder.frames[1].timestamp.nanos -
                         (recorder.frames[0].timestamp.secs * 1'000'000'000ull +
                          recorder.frames[0].timestamp.nanos);
  EXPECT_GE(stamp_gap, 1'000'000'000ull);
}

TEST(TestPatternStream, StoppingLetsTheCallbackGoAtOnce) {
  TestPatternBackend backend;
  Recorder recorder;
  auto callback = recorder.callback();
  std::weak_ptr<const StreamCallbackFn> weak = callback;
  auto handle = backend.start(9000001, {0, 0, 0, 3, false}, std::move(callback));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(recorder.wait_for_frames(1, 5s));
  { auto dropped = std::move(*handle); }
  // After its first frame the generator waits about a second for the next; the callback can go
  // within this deadline only if the stop interrupts that wait.
  const auto deadline = std::chrono::steady_clock::now() + brelvano::testing::scaled(300ms);
  while (!weak.expired() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(weak.expired()) << "the 1 Hz generator does not sleep out its second";
}

// Threads of this process whose (cut) name starts with `prefix`.
int threads_named(std::string_view prefix) {
  int count = 0;
  // On Linux each thread has a directory here whose comm file holds its name, cut to 15 bytes, so
  // a longer prefix would never match. A thread that ends between the listing and the read yields
  // an empty name and is not counted.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name.starts_with(prefix)) ++count;
  }
  return count;
}

// No stream thread is left running once its stop returns: none can still log or deliver
// while the process ends and destroys what they use.
TEST(TestPatternStream, StoppingEndsTheStreamThreadBeforeItReturns) {
  TestPatternBackend backend;
  Recorder recorder;
  auto callback = recorder.callback();
  std::weak_ptr<const StreamCallbackFn> weak = callback;
  auto handle = backend.start(9000003, {0, 0, 60, 3, false}, std::move(callback));
  ASSERT_TRUE(handle);
  ASSERT_TRUE(recorder.wait_for_frames(1, 5s));
  EXPECT_EQ(threads_named("capture-test-90"), 1);
  { auto dropped = std::move(*handle); }
  // No polling here: the dropped handle has joined the thread, so the callback must already be
  // gone.
  EXPECT_TRUE(weak.expired()) << "the thread has let go of everything it held";
  EXPECT_EQ(threads_named("capture-test-90"), 0);
}

// A stop from inside the stream's own callback cannot wait for its own thread: it returns,
// and the thread is joined later (here by the exit's wait).
TEST(TestPatternStream, AStopFromItsOwnCallbackDoesNotWaitForItself) {
  TestPatternBackend backend;
  std::mutex mutex;
  // Shared with the stream's thread, which may deliver before the handle is stored below;
  // resetting an empty optional does nothing then, and a later frame performs the stop.
  std::optional<StreamHandle> handle;
  std::atomic<int> frames{0};
  auto started = backend.start(9000001, {0, 0, 60, 3, false}, make_stream_callback([&](StreamEvent) {
                                 ++frames;
                                 std::lock_guard lock(mutex);
                                 handle.reset();
                               }));
  ASSERT_TRUE(started);
  {
    std::lock_guard lock(mutex);
    handle = std::move(*started);
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(mutex);
      if (!handle) break;
    }
    std::this_thread::sleep_for(1ms);
  }
  // A result of 0 means no thread was left over when the limit ended, so the one that stopped
  // itself has been joined.
  EXPECT_EQ(join_stream_threads(5s), 0u);
  EXPECT_EQ(threads_named("capture-test-90"), 0);
  EXPECT_GE(frames.load(), 1);
}

TEST(StreamThreads, AJoinWaitsOnlyAsLongAsItIsAllowed) {
  std::atomic<bool> release{false};
  auto id = start_stream_thread("stream-test", [&] {
    while (!release.load()) std::this_thread::sleep_for(1ms);
  });
  ASSERT_TRUE(id);
  // The body spins until release is set, so the short limit must run out. A failed join leaves the
  // thread available for the next try.
  EXPECT_FALSE(join_stream_thread(*id, 20ms));
  release.store(true);
  EXPECT_TRUE(join_stream_thread(*id, 5s));
  EXPECT_TRUE(join_stream_thread(*id, 5s)) << "a second join of a joined thread is a no-op";
  // An exception leaving the body ends the thread alone.
  auto throwing = start_stream_thread("stream-test", [] { throw std::runtime_error("x"); });
  ASSERT_TRUE(throwing);
  // Uncaught in a plain std::thread, the exception would end the whole process; here the thread
  // finishes and can be joined as usual.
  EXPECT_TRUE(join_stream_thread(*throwing, 5s));
  EXPECT_EQ(join_stream_threads(1s), 0u);
}

TEST(TestPatternStream, AHighRateIsHeldToTheFiveMillisecondFloor) {
  TestPatternBackend backend;
  Recorder recorder;
  auto handle = backend.start(9000003, {3840, 2160, 1000, 3, false}, recorder.callback());
  ASSERT_TRUE(handle);
  ASSERT_TRUE(recorder.wait_for_frames(6, 5s));
  std::lock_guard lock(recorder.mutex);
  for (std::size_t i = 1; i < recorder.arrivals.size(); ++i) {
    // 1000 frames a second would be 1 ms apart, far below this bound. 4.9 ms leaves a little room
    // for jitter under the 5 ms floor.
    EXPECT_GE(recorder.arrivals[i] - recorder.arrivals[i - 1], 4900us);
  }
}

TEST(TestPatternStream, AnUnknownWindowIsNotFound) {
  TestPatternBackend backend;
  auto callback = make_stream_callback([](StreamEvent) {});
  std::weak_ptr<const StreamCallbackFn> weak = callback;
  auto result = backend.start(12345, {}, std::move(callback));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), CaptureError::window_not_found(12345));
  EXPECT_EQ(result.error().message(), "window 12345 not found or no longer shareable");
  EXPECT_TRUE(weak.expired()) << "the callback is released on an error";
}

TEST(TestPatternBackend, StillsAndPermissions) {
  TestPatternBackend backend;
  EXPECT_EQ(backend.name(), "test-pattern");
  EXPECT_EQ(backend.permission_state(), PermissionState::NotRequired);
  EXPECT_EQ(backend.request_permission(), PermissionState::NotRequired);
  EXPECT_EQ(backend.thumbnail(9000001, 320, 200, true).error(),
            CaptureError::unsupported("thumbnails"));
  EXPECT_TRUE(backend.thumbnails({}, 320, 200, true).empty());
  // A repeated id and an unknown one both keep their place: three ids give three results, with the
  // same error for 77 as for a real window.
  const WindowId ids[] = {9000001, 9000001, 77};
  auto results = backend.thumbnails(ids, 320, 200, false);
  ASSERT_EQ(results.size(), 3u);
  for (const auto& result : results) {
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "unsupported: thumbnails");
  }
  EXPECT_FALSE(backend.app_icon(1, 64));
}

}  // namespace
}  // namespace brelvano::capture
