/*
 * Serves synthetic capture streams from a small fixed set of windows, with pixels computed instead
 * of captured. Starting a stream looks up the window, then creates a sink and a parker that the
 * generator thread and the returned handle share. The thread turns elapsed time into a phase,
 * renders the picture for that phase into a pooled buffer and delivers it through the sink, then
 * parks for one period. Stopping goes the other way: the handle stops the sink, wakes the parker
 * and joins the thread. The picture depends on size, window id and phase alone, so equal inputs
 * give equal pixels.
 */
#include "brelvano/capture/test_pattern.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <system_error>

#include "brelvano/capture/frame_copy.hpp"
#include "brelvano/capture/stream_sink.hpp"
#include "brelvano/capture/stream_threads.hpp"
#include "brelvano/base/log.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/core/parker.hpp"
#include "brelvano/core/numeric.hpp"

namespace brelvano::capture {
namespace {

constexpr std::uint8_t kDark[3] = {40, 44, 52};     // RGB
constexpr std::uint8_t kLight[3] = {220, 220, 230};  // RGB
// Indexed from the left by the bar formula in render_test_pattern_into, which relies on there
// being seven entries.
constexpr std::uint8_t kBars[7][3] = {
    {235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16},
    {235, 16, 235},  {235, 16, 16},  {16, 16, 235},
};

TestPatternWindow make_window(WindowId id, const char* title, WindowFrame frame,
                              std::uint32_t pixel_width, std::uint32_t pixel_height) {
  TestPatternWindow window;
  window.info.id = id;
  window.info.pid = 1;
  window.info.app_name = "Test Pattern";
  window.info.app_id = fmt::format("dev.brelvano.test.{}", id);
  window.info.title = title;
  window.info.frame = frame;
  window.info.z_order = static_cast<std::int32_t>(id);
  window.info.is_minimized = false;
  window.info.is_on_screen = true;
  window.pixel_width = pixel_width;
  window.pixel_height = pixel_height;
  return window;
}

// Writes one opaque pixel in B, G, R, A byte order from a colour given as R, G, B.
inline void put(std::uint8_t* p, const std::uint8_t rgb[3]) noexcept {
  p[0] = rgb[2];
  p[1] = rgb[1];
  p[2] = rgb[0];
  p[3] = 255;
}

// The generator of one stream, on its own "capture-test-{}" thread. It sleeps in `wake`
// between frames, and a stop wakes it, so that the thread and the app's callback are let go
// at once (at 1 Hz it would sleep on for up to a second).
void test_pattern_generator(std::shared_ptr<StreamSink> sink, std::shared_ptr<core::Parker> wake,
                            std::chrono::nanoseconds period, std::uint32_t width,
                            std::uint32_t height) {
  const auto start = std::chrono::steady_clock::now();
  // Widened before multiplying, so the byte count is not cut to 32 bits.
  const std::size_t size = std::size_t{width} * 4 * height;
  PixelPool pool;  // every frame is the same size: its buffers come round again
  while (!sink->stopped()) {
    // The phase follows the clock, not a frame count: a late frame jumps ahead and the motion
    // keeps its speed.
    auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed.count() < 0) {
      elapsed = {};
    }
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    // Splits the total into whole seconds and the rest: 1'250'000'000 ns becomes 1 s and
    // 250'000'000 ns.
    const FrameTime time{static_cast<std::uint64_t>(ns / 1'000'000'000),
                         static_cast<std::uint32_t>(ns % 1'000'000'000)};
    auto pixels = pool.acquire(size);
    render_test_pattern_into(pixels.get(), width, height, sink->window(),
                             test_pattern_phase(time));
    Frame frame;
    frame.window = sink->window();
    frame.width = width;
    frame.height = height;
    frame.stride = width * 4;
    frame.timestamp = time;
    frame.pixels = std::move(pixels);
    // Runs the app's callback on this thread, so a slow callback delays the next frame. The frame
    // goes straight to delivery and skips the minimized hold of on_frame.
    sink->deliver_frame(std::move(frame));
    // The wait starts after rendering and delivery, so the real interval is the period plus the
    // time those took.
    if (wake->park_for(period)) {
      break;
    }
  }
}

}  // namespace

// Pixel sizes are twice the frame sizes. The parity of the id matters: the renderer draws a
// checker for odd ids and bars for even ones.
std::array<TestPatternWindow, 3> build_test_pattern_windows() {
  return {
      make_window(9000001, "Checker 16:10", {0, 0, 800, 500}, 1600, 1000),
      make_window(9000002, "Colour bars 4:3", {0, 0, 512, 384}, 1024, 768),
      make_window(9000003, "Checker portrait 9:16", {0, 0, 360, 640}, 720, 1280),
  };
}

std::vector<WindowInfo> list_test_pattern_windows() {
  std::vector<WindowInfo> out;
  for (auto& window : build_test_pattern_windows()) {
    out.push_back(std::move(window.info));
  }
  return out;
}

// One cycle lasts ten seconds and the result stays in [0, 1): 25.5 s gives 2.55, so the phase is
// 0.55.
float test_pattern_phase(FrameTime elapsed) noexcept {
  const float t =
      (static_cast<float>(elapsed.nanos) / 1e9f + static_cast<float>(elapsed.secs)) * 0.1f;
  return t - std::floor(t);
}

// A rate of 0 counts as 1, which also avoids a division by zero. 30 fps gives 33'333'333 ns; 240
// fps would give 4'166'666 ns and is raised to 5 ms, so no period is shorter than that.
std::chrono::nanoseconds test_pattern_period(std::uint32_t fps) noexcept {
  const std::uint32_t rate = fps == 0 ? 1 : fps;
  const std::chrono::nanoseconds period{1'000'000'000LL / rate};
  return std::max(period, std::chrono::nanoseconds{std::chrono::milliseconds{5}});
}

// `out` must have room for width * 4 * height bytes; rows are packed without padding, matching the
// stride the generator sets.
void render_test_pattern_into(std::uint8_t* out, std::uint32_t width, std::uint32_t height,
                              WindowId window, float phase) {
  // Besides having nothing to draw, a zero width would divide by zero in the bar formula.
  if (width == 0 || height == 0) {
    return;
  }
  // The shift is in pixels: phase 0.25 at width 1600 gives 400.
  const std::uint32_t shift =
      core::saturating_cast<std::uint32_t>(std::floor(phase * static_cast<float>(width)));
  const std::uint64_t w = width;
  if (window % 2 == 1) {
    // The checker moves in whole squares of 64 pixels: a shift of 400 counts as 6. Each further
    // square swaps the two colours.
    const std::uint64_t shift_squares = shift / 64;
    for (std::uint32_t y = 0; y < height; ++y) {
      std::uint8_t* row = out + std::size_t{y} * width * 4;
      const std::uint64_t row_squares = y / 64 + shift_squares;
      for (std::uint32_t x = 0; x < width; ++x) {
        // With 6 squares of shift, the pixel at x = 70, y = 0 gets 1 + 0 + 6 = 7, which is odd and
        // therefore light.
        const std::uint64_t k = x / 64 + row_squares;
        put(row + std::size_t{x} * 4, k % 2 == 0 ? kDark : kLight);
      }
    }
    return;
  }
  // For height 768 this is 576: rows 0 to 576 show bars and rows 577 to 767 the grey ramp.
  const std::uint64_t bar_rows_end = (3 * std::uint64_t{height}) / 4;  // inclusive
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = out + std::size_t{y} * width * 4;
    if (y <= bar_rows_end) {
      for (std::uint32_t x = 0; x < width; ++x) {
        // The modulo wraps the bars round the edge and keeps the index at 6 or below. At width
        // 1024 and shift 256, x = 0 gives 256 * 7 / 1024 = 1, the second bar.
        const std::uint64_t bar = (((x + std::uint64_t{shift}) % w) * 7) / w;
        put(row + std::size_t{x} * 4, kBars[bar]);
      }
    } else {
      for (std::uint32_t x = 0; x < width; ++x) {
        // The ramp ignores the phase and stands still. It runs from 0 to just under 255: at width
        // 1024 the last column gives 254.
        const auto grey = static_cast<std::uint8_t>((255 * std::uint64_t{x}) / w);
        const std::uint8_t rgb[3] = {grey, grey, grey};
        put(row + std::size_t{x} * 4, rgb);
      }
    }
  }
}

std::vector<std::uint8_t> render_test_pattern(std::uint32_t width, std::uint32_t height,
                                              WindowId window, float phase) {
  if (width == 0 || height == 0) {
    return {};
  }
  std::vector<std::uint8_t> out(std::size_t{width} * 4 * height);
  render_test_pattern_into(out.data(), width, height, window, phase);
  return out;
}

TestPatternBackend::TestPatternBackend() : windows_(build_test_pattern_windows()) {}

CaptureResult<std::vector<WindowInfo>> TestPatternBackend::list_windows() {
  return list_test_pattern_windows();
}

CaptureResult<StreamHandle> TestPatternBackend::start(WindowId window, const StreamConfig& config,
                                                      StreamCallback callback) {
  const TestPatternWindow* entry = nullptr;
  for (const auto& candidate : windows_) {
    if (candidate.info.id == window) {
      entry = &candidate;
    }
  }
  if (entry == nullptr) {
    return std::unexpected(CaptureError::window_not_found(window));
  }
  // Held by both the thread and the handle, so whichever lets go last frees the sink and the
  // callback in it.
  auto sink = std::make_shared<StreamSink>(window, std::move(callback));
  auto wake = std::make_shared<core::Parker>();
  const auto period = test_pattern_period(config.fps);
  // Copied out so that the thread keeps no pointer into `windows_` and may outlive the backend.
  const std::uint32_t width = entry->pixel_width;
  const std::uint32_t height = entry->pixel_height;
  // The stream thread guards its body: a generator that throws ends its stream alone.
  const auto thread = start_stream_thread(fmt::format("capture-test-{}", window), [sink, wake, period, width, height] {
    test_pattern_generator(sink, wake, period, width, height);
  });
  if (!thread) {
    return std::unexpected(CaptureError::backend(thread.error()));
  }
  return StreamHandle(
      [sink, wake, id = *thread] {
        // stop() comes first: it bars further deliveries and waits for a callback running on
        // another thread. The unpark then ends the generator's sleep, so the join is normally
        // short. Called from inside the callback, both stop() and the join return at once, since a
        // thread cannot wait for itself.
        sink->stop();
        wake->unpark();
        join_stream_thread(id, std::chrono::seconds(5));
      },
      window);
}

CaptureResult<Thumbnail> TestPatternBackend::thumbnail(WindowId, std::uint32_t, std::uint32_t,
                                                       bool) {
  return std::unexpected(CaptureError::unsupported("thumbnails"));
}

// Gives one error per requested window, so results still line up with `windows` by index.
std::vector<CaptureResult<Thumbnail>> TestPatternBackend::thumbnails(
    std::span<const WindowId> windows, std::uint32_t, std::uint32_t, bool) {
  std::vector<CaptureResult<Thumbnail>> out;
  out.reserve(windows.size());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    out.emplace_back(std::unexpected(CaptureError::unsupported("thumbnails")));
  }
  return out;
}

std::optional<Thumbnail> TestPatternBackend::app_icon(std::int32_t, std::uint32_t) {
  return std::nullopt;
}

}  // namespace brelvano::capture
