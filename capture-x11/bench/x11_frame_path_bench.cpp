// The X11 frame path under load: 1920x1080 windows repainted at the stream's
// rate by another client, captured through Composite, DAMAGE and MIT-SHM into
// latest-frame slots. Reports delivered frames per second, this process's CPU
// time per frame and the paint-to-slot latency (p50, p99), and, when ffmpeg is
// installed, ffmpeg's x11grab of the same regions in the same run with the
// ratio of CPU per frame (ours / ffmpeg's; at most 1 is the aim). A second
// benchmark measures what each grab costs the X server as well, since our
// frames are written by the server straight into shared memory. Needs a display:
//   scripts/with-display.sh build/capture-x11/brelvano_capture_x11_bench

#include <benchmark/benchmark.h>
#include <time.h>
#include <xcb/xcb.h>

#include <dirent.h>
#include <signal.h>
#include <unistd.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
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

// The X server's process: started by the display script, so a child of one of
// our ancestors. -1 when it cannot be found (a display not started by us).
pid_t find_x_server() {
  struct Proc {
    pid_t pid;
    pid_t ppid;
    std::string comm;
  };
  std::vector<Proc> procs;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
      if (pid <= 0) {
        continue;
      }
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(in, line);
      const auto open = line.find('(');
      const auto close = line.rfind(')');
      if (open == std::string::npos || close == std::string::npos || close + 4 > line.size()) {
        continue;
      }
      // "pid (comm) state ppid ..."
      const pid_t ppid = static_cast<pid_t>(std::atoi(line.c_str() + close + 4));
      procs.push_back({pid, ppid, line.substr(open + 1, close - open - 1)});
    }
    ::closedir(dir);
  }
  auto parent_of = [&](pid_t pid) {
    for (const auto& p : procs) {
      if (p.pid == pid) {
        return p.ppid;
      }
    }
    return pid_t{0};
  };
  for (pid_t ancestor = ::getppid(); ancestor > 1; ancestor = parent_of(ancestor)) {
    for (const auto& p : procs) {
      if (p.ppid == ancestor && (p.comm == "Xvfb" || p.comm == "Xorg")) {
        return p.pid;
      }
    }
  }
  return -1;
}

