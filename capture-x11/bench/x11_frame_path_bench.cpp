// The X11 frame path under load: 1920x1080 windows repainted at the stream's
// rate by another client, captured through Composite, DAMAGE and MIT-SHM into
// latest-frame slots. Reports delivered frames per second, this process's CPU
// time per frame and the paint-to-slot latency (p50, p99). Needs a display:
//   scripts/with-display.sh build/capture-x11/brelvano_capture_x11_bench

#include <benchmark/benchmark.h>
#include <time.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "brelvano/capture/frame_slot.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

namespace brelvano::capture_x11 {
namespace {

using Clock = std::chrono::steady_clock;

double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Paint times by sequence number; the sequence is painted into the window as
// its colour, so a frame tells which paint it shows.
struct PaintLog {
  std::mutex mutex;
  std::vector<Clock::time_point> painted;
  std::vector<double> latencies_ms;
};

void BM_X11FramePath(benchmark::State& state) {
  const int windows = static_cast<int>(state.range(0));
  const auto fps = static_cast<std::uint32_t>(state.range(1));
  auto backend = X11CaptureBackend::create();
  if (!backend) {
    state.SkipWithError("no X display");
    return;
  }
  testing::WindowManagerGuard wm;
  std::vector<std::unique_ptr<testing::TestClient>> clients;
  for (int i = 0; i < windows; ++i) {
    auto client = testing::TestClient::spawn({"--size", "1920x1080"});
    if (!client) {
      state.SkipWithError("the test client did not start");
      return;
    }
    clients.push_back(std::move(client));
  }
  testing::wait_until(
      [&] {
        auto list = (*backend)->list_windows();
        return list && static_cast<int>(list->size()) >= windows;
      },
      std::chrono::seconds(5));

  std::vector<PaintLog> logs(windows);
  std::vector<capture::StreamHandle> handles;
  std::atomic<std::uint64_t> frames{0};
  for (int i = 0; i < windows; ++i) {
    auto slot = std::make_shared<capture::FrameSlot>();
    PaintLog* log = &logs[i];
    auto callback = capture::make_stream_callback([slot, log, &frames](capture::StreamEvent event) {
      auto* frame = std::get_if<capture::Frame>(&event);
      if (frame == nullptr) {
        return;
      }
      const auto now = Clock::now();
      const std::uint8_t* p = frame->pixels.get();
      const std::uint32_t seq = p[0] | (p[1] << 8) | (p[2] << 16);
      {
        std::lock_guard lock(log->mutex);
        if (seq < log->painted.size()) {
          log->latencies_ms.push_back(
              std::chrono::duration<double, std::milli>(now - log->painted[seq]).count());
        }
      }
      slot->store(std::move(*frame));
      (void)slot->take();
      frames.fetch_add(1);
    });
    auto handle = (*backend)->start(clients[i]->window(), {3840, 2160, fps, 3, false}, callback);
    if (!handle) {
      state.SkipWithError("the stream did not start");
      return;
    }
    handles.push_back(std::move(*handle));
  }

  // Another connection paints every window at the stream's rate.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::vector<xcb_gcontext_t> gcs;
  for (auto& client : clients) {
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, client->window(), 0, nullptr);
    gcs.push_back(gc);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  frames.store(0);
  const double cpu_start = process_cpu_seconds();
  const auto start = Clock::now();
  const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
  std::uint32_t seq = 0;
  for (auto _ : state) {
    auto next = Clock::now();
    while (Clock::now() - start < std::chrono::seconds(3)) {
      ++seq;
      for (int i = 0; i < windows; ++i) {
        {
          std::lock_guard lock(logs[i].mutex);
          logs[i].painted.resize(seq + 1);
          logs[i].painted[seq] = Clock::now();
        }
        const std::uint32_t colour = seq;  // 0xRRGGBB: B = low byte of seq
        xcb_change_gc(c, gcs[i], XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, 1920, 1080};
        xcb_poly_fill_rectangle(c, clients[i]->window(), gcs[i], 1, &all);
      }
      xcb_flush(c);
      next += period;
      std::this_thread::sleep_until(next);
    }
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double cpu = process_cpu_seconds() - cpu_start;
  handles.clear();
  xcb_disconnect(c);

  std::vector<double> latencies;
  for (auto& log : logs) {
    latencies.insert(latencies.end(), log.latencies_ms.begin(), log.latencies_ms.end());
  }
  std::sort(latencies.begin(), latencies.end());
  auto percentile = [&](double q) {
    return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(q * (latencies.size() - 1))];
  };
  const double delivered = static_cast<double>(frames.load());
  state.counters["fps_per_window"] = delivered / seconds / windows;
  state.counters["cpu_us_per_frame"] = delivered > 0 ? cpu / delivered * 1e6 : 0.0;
  state.counters["latency_p50_ms"] = percentile(0.50);
  state.counters["latency_p99_ms"] = percentile(0.99);
}
BENCHMARK(BM_X11FramePath)
    ->ArgsProduct({{1, 6}, {30, 60}})
    ->ArgNames({"windows", "fps"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::capture_x11
