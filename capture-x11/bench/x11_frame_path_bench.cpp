// What a captured frame costs a user, against ffmpeg's x11grab of the same
// windows in the same run. Windows (1920x1080 where the screen has room for
// six side by side, smaller otherwise) are repainted at the stream's rate by
// another client and captured either by our streams (Composite, DAMAGE and
// MIT-SHM into latest-frame slots) or by one ffmpeg per window grabbing that
// window's area of the screen. Each case runs three times on the same
// windows: painted only (the X server's and any compositing manager's cost of
// the paints themselves), with our streams, with ffmpeg. Every figure is taken
// in the steady state, between two samples after a warm-up, so neither side
// is charged its start-up (ffmpeg's exec, library loading and probing, our
// streams' set-up):
//   - client CPU per delivered frame and per second (ours: this process less
//     the painting thread; ffmpeg: its whole process),
//   - the X server's CPU above what the paint-only run charged it per round
//     painted, and with a compositing manager running, the manager's likewise,
//   - the three ratios ours / ffmpeg: client, server side, both.
// Cases: 1 and 6 windows, 30 and 60 fps, with no compositing manager and with
// xcompmgr (which redirects every window itself, as every compositing desktop
// does). Run with a screen that fits six 1080p windows side by side:
//   BRELVANO_TEST_SCREEN=6000x2400x24 taskset -c 2-7 scripts/with-display.sh
//     build/capture-x11/brelvano_capture_x11_bench

#include <benchmark/benchmark.h>
#include <time.h>
#include <xcb/xcb.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brelvano/capture/frame_slot.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

extern "C" char** environ;