double process_cpu_seconds(pid_t pid) {
  if (pid <= 0) {
    return 0.0;
  }
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  if (close == std::string::npos) {
    return 0.0;
  }
  // After ")": state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
  std::istringstream fields(line.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) {
    fields >> skip;
  }
  double utime = 0.0;
  double stime = 0.0;
  fields >> utime >> stime;
  return (utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct RunResult {
  bool ok = false;
  const char* error = nullptr;
  double seconds = 0.0;
  double ours_frames = 0.0;
  double ours_cpu = 0.0;  // this process, painter included
  double ffmpeg_frames = 0.0;
  double ffmpeg_cpu = 0.0;
  double server_cpu = 0.0;  // the X server, -1 when unknown
  std::uint32_t paints = 0;  // rounds painted (each paints every window)
  std::vector<double> latencies_ms;
};

// `windows` 1920x1080 clients repainted at `fps` for 3 s, captured by our
// streams and/or ffmpeg's x11grab of the same regions.
RunResult run_frame_path(int windows, std::uint32_t fps, bool ours, bool ffmpeg) {
  RunResult result;
  auto backend = X11CaptureBackend::create();
  if (!backend) {
    result.error = "no X display";
    return result;
  }
  testing::WindowManagerGuard wm;
  std::vector<std::unique_ptr<testing::TestClient>> clients;
  for (int i = 0; i < windows; ++i) {
    auto client = testing::TestClient::spawn({"--size", "1920x1080"});
    if (!client) {
      result.error = "the test client did not start";
      return result;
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
  for (int i = 0; ours && i < windows; ++i) {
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
      result.error = "the stream did not start";
      return result;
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
  for (std::size_t i = 0; ffmpeg && i < regions.size(); ++i) {
    grabs.push_back(start_ffmpeg(regions[i], fps, static_cast<int>(i)));
  }
  const pid_t server = find_x_server();
  frames.store(0);
  const double cpu_start = process_cpu_seconds();
  const double server_start = process_cpu_seconds(server);
  const auto start = Clock::now();
  const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
  std::uint32_t seq = 0;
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
    // Wait until the server has carried out this round, as a real client
    // would, so that an overloaded server slows the paints down instead of
    // queueing them (which would measure the queue, not the capture).
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    next += period;
    if (next < Clock::now()) {
      next = Clock::now();
    }
    std::this_thread::sleep_until(next);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  result.ours_cpu = process_cpu_seconds() - cpu_start;
  result.server_cpu = server > 0 ? process_cpu_seconds(server) - server_start : -1.0;
  result.ours_frames = static_cast<double>(frames.load());
  result.paints = seq;
  handles.clear();
  xcb_disconnect(c);
  for (auto& log : logs) {
    result.latencies_ms.insert(result.latencies_ms.end(), log.latencies_ms.begin(),
                               log.latencies_ms.end());
  }
  std::sort(result.latencies_ms.begin(), result.latencies_ms.end());
  for (const auto& grab : grabs) {
    const auto [cpu_s, n] = finish_ffmpeg(grab);
    result.ffmpeg_cpu += cpu_s;
    result.ffmpeg_frames += n;
  }
  result.ok = true;
  return result;
}

void BM_X11FramePath(benchmark::State& state) {
  const int windows = static_cast<int>(state.range(0));
  const auto fps = static_cast<std::uint32_t>(state.range(1));
  RunResult r;
  for (auto _ : state) {
    r = run_frame_path(windows, fps, true, true);
  }
  if (!r.ok) {
    state.SkipWithError(r.error);
    return;
  }
  auto percentile = [&](double q) {
    const auto& l = r.latencies_ms;
    return l.empty() ? 0.0 : l[static_cast<std::size_t>(q * (l.size() - 1))];
  };
  state.counters["fps_per_window"] = r.ours_frames / r.seconds / windows;
  state.counters["paints_per_s"] = r.paints / r.seconds;
  state.counters["cpu_us_per_frame"] = r.ours_frames > 0 ? r.ours_cpu / r.ours_frames * 1e6 : 0.0;
  state.counters["latency_p50_ms"] = percentile(0.50);
  state.counters["latency_p99_ms"] = percentile(0.99);
  if (r.ffmpeg_frames > 0 && r.ours_frames > 0) {
    const double ffmpeg_per_frame = r.ffmpeg_cpu / r.ffmpeg_frames * 1e6;
    state.counters["ffmpeg_cpu_us_per_frame"] = ffmpeg_per_frame;
    state.counters["ffmpeg_fps_per_window"] = r.ffmpeg_frames / 3.0 / windows;
    state.counters["cpu_ratio_vs_ffmpeg"] = (r.ours_cpu / r.ours_frames * 1e6) / ffmpeg_per_frame;
  }
}

// Where the pixel work went: the same paints with nobody capturing, with only
// our streams, and with only ffmpeg, each measuring the X server's CPU. The
// grab's cost in the server is its CPU above the paint-only run, per frame.
// Runs one after another, so compare within one run of the binary.
void BM_X11ServerCost(benchmark::State& state) {
  const int windows = static_cast<int>(state.range(0));
  const auto fps = static_cast<std::uint32_t>(state.range(1));
  RunResult paint;
  RunResult ours;
  RunResult ffmpeg;
  for (auto _ : state) {
    paint = run_frame_path(windows, fps, false, false);
    ours = run_frame_path(windows, fps, true, false);
    ffmpeg = run_frame_path(windows, fps, false, true);
  }
  if (!paint.ok || !ours.ok || !ffmpeg.ok) {
    state.SkipWithError("a run did not start");
    return;
  }
  if (paint.server_cpu < 0) {
    state.SkipWithError("the X server's process was not found");
    return;
  }
  auto per_frame = [](double cpu, double frames) { return frames > 0 ? cpu / frames * 1e6 : 0.0; };
  const double paint_rate = paint.server_cpu / paint.seconds;
  const double ours_grab = ours.server_cpu - paint_rate * ours.seconds;
  const double ffmpeg_grab = ffmpeg.server_cpu - paint_rate * ffmpeg.seconds;
  state.counters["server_paint_cpu_pct"] = paint_rate * 100.0;
  state.counters["ours_client_us_per_frame"] = per_frame(ours.ours_cpu, ours.ours_frames);
  state.counters["ours_server_us_per_frame"] = per_frame(ours_grab, ours.ours_frames);
  state.counters["ours_fps_per_window"] = ours.ours_frames / ours.seconds / windows;
  state.counters["ffmpeg_client_us_per_frame"] = per_frame(ffmpeg.ffmpeg_cpu, ffmpeg.ffmpeg_frames);
  state.counters["ffmpeg_server_us_per_frame"] = per_frame(ffmpeg_grab, ffmpeg.ffmpeg_frames);
  state.counters["ffmpeg_fps_per_window"] = ffmpeg.ffmpeg_frames / 3.0 / windows;
  const double ours_total = per_frame(ours.ours_cpu + ours_grab, ours.ours_frames);
  const double ffmpeg_total = per_frame(ffmpeg.ffmpeg_cpu + ffmpeg_grab, ffmpeg.ffmpeg_frames);
  if (ffmpeg_total > 0) {
    state.counters["total_ratio_vs_ffmpeg"] = ours_total / ffmpeg_total;
  }
}
BENCHMARK(BM_X11ServerCost)
    ->ArgsProduct({{1, 6}, {30, 60}})
    ->ArgNames({"windows", "fps"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_X11FramePath)
    ->ArgsProduct({{1, 6}, {30, 60}})
    ->ArgNames({"windows", "fps"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::capture_x11
