// The X11 frame path under load: 1920x1080 windows repainted at the stream's
// rate by another client, captured through Composite, DAMAGE and MIT-SHM into
// latest-frame slots. Reports delivered frames per second, this process's CPU
// time per frame and the paint-to-slot latency (p50, p99), and, when ffmpeg is
// installed, ffmpeg's x11grab of the same regions in the same run with the
// ratio of CPU per frame (ours / ffmpeg's; at most 1 is the aim). Needs a display:
//   scripts/with-display.sh build/capture-x11/brelvano_capture_x11_bench

#include <benchmark/benchmark.h>
#include <time.h>
#include <xcb/xcb.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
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

extern "C" char** environ;

// ffmpeg's x11grab over the same window region, in the same run, for a
// comparison of CPU per frame.
struct FfmpegGrab {
  pid_t pid = -1;
  std::string progress;
};

FfmpegGrab start_ffmpeg(const capture::WindowFrame& frame, std::uint32_t fps, int index) {
  FfmpegGrab grab;
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr) {
    return grab;
  }
  const int x = std::max(0, static_cast<int>(frame.x));
  const int y = std::max(0, static_cast<int>(frame.y));
  const int w = std::min(static_cast<int>(frame.w), 1920 - x) & ~1;
  const int h = std::min(static_cast<int>(frame.h), 1080 - y) & ~1;
  grab.progress = "/tmp/brelvano-ffmpeg-progress-" + std::to_string(::getpid()) + "-" +
                  std::to_string(index);
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab",
                                   "-draw_mouse", "0", "-framerate", std::to_string(fps),
                                   "-video_size", std::to_string(w) + "x" + std::to_string(h),
                                   "-i", std::string(display) + "+" + std::to_string(x) + "," +
                                             std::to_string(y),
                                   "-t", "3", "-progress", grab.progress, "-f", "null", "-"};
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  if (posix_spawnp(&grab.pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
    grab.pid = -1;
  }
  return grab;
}

// Waits for the grab; returns (CPU seconds, frames).
std::pair<double, double> finish_ffmpeg(const FfmpegGrab& grab) {
  if (grab.pid <= 0) {
    return {0.0, 0.0};
  }
  int status = 0;
  rusage usage{};
  ::wait4(grab.pid, &status, 0, &usage);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  double frames = 0.0;
  std::ifstream in(grab.progress);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("frame=", 0) == 0) {
      frames = std::strtod(line.c_str() + 6, nullptr);
    }
  }
  std::remove(grab.progress.c_str());
  return {cpu, frames};
}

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
  std::vector<capture::WindowFrame> regions;
  if (auto list = (*backend)->list_windows()) {
    for (auto& client : clients) {
      for (const auto& info : *list) {
        if (info.id == client->window()) {
          regions.push_back(info.frame);
        }
      }
    }
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::vector<FfmpegGrab> grabs;
  for (std::size_t i = 0; i < regions.size(); ++i) {
    grabs.push_back(start_ffmpeg(regions[i], fps, static_cast<int>(i)));
  }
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
  double ffmpeg_cpu = 0.0;
  double ffmpeg_frames = 0.0;
  for (const auto& grab : grabs) {
    const auto [cpu_s, n] = finish_ffmpeg(grab);
    ffmpeg_cpu += cpu_s;
    ffmpeg_frames += n;
  }
  if (ffmpeg_frames > 0 && delivered > 0) {
    const double ffmpeg_per_frame = ffmpeg_cpu / ffmpeg_frames * 1e6;
    state.counters["ffmpeg_cpu_us_per_frame"] = ffmpeg_per_frame;
    state.counters["ffmpeg_fps_per_window"] = ffmpeg_frames / 3.0 / windows;
    state.counters["cpu_ratio_vs_ffmpeg"] = (cpu / delivered * 1e6) / ffmpeg_per_frame;
  }
}
BENCHMARK(BM_X11FramePath)
    ->ArgsProduct({{1, 6}, {30, 60}})
    ->ArgNames({"windows", "fps"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::capture_x11