namespace brelvano::capture_x11 {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kWarmUp = 1500ms;
constexpr auto kMeasure = 3s;
constexpr int kRounds = 2;

double clock_seconds(clockid_t id) {
  timespec ts{};
  clock_gettime(id, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// CPU time of a whole process (every thread) in nanoseconds' resolution, from
// each thread's schedstat: /proc's utime and stime count 10 ms ticks, too
// coarse for a grab that costs a few percent of a core. 0 when gone.
double process_cpu_seconds(pid_t pid) {
  if (pid <= 0) {
    return 0.0;
  }
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0.0;
  if (DIR* dir = ::opendir(tasks.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      if (entry->d_name[0] == '.') {
        continue;
      }
      std::ifstream in(tasks + "/" + entry->d_name + "/schedstat");
      double ns = 0.0;
      if (in >> ns) {
        total += ns / 1e9;
      }
    }
    ::closedir(dir);
  }
  return total;
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  return pid;
}

void end_process(pid_t pid) {
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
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

xcb_atom_t intern_atom(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  const xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(reply);
  return atom;
}

bool compositing_manager_running(xcb_connection_t* c) {
  auto* reply = xcb_get_selection_owner_reply(
      c, xcb_get_selection_owner(c, intern_atom(c, "_NET_WM_CM_S0")), nullptr);
  const bool owned = reply != nullptr && reply->owner != XCB_NONE;
  std::free(reply);
  return owned;
}

// xcompmgr for as long as it lives; pid -1 when it is not installed or did not
// take the compositing-manager selection.
class CompositingManager {
 public:
  explicit CompositingManager(xcb_connection_t* c) {
    pid_ = spawn({"xcompmgr"});
    if (pid_ > 0 && !testing::wait_until([&] { return compositing_manager_running(c); }, 10s)) {
      end_process(pid_);
      pid_ = -1;
    }
  }
  ~CompositingManager() { end_process(pid_); }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// One ffmpeg x11grab of a window's area of the screen, sampled while it runs:
// its CPU from /proc and its frame count from its progress reports. Frames
// pass through as grabbed: without that, ffmpeg fills its constant rate with
// copies of late frames and counts them as frames it delivered.
class FfmpegGrab {
 public:
  FfmpegGrab(int x, int y, int w, int h, std::uint32_t fps, double seconds, int index) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) {
      return;
    }
    progress_ = "/tmp/brelvano-ffmpeg-progress-" + std::to_string(::getpid()) + "-" +
                std::to_string(index);
    pid_ = spawn({"ffmpeg", "-nostdin", "-loglevel", "fatal", "-stats_period", "0.05", "-f",
                  "x11grab", "-draw_mouse", "0", "-framerate", std::to_string(fps), "-video_size",
                  std::to_string(w) + "x" + std::to_string(h), "-i",
                  std::string(display) + "+" + std::to_string(x) + "," + std::to_string(y), "-t",
                  std::to_string(seconds), "-progress", progress_, "-fps_mode", "passthrough", "-f",
                  "null", "-"});
  }
  ~FfmpegGrab() {
    end_process(pid_);
    if (!progress_.empty()) {
      std::remove(progress_.c_str());
    }
  }
  double cpu() const { return process_cpu_seconds(pid_); }
  // The last frame count ffmpeg reported.
  double frames() const {
    std::ifstream in(progress_);
    std::string line;
    double frames = 0.0;
    while (std::getline(in, line)) {
      if (line.rfind("frame=", 0) == 0) {
        frames = std::strtod(line.c_str() + 6, nullptr);
      }
    }
    return frames;
  }
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
  std::string progress_;
};

// Paint times by sequence number; the sequence is painted into the window as
// its colour, so a frame tells which paint it shows.
struct PaintLog {
  std::mutex mutex;
  std::vector<Clock::time_point> painted;
  std::vector<double> latencies_ms;
};

enum class Capturer { None, Ours, Ffmpeg };

struct Sample {
  Clock::time_point at;
  double process = 0;  // this process, all threads
  double painter = 0;  // the painting (and sampling) thread
  double server = 0;
  double manager = 0;
  double ffmpeg = 0;
  double ffmpeg_frames = 0;
  double our_frames = 0;
  std::uint32_t paints = 0;
};

struct RunResult {
  bool ok = false;
  std::string error;
  double seconds = 0;
  double client_cpu = 0;  // our streams, or every ffmpeg
  double frames = 0;      // frames delivered, every window together
  double server_cpu = 0;
  double manager_cpu = 0;
  double paints = 0;      // rounds painted (each paints every window)
  std::vector<double> latencies_ms;

  void add(const RunResult& r) {
    if (!r.ok) {
      failed = true;
      error = r.error;
    }
    ok = !failed;
    seconds += r.seconds;
    client_cpu += r.client_cpu;
    frames += r.frames;
    server_cpu += r.server_cpu;
    manager_cpu += r.manager_cpu;
    paints += r.paints;
    latencies_ms.insert(latencies_ms.end(), r.latencies_ms.begin(), r.latencies_ms.end());
    std::sort(latencies_ms.begin(), latencies_ms.end());
  }
  bool failed = false;
};

struct Layout {
  int width = 0;
  int height = 0;
  bool side_by_side = false;
};

// The windows of one case, placed in a 3 x 2 grid of cells over the screen.
class Desktop {
 public:
  bool open(int windows, std::string& error) {
    auto backend = X11CaptureBackend::create();
    if (!backend) {
      error = "no X display";
      return false;
    }
    backend_ = std::move(*backend);
    c_ = xcb_connect(nullptr, nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    const int cell_w = screen_->width_in_pixels / 3;
    const int cell_h = screen_->height_in_pixels / 2;
    // Room for the window manager's frame within each cell.
    layout_.width = std::min(1920, cell_w - 40) & ~1;
    layout_.height = std::min(1080, cell_h - 60) & ~1;
    for (int i = 0; i < windows; ++i) {
      auto client = testing::TestClient::spawn(
          {"--size", std::to_string(layout_.width) + "x" + std::to_string(layout_.height)});
      if (!client) {
        error = "the test client did not start";
        return false;
      }
      const std::uint32_t at[] = {static_cast<std::uint32_t>((i % 3) * cell_w + 10),
                                  static_cast<std::uint32_t>((i / 3) * cell_h + 40)};
      xcb_configure_window(c_, client->window(), XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
      const xcb_gcontext_t gc = xcb_generate_id(c_);
      xcb_create_gc(c_, gc, client->window(), 0, nullptr);
      gcs_.push_back(gc);
      clients_.push_back(std::move(client));
    }
    xcb_flush(c_);
    testing::wait_until(
        [&] {
          auto list = backend_->list_windows();
          return list && static_cast<int>(list->size()) >= windows && placed();
        },
        10s);
    layout_.side_by_side = placed();
    return true;
  }
  ~Desktop() {
    clients_.clear();
    if (c_ != nullptr) {
      xcb_disconnect(c_);
    }
  }

  // Where each window's content is on the screen.
  struct Area {
    int x, y;
  };
  std::vector<Area> areas() const {
    std::vector<Area> out;
    for (const auto& client : clients_) {
      auto* reply = xcb_translate_coordinates_reply(
          c_, xcb_translate_coordinates(c_, client->window(), screen_->root, 0, 0), nullptr);
      out.push_back({reply != nullptr ? reply->dst_x : 0, reply != nullptr ? reply->dst_y : 0});
      std::free(reply);
    }
    return out;
  }

  // Every window lies within the screen and no two overlap.
  bool placed() const {
    const auto all = areas();
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].x < 0 || all[i].y < 0 || all[i].x + layout_.width > screen_->width_in_pixels ||
          all[i].y + layout_.height > screen_->height_in_pixels) {
        return false;
      }
      for (std::size_t j = 0; j < i; ++j) {
        if (std::abs(all[i].x - all[j].x) < layout_.width &&
            std::abs(all[i].y - all[j].y) < layout_.height) {
          return false;
        }
      }
    }
    return true;
  }

  void paint(std::uint32_t colour) {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
      xcb_change_gc(c_, gcs_[i], XCB_GC_FOREGROUND, &colour);
      const xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(layout_.width),
                                static_cast<std::uint16_t>(layout_.height)};
      xcb_poly_fill_rectangle(c_, clients_[i]->window(), gcs_[i], 1, &all);
    }
    // Wait until the server has carried out this round, as a real client
    // would, so that an overloaded server slows the paints down instead of
    // queueing them (which would measure the queue, not the capture).
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }

  xcb_connection_t* connection() const { return c_; }
  X11CaptureBackend& backend() { return *backend_; }
  const std::vector<std::unique_ptr<testing::TestClient>>& clients() const { return clients_; }
  const Layout& layout() const { return layout_; }

 private:
  std::shared_ptr<X11CaptureBackend> backend_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  Layout layout_;
  std::vector<std::unique_ptr<testing::TestClient>> clients_;
  std::vector<xcb_gcontext_t> gcs_;
};

RunResult run(Desktop& desktop, std::uint32_t fps, Capturer capturer, pid_t server, pid_t manager) {
  RunResult result;
  const int windows = static_cast<int>(desktop.clients().size());
  std::vector<PaintLog> logs(windows);
  std::vector<capture::StreamHandle> handles;
  std::atomic<std::uint64_t> frames{0};
  for (int i = 0; capturer == Capturer::Ours && i < windows; ++i) {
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
    auto handle =
        desktop.backend().start(desktop.clients()[i]->window(), {3840, 2160, fps, 3, false}, callback);
    if (!handle) {
      result.error = "the stream did not start";
      return result;
    }
    handles.push_back(std::move(*handle));
  }
  std::vector<std::unique_ptr<FfmpegGrab>> grabs;
  if (capturer == Capturer::Ffmpeg) {
    const auto areas = desktop.areas();
    const double lifetime = std::chrono::duration<double>(kWarmUp + kMeasure).count() + 20.0;
    for (int i = 0; i < windows; ++i) {
      grabs.push_back(std::make_unique<FfmpegGrab>(areas[i].x, areas[i].y, desktop.layout().width,
                                                   desktop.layout().height, fps, lifetime, i));
      if (!grabs.back()->started()) {
        result.error = "ffmpeg did not start";
        return result;
      }
    }
  }

  auto sample = [&](std::uint32_t paints) {
    Sample s;
    s.at = Clock::now();
    s.process = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
    s.painter = clock_seconds(CLOCK_THREAD_CPUTIME_ID);
    s.server = process_cpu_seconds(server);
    s.manager = process_cpu_seconds(manager);
    for (const auto& grab : grabs) {
      s.ffmpeg += grab->cpu();
      s.ffmpeg_frames += grab->frames();
    }
    s.our_frames = static_cast<double>(frames.load());
    s.paints = paints;
    return s;
  };

  const auto period = std::chrono::nanoseconds(1'000'000'000 / fps);
  std::uint32_t seq = 0;
  const auto paint_until = [&](Clock::time_point end) {
    auto next = Clock::now();
    while (Clock::now() < end) {
      ++seq;
      for (auto& log : logs) {
        std::lock_guard lock(log.mutex);
        log.painted.resize(seq + 1);
        log.painted[seq] = Clock::now();
      }
      desktop.paint(seq);  // 0xRRGGBB: B = low byte of seq
      next += period;
      if (next < Clock::now()) {
        next = Clock::now();
      }
      std::this_thread::sleep_until(next);
    }
  };
  // The warm-up: at least kWarmUp, and until ffmpeg has caught up. An x11grab
  // that fell behind while it started grabs the missed frames back to back,
  // which is start-up cost too; it is steady once half a second brings about
  // the nominal count (a busy machine may take a while to get there).
  paint_until(Clock::now() + kWarmUp);
  const auto total_frames = [&] {
    double n = 0;
    for (const auto& grab : grabs) {
      n += grab->frames();
    }
    return n;
  };
  const auto warm_deadline = Clock::now() + 15s;
  const double nominal = 0.5 * fps * static_cast<double>(grabs.size());
  while (!grabs.empty() && Clock::now() < warm_deadline) {
    const double before = total_frames();
    paint_until(Clock::now() + 500ms);
    const double got = total_frames() - before;
    if (got > 0 && got <= 1.2 * nominal) {
      break;
    }
  }
  for (auto& log : logs) {
    std::lock_guard lock(log.mutex);
    log.latencies_ms.clear();
  }
  const Sample first = sample(seq);
  paint_until(Clock::now() + kMeasure);
  const Sample last = sample(seq);

  result.seconds = std::chrono::duration<double>(last.at - first.at).count();
  result.server_cpu = last.server - first.server;
  result.manager_cpu = last.manager - first.manager;
  result.paints = last.paints - first.paints;
  if (capturer == Capturer::Ours) {
    result.client_cpu = (last.process - first.process) - (last.painter - first.painter);
    result.frames = last.our_frames - first.our_frames;
  } else if (capturer == Capturer::Ffmpeg) {
    result.client_cpu = last.ffmpeg - first.ffmpeg;
    result.frames = last.ffmpeg_frames - first.ffmpeg_frames;
  }
  handles.clear();
  grabs.clear();
  for (auto& log : logs) {
    result.latencies_ms.insert(result.latencies_ms.end(), log.latencies_ms.begin(),
                               log.latencies_ms.end());
  }
  std::sort(result.latencies_ms.begin(), result.latencies_ms.end());
  result.ok = true;
  return result;
}

double load_average() {
  std::ifstream in("/proc/loadavg");
  double one = 0;
  in >> one;
  return one;
}

void BM_X11CaptureCost(benchmark::State& state) {
  const int windows = static_cast<int>(state.range(0));
  const auto fps = static_cast<std::uint32_t>(state.range(1));
  const bool composited = state.range(2) != 0;
  RunResult paint, ours, ffmpeg;
  Layout layout;
  for (auto _ : state) {
    testing::WindowManagerGuard wm;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      state.SkipWithError("no X display (run under scripts/with-display.sh)");
      return;
    }
    std::optional<CompositingManager> manager;
    if (composited) {
      manager.emplace(c);
      if (manager->pid() <= 0) {
        xcb_disconnect(c);
        state.SkipWithError("xcompmgr did not start");
        return;
      }
    } else if (compositing_manager_running(c)) {
      xcb_disconnect(c);
      state.SkipWithError("a compositing manager is already running");
      return;
    }
    const pid_t server = find_x_server();
    if (server <= 0) {
      xcb_disconnect(c);
      state.SkipWithError("the X server's process was not found");
      return;
    }
    std::string error;
    Desktop desktop;
    if (!desktop.open(windows, error)) {
      xcb_disconnect(c);
      state.SkipWithError(error.c_str());
      return;
    }
    layout = desktop.layout();
    const pid_t manager_pid = manager ? manager->pid() : -1;
    // Two rounds, interleaved, so that a change in the machine's load while
    // the case runs falls on every side alike.
    for (int round = 0; round < kRounds; ++round) {
      paint.add(run(desktop, fps, Capturer::None, server, manager_pid));
      ours.add(run(desktop, fps, Capturer::Ours, server, manager_pid));
      ffmpeg.add(run(desktop, fps, Capturer::Ffmpeg, server, manager_pid));
    }
    xcb_disconnect(c);
  }
  for (const RunResult* r : {&paint, &ours, &ffmpeg}) {
    if (!r->ok) {
      state.SkipWithError(r->error.c_str());
      return;
    }
  }
  // The server side of a grab: the X server's and the manager's CPU above
  // what the same paints cost them with nobody capturing. Counted per round
  // painted, not per second: a server kept busy by grabs carries out fewer
  // paints, which then cost it less.
  const double paint_rate = (paint.server_cpu + paint.manager_cpu) / paint.seconds;
  const double per_paint = paint.paints > 0 ? (paint.server_cpu + paint.manager_cpu) / paint.paints : 0.0;
  const auto server_side = [&](const RunResult& r) {
    return r.server_cpu + r.manager_cpu - per_paint * r.paints;
  };
  const auto per_frame_us = [](double cpu, double frames) {
    return frames > 0 ? cpu / frames * 1e6 : 0.0;
  };
  const double ours_server = server_side(ours);
  const double ffmpeg_server = server_side(ffmpeg);
  const double ours_client_pf = per_frame_us(ours.client_cpu, ours.frames);
  const double ffmpeg_client_pf = per_frame_us(ffmpeg.client_cpu, ffmpeg.frames);
  const double ours_server_pf = per_frame_us(ours_server, ours.frames);
  const double ffmpeg_server_pf = per_frame_us(ffmpeg_server, ffmpeg.frames);
  const double ours_total_pf = ours_client_pf + ours_server_pf;
  const double ffmpeg_total_pf = ffmpeg_client_pf + ffmpeg_server_pf;

  state.counters["window_w"] = layout.width;
  state.counters["window_h"] = layout.height;
  state.counters["side_by_side"] = layout.side_by_side ? 1 : 0;
  state.counters["cores"] = std::thread::hardware_concurrency();
  state.counters["load1"] = load_average();
  state.counters["paint_server_pct"] = paint_rate * 100.0;
  state.counters["paints_per_s_ours"] = ours.paints / ours.seconds;
  state.counters["paints_per_s_ffmpeg"] = ffmpeg.paints / ffmpeg.seconds;
  state.counters["ours_fps_per_window"] = ours.frames / ours.seconds / windows;
  state.counters["ffmpeg_fps_per_window"] = ffmpeg.frames / ffmpeg.seconds / windows;
  state.counters["ours_client_us_per_frame"] = ours_client_pf;
  state.counters["ffmpeg_client_us_per_frame"] = ffmpeg_client_pf;
  state.counters["ours_server_us_per_frame"] = ours_server_pf;
  state.counters["ffmpeg_server_us_per_frame"] = ffmpeg_server_pf;
  state.counters["ours_client_pct"] = ours.client_cpu / ours.seconds * 100.0;
  state.counters["ffmpeg_client_pct"] = ffmpeg.client_cpu / ffmpeg.seconds * 100.0;
  state.counters["ours_total_pct"] = (ours.client_cpu + ours_server) / ours.seconds * 100.0;
  state.counters["ffmpeg_total_pct"] = (ffmpeg.client_cpu + ffmpeg_server) / ffmpeg.seconds * 100.0;
  if (ffmpeg_client_pf > 0) {
    state.counters["client_ratio"] = ours_client_pf / ffmpeg_client_pf;
  }
  if (ffmpeg_server_pf > 0) {
    state.counters["server_ratio"] = ours_server_pf / ffmpeg_server_pf;
  }
  if (ffmpeg_total_pf > 0) {
    state.counters["total_ratio"] = ours_total_pf / ffmpeg_total_pf;
  }
  const auto& l = ours.latencies_ms;
  auto percentile = [&](double q) {
    return l.empty() ? 0.0 : l[static_cast<std::size_t>(q * static_cast<double>(l.size() - 1))];
  };
  state.counters["latency_p50_ms"] = percentile(0.50);
  state.counters["latency_p99_ms"] = percentile(0.99);
  const char* lp = std::getenv("LP_NUM_THREADS");
  state.SetLabel(std::string(composited ? "xcompmgr" : "no compositing manager") +
                 ", LP_NUM_THREADS " + (lp != nullptr ? lp : "unset"));
}
BENCHMARK(BM_X11CaptureCost)
    ->ArgsProduct({{1, 6}, {30, 60}, {0, 1}})
    ->ArgNames({"windows", "fps", "xcompmgr"})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::capture_x11
