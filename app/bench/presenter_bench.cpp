// The Presenter as a meeting app sees it, on a real display (run the binary under
// scripts/with-display.sh; without a display these benchmarks skip):
//
// - Latency: one X client captured through the X11 backend on a 720p canvas at 30 fps;
//   it fills its window with a new colour 300 times while a poller reads the Presenter
//   window with XGetImage every 2 ms. p50 and p95 from the fill to the colour on the
//   Presenter, in frame periods (33.3 ms). In the same run, the anchor: ffmpeg's x11grab
//   of the client window at 30 fps for as long, and the program's CPU per second (all
//   threads but the poller's) against ffmpeg's, as a ratio. The render thread's debug lines
//   stamp each flip's path: the grab that holds it, the turn that uploads it, the turn
//   whose present the poller saw it after; each step's p50 and p95 in ms, and how many
//   turns lie between the upload and that present.
// - Memory: 60 s Live with the three test patterns; RSS at 10 s and at 60 s, and the
//   source textures the render thread holds at both.
// - The program's loop on two CPUs: 60 s Live at 1080p and 30 fps with six sources, every
//   one uploaded each frame: the three test patterns (there are no more) and three X test
//   clients of 1920x1080 refilled 30 times a second, the whole process pinned to two CPUs.
//   From the render thread's stamps: the deadline-miss rate, the frame-interval p50/p95/p99,
//   the turn's work; RSS at 10 s and 60 s. The anchor, in the same run and on the same two
//   CPUs: ffmpeg's x11grab of the 1920x1080 screen at 30 fps, its CPU per second against
//   ours. Run it alone, under a screen larger than 1080p (BRELVANO_TEST_SCREEN).
// - Open/close: 50 Presenter openings and closings; threads, descriptors, X windows
//   and RSS after the first and after the last, and the X errors logged. The anchor, in
//   the same run: fifty rounds of the same GL work done bare (an EGL display, a window
//   surface, a context on its own thread, ten frames), its RSS growth and the ratio.
//
// Each reports the machine it ran on: cores, LP_NUM_THREADS and the GL renderer.

#include <benchmark/benchmark.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <sys/socket.h>
#include <dirent.h>
#include <malloc.h>
#include <fcntl.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../runtime/canvas/canvas_shared.hpp"
#include "../runtime/canvas/presenter_opening.hpp"
#include "../runtime/canvas/presenter_window.hpp"
#include "../runtime/capture.hpp"
#include "brelvano/app/allocator.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/base/log.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/capture_x11/x11_backend.hpp"
#include "brelvano/core/placements.hpp"
#include "brelvano/platform/x_errors.hpp"

// Xlib after the program's headers: its macros (None, Status) would change their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#include <gdk/gdkx.h>
#include "brelvano_test_paths.hpp"
#include "bench_display.hpp"
#include "bench_stats.hpp"
#include "bench_x11grab.hpp"

extern char** environ;

namespace {

using namespace brelvano;
using namespace brelvano::app;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;
constexpr double kPresenterFramePeriodMs = 1000.0 / 30.0;

void pump_for(std::chrono::milliseconds span) {
  const auto until = Clock::now() + span;
  while (Clock::now() < until) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs `work` on another thread while this one runs the main loop.
template <typename F>
auto on_worker(F work) {
  std::optional<std::invoke_result_t<F>> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result.emplace(work());
    done = true;
  });
  while (!done) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  worker.join();
  return std::move(*result);
}

void close_on_worker(Canvas canvas) {
  on_worker([&] {
    close_canvas(std::move(canvas));
    return 0;
  });
  pump_for(std::chrono::milliseconds(50));
}

double cpu_seconds(const rusage& u) {
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}
double process_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return cpu_seconds(u);
}
double thread_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
  }
  return -1;
}
long count_entries(const char* folder) {
  long n = 0;
  if (DIR* dir = opendir(folder)) {
    while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
    closedir(dir);
  }
  return n;
}
long x_window_count() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return -1;
  // Every window of the display, the root's descendants.
  std::function<long(Window)> count = [&](Window w) -> long {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n) == 0) return 0;
    long total = n;
    for (unsigned int i = 0; i < n; ++i) total += count(children[i]);
    if (children != nullptr) XFree(children);
    return total;
  };
  const long total = count(DefaultRootWindow(d));
  XCloseDisplay(d);
  return total;
}

void report_machine(benchmark::State& state, const std::shared_ptr<const compositor::GpuContext>& gpu) {
  state.counters["cores"] = std::thread::hardware_concurrency();
  const char* lp = std::getenv("LP_NUM_THREADS");
  state.counters["LP_NUM_THREADS"] = lp != nullptr ? std::atof(lp) : 0;
  state.SetLabel(std::string("renderer: ") + (gpu ? gpu->adapter() : "?") + ", LP_NUM_THREADS " +
                 (lp != nullptr ? lp : "unset"));
}

// The capture tests' X client: one window, filled on request ("fill RRGGBB" -> "ok").
class XClient {
 public:
  static std::unique_ptr<XClient> spawn(std::vector<std::string> args) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    args.insert(args.begin(), BRELVANO_X11_TEST_CLIENT);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    auto client = std::unique_ptr<XClient>(new XClient);
    const int spawned = posix_spawn(&client->pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    client->to_ = in[1];
    client->from_ = out[0];
    if (spawned != 0) {
      client->pid_ = -1;
      return nullptr;
    }
    const auto line = client->read_line(std::chrono::seconds(30));
    if (line.rfind("ready ", 0) != 0) return nullptr;
    client->window_ = std::stoul(line.substr(6));
    return client;
  }
  ~XClient() {
    if (to_ >= 0) ::close(to_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (from_ >= 0) ::close(from_);
  }
  std::string command(const std::string& line) {
    const std::string text = line + "\n";
    if (::write(to_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    return read_line(std::chrono::seconds(10));
  }
  unsigned long window() const { return window_; }

 private:
  XClient() = default;
  std::string read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (buffer_.find('\n') == std::string::npos && Clock::now() < deadline) {
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char c[256];
      const ssize_t n = ::read(from_, c, sizeof c);
      if (n <= 0) break;
      buffer_.append(c, static_cast<std::size_t>(n));
    }
    const auto end = buffer_.find('\n');
    if (end == std::string::npos) return {};
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string buffer_;
  unsigned long window_ = 0;
};

// CPU seconds of `ffmpeg -f x11grab -framerate 30 -window_id <window>` for `seconds`
// (window 0: the whole screen at 1920x1080).
double ffmpeg_cpu_seconds(unsigned long window, double seconds) {
  const char* display = std::getenv("DISPLAY");
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-loglevel", "error", "-f", "x11grab", "-framerate", "30"};
  if (window != 0) {
    args.insert(args.end(), {"-window_id", std::to_string(window)});
  } else {
    args.insert(args.end(), {"-video_size", "1920x1080"});
  }
  args.insert(args.end(), {"-i", display, "-t", std::to_string(seconds), "-f", "null", "-"});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return cpu_seconds(usage);
}

std::shared_ptr<AppState> make_presenter_state(capture::SharedBackend backend, core::Session session) {
  return std::make_shared<AppState>(std::move(backend), capture::list_test_pattern_windows(), "/nonexistent",
                                    std::make_shared<SettingsCell>(core::Settings{}), std::move(session),
                                    Clock::now());
}

class NoCaptureEvents final : public SourceCaptureEvents {
 public:
  void source_state_changed(const core::SessionSource&) override {}
  void permission_state_changed(capture::PermissionState) override {}
};

// A Live session already shared, managed by a shell as the program's is, with capture events
// that go nowhere.
struct LiveProgramState {
  std::shared_ptr<AppState> app_state;
  std::shared_ptr<Shell> app;
  std::shared_ptr<NoCaptureEvents> events;
};

LiveProgramState live_program_state(capture::SharedBackend backend, core::Session session) {
  session.status = core::SessionStatus::Live;
  session.hasShared = true;
  LiveProgramState live{make_presenter_state(std::move(backend), std::move(session)), std::make_shared<Shell>(GeneratedContext{}),
                        std::make_shared<NoCaptureEvents>()};
  live.app->manage(live.app_state);
  return live;
}

// The render thread's stamps, from its debug lines (steady clock, ns).
class StampSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  struct Upload {
    std::int64_t grabbed, uploaded;
    std::uint64_t turn;  // the turn that uploaded it
  };
  struct Turn {
    std::uint64_t turn;
    std::int64_t started, drew, presented;
  };
  std::vector<Upload> uploads() {
    std::lock_guard lock(mutex_);
    return uploads_;
  }
  std::vector<Turn> turns() {
    std::lock_guard lock(mutex_);
    return turns_;
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    const std::string text(msg.payload.data(), msg.payload.size());
    unsigned source = 0;
    long long a = 0, b = 0, c = 0;
    unsigned long long turn = 0;
    if (std::sscanf(text.c_str(), "canvas: frame of source %u grabbed at %lld ns, uploaded at %lld ns", &source, &a,
                    &b) == 3) {
      uploads_.push_back({a, b, turns_.empty() ? 1 : turns_.back().turn + 1});
    } else if (std::sscanf(text.c_str(), "canvas: turn %llu started at %lld ns, drew at %lld ns, presented by %lld ns",
                           &turn, &a, &b, &c) == 4) {
      turns_.push_back({turn, a, b, c});
    } else if (msg.level >= spdlog::level::warn) {
      std::fprintf(stderr, "%s\n", text.c_str());
    }
  }
  void flush_() override {}

 private:
  std::vector<Upload> uploads_;
  std::vector<Turn> turns_;
};

// Each flip's path: the first grab after it was sent, the turn that uploaded that grab, and
// the last present before the poller saw the colour (the turn that drew it).
void report_flip_path(benchmark::State& state, const std::vector<std::pair<std::int64_t, std::int64_t>>& flips,
                      const std::vector<StampSink::Upload>& uploads, const std::vector<StampSink::Turn>& turns) {
  std::vector<double> capture, to_upload, to_draw, draw, to_seen, turns_between;
  const auto ms = [](std::int64_t ns) { return static_cast<double>(ns) / 1e6; };
  for (const auto& [sent, seen] : flips) {
    auto up = std::find_if(uploads.begin(), uploads.end(), [&](const auto& u) { return u.grabbed > sent; });
    if (up == uploads.end() || up->uploaded > seen) continue;
    auto shown = std::find_if(turns.rbegin(), turns.rend(), [&](const auto& t) { return t.presented <= seen; });
    if (shown == turns.rend() || shown->turn < up->turn) continue;
    capture.push_back(ms(up->grabbed - sent));
    to_upload.push_back(ms(up->uploaded - up->grabbed));
    to_draw.push_back(ms(shown->drew - up->uploaded));
    draw.push_back(ms(shown->presented - shown->drew));
    to_seen.push_back(ms(seen - shown->presented));
    turns_between.push_back(static_cast<double>(shown->turn - up->turn));
  }
  const auto both = [&](const char* name, const std::vector<double>& v) {
    state.counters[std::string(name) + "_p50"] = bench::percentile_of(v, 0.5);
    state.counters[std::string(name) + "_p95"] = bench::percentile_of(v, 0.95);
  };
  state.counters["stamped_flips"] = static_cast<double>(capture.size());
  both("ms_sent_to_grab", capture);
  both("ms_grab_to_upload", to_upload);
  both("ms_upload_to_draw", to_draw);
  both("ms_draw_to_present", draw);
  both("ms_present_to_seen", to_seen);
  both("turns_upload_to_draw", turns_between);
  if (!turns.empty()) {
    std::vector<double> period;
    for (std::size_t i = 1; i < turns.size(); ++i) period.push_back(ms(turns[i].started - turns[i - 1].started));
    both("ms_turn_interval", period);
  }
}

void BM_PresenterLatencyThroughTheWindow(benchmark::State& state) {
  if (!bench::display_ready()) {
    state.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  auto made = capture_x11::X11CaptureBackend::create();
  if (!made) {
    state.SkipWithError(made.error().message().c_str());
    return;
  }
  // The canvas target at debug for the stamps; everything else as usual, on stderr.
  auto stamps = std::make_shared<StampSink>();
  base::install_log_routing({stamps, [](std::string_view target) {
                               return target == "brelvano_app_lib::runtime::canvas" ? spdlog::level::debug
                                                                                   : spdlog::level::warn;
                             }});
  auto client = XClient::spawn({"--size", "640x360", "--title", "Latency source"});
  if (!client) {
    state.SkipWithError("the X test client did not start");
    return;
  }
  auto backend = *made;
  // The window must be listed before a stream of it can start.
  for (int i = 0; i < 200; ++i) {
    auto list = backend->list_windows();
    if (list && std::any_of(list->begin(), list->end(), [&](auto& w) { return w.id == client->window(); })) break;
    pump_for(std::chrono::milliseconds(50));
  }
  auto session = core::new_session(kWidth, kHeight);
  const auto source = core::add_session_source(session, client->window(), "Test", "Latency source", {}, std::nullopt);
  auto [app_state, app, events] = live_program_state(backend, std::move(session));
  if (auto started = start_source_capture(app_state, events, *source, client->window()); !started) {
    state.SkipWithError(started.error().message.c_str());
    return;
  }
  auto canvas = on_worker([&] { return open_canvas(app, kWidth, kHeight, false); });
  if (!canvas) {
    state.SkipWithError(canvas.error().message().c_str());
    return;
  }
  GtkWindow* window = app->window(kPresenterLabel);
  pump_for(std::chrono::milliseconds(500));
  const unsigned long presenter = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
  (void)client->command("fill 000000");
  pump_for(std::chrono::seconds(2));  // the first frames and the source's frame size
  core::Rect rect{};
  {
    std::lock_guard lock(app_state->session->lock);
    const auto cells = core::session_placements(app_state->session->value, core::Settings{});
    if (!cells.empty()) rect = cells.front().rect;
  }
  const int px = static_cast<int>(rect.x + rect.w / 2);
  const int py = static_cast<int>(rect.y + rect.h / 2);

  // The poller: its own connection, one pixel every 2 ms, the time it first saw each colour.
  std::atomic<std::uint32_t> wanted{0xFFFFFFFF};
  std::atomic<std::int64_t> seen_at{0};
  std::atomic<bool> polling{true};
  std::atomic<double> poller_cpu{0};
  std::thread poller([&] {
    Display* d = XOpenDisplay(nullptr);
    const double cpu0 = thread_cpu();
    while (d != nullptr && polling) {
      XImage* image = XGetImage(d, presenter, px, py, 1, 1, AllPlanes, ZPixmap);
      if (image != nullptr) {
        const std::uint32_t pixel = static_cast<std::uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
        XDestroyImage(image);
        const std::uint32_t want = wanted.load();
        const auto near = [](std::uint32_t a, std::uint32_t b) {
          for (int shift = 0; shift < 24; shift += 8) {
            if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > 40) {
              return false;
            }
          }
          return true;
        };
        if (want != 0xFFFFFFFF && seen_at.load() == 0 && near(pixel, want)) {
          seen_at = Clock::now().time_since_epoch().count();
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    poller_cpu = thread_cpu() - cpu0;
    if (d != nullptr) XCloseDisplay(d);
  });

  std::vector<double> latencies;
  std::vector<std::pair<std::int64_t, std::int64_t>> flips;  // sent, seen (steady ns)
  int missed = 0;
  double ours_cpu = 0, wall = 0;
  for (auto _ : state) {
    const double cpu0 = process_cpu();
    const auto wall0 = Clock::now();
    for (int flip = 0; flip < 300; ++flip) {
      const std::uint32_t colour = flip % 2 == 0 ? 0xFF2020 : 0x2020FF;
      seen_at = 0;
      wanted = colour;
      const auto sent = Clock::now();
      char line[32];
      std::snprintf(line, sizeof line, "fill %06X", colour);
      (void)client->command(line);
      const auto deadline = sent + std::chrono::seconds(2);
      while (seen_at.load() == 0 && Clock::now() < deadline) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (const auto at = seen_at.load(); at != 0) {
        latencies.push_back(std::chrono::duration<double, std::milli>(Clock::time_point(Clock::duration(at)) - sent).count());
        flips.emplace_back(sent.time_since_epoch().count(), at);
      } else {
        ++missed;
      }
      // An uneven gap, so that the flips do not lock onto the frame clock.
      pump_for(std::chrono::milliseconds(40 + (flip * 37) % 60));
    }
    wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    ours_cpu = process_cpu() - cpu0;
  }
  polling = false;
  poller.join();
  ours_cpu -= poller_cpu.load();
  report_machine(state, canvas->gpu);
  close_on_worker(std::move(*canvas));
  stop_source_capture(*app_state, *source);

  // The anchor, for as long, capturing the same window.
  const double anchor = ffmpeg_cpu_seconds(client->window(), wall);
  state.counters["p50_frames"] = bench::percentile_of(latencies, 0.5) / kPresenterFramePeriodMs;
  state.counters["p95_frames"] = bench::percentile_of(latencies, 0.95) / kPresenterFramePeriodMs;
  state.counters["p50_ms"] = bench::percentile_of(latencies, 0.5);
  state.counters["p95_ms"] = bench::percentile_of(latencies, 0.95);
  state.counters["missed"] = missed;
  state.counters["cpu_per_s"] = wall > 0 ? ours_cpu / wall : 0;
  state.counters["ffmpeg_cpu_per_s"] = anchor >= 0 && wall > 0 ? anchor / wall : -1;
  state.counters["ratio_vs_ffmpeg"] = anchor > 0 ? ours_cpu / anchor : -1;
  report_flip_path(state, flips, stamps->uploads(), stamps->turns());
  base::reset_log_routing_for_testing();
}
BENCHMARK(BM_PresenterLatencyThroughTheWindow)->Iterations(1)->Unit(benchmark::kMillisecond);

// Pins every thread of the process, and those it starts later, to the last two CPUs it may
// use; answers them.
std::vector<int> pin_to_two_cpus() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return {};
  std::vector<int> cpus;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && cpus.size() < 2; --cpu) {
    if (CPU_ISSET(cpu, &allowed)) cpus.insert(cpus.begin(), cpu);
  }
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int cpu : cpus) CPU_SET(cpu, &two);
  if (DIR* dir = opendir("/proc/self/task")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] != '.') (void)sched_setaffinity(std::atoi(e->d_name), sizeof two, &two);
    }
    closedir(dir);
  }
  return cpus;
}

void BM_ProgramSixSourcesAt1080pOnTwoCpus(benchmark::State& state) {
  constexpr std::uint32_t kW = 1920, kH = 1080;
  if (!bench::display_ready()) {
    state.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  const std::vector<int> cpus = pin_to_two_cpus();
  auto stamps = std::make_shared<StampSink>();
  base::install_log_routing({stamps, [](std::string_view target) {
                               return target == "brelvano_app_lib::runtime::canvas" ? spdlog::level::debug
                                                                                   : spdlog::level::warn;
                             }});
  auto made = capture_x11::X11CaptureBackend::create();
  if (!made) {
    state.SkipWithError(made.error().message().c_str());
    return;
  }
  auto backend = *made;
  std::vector<std::unique_ptr<XClient>> clients;
  for (int i = 0; i < 3; ++i) {
    auto client = XClient::spawn({"--size", "1920x1080", "--title", "Program source " + std::to_string(i)});
    if (!client) {
      state.SkipWithError("the X test client did not start");
      return;
    }
    clients.push_back(std::move(client));
  }
  for (int i = 0; i < 200; ++i) {
    auto list = backend->list_windows();
    const auto listed = [&](const auto& c) {
      return list && std::any_of(list->begin(), list->end(), [&](auto& w) { return w.id == c->window(); });
    };
    if (std::all_of(clients.begin(), clients.end(), listed)) break;
    pump_for(std::chrono::milliseconds(50));
  }
  auto session = core::new_session(kW, kH);
  std::vector<std::pair<std::uint32_t, capture::WindowId>> sources;
  for (capture::WindowId id = capture::kTestPatternFirstId; id <= capture::kTestPatternLastId; ++id) {
    sources.push_back({*core::add_session_source(session, id, "Brelvano", "Test pattern", {}, std::nullopt), id});
  }
  for (const auto& c : clients) {
    sources.push_back({*core::add_session_source(session, c->window(), "Test", "Program source", {}, std::nullopt),
                       c->window()});
  }
  auto [app_state, app, events] = live_program_state(backend, std::move(session));
  for (const auto& [source, window] : sources) {
    if (auto started = start_source_capture(app_state, events, source, window); !started) {
      state.SkipWithError(started.error().message.c_str());
      return;
    }
  }
  // The clients repaint 30 times a second, each a new colour, so every source has a new frame
  // for every turn.
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    auto next = Clock::now();
    for (std::uint32_t n = 0; painting; ++n) {
      for (std::size_t i = 0; i < clients.size(); ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "fill %06X", (n * 0x0F1F2F + static_cast<std::uint32_t>(i) * 0x402000) & 0xFFFFFF);
        (void)clients[i]->command(line);
      }
      next += std::chrono::microseconds(33333);
      std::this_thread::sleep_until(next);
    }
  });
  auto canvas = on_worker([&] { return open_canvas(app, kW, kH, false); });
  if (!canvas) {
    painting = false;
    painter.join();
    state.SkipWithError(canvas.error().message().c_str());
    return;
  }
  (void)pin_to_two_cpus();  // threads started meanwhile outside this one
  long rss10 = 0, rss60 = 0;
  std::uint64_t textures10 = 0, textures60 = 0;
  std::size_t turns_before = 0;
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    pump_for(std::chrono::seconds(10));
    rss10 = status_kib("VmRSS:");
    textures10 = app_state->canvas_shared->source_textures.load();
    turns_before = stamps->turns().size();
    const double cpu0 = process_cpu();
    const auto wall0 = Clock::now();
    pump_for(std::chrono::seconds(50));
    cpu = process_cpu() - cpu0;
    wall = std::chrono::duration<double>(Clock::now() - wall0).count();
    rss60 = status_kib("VmRSS:");
    textures60 = app_state->canvas_shared->source_textures.load();
  }
  painting = false;
  painter.join();
  report_machine(state, canvas->gpu);
  close_on_worker(std::move(*canvas));
  for (const auto& [source, window] : sources) stop_source_capture(*app_state, source);
  base::reset_log_routing_for_testing();

  // From 10 s on: the intervals between turns, the turns past their deadline, their work.
  const auto turns = stamps->turns();
  const auto uploads = stamps->uploads();
  std::vector<double> intervals, work;
  std::size_t missed = 0;
  for (std::size_t i = std::max<std::size_t>(turns_before, 1); i < turns.size(); ++i) {
    const double interval = static_cast<double>(turns[i].started - turns[i - 1].started) / 1e6;
    intervals.push_back(interval);
    work.push_back(static_cast<double>(turns[i - 1].presented - turns[i - 1].started) / 1e6);
    // A turn that starts more than a millisecond after its slot: the one before overran it.
    if (interval > kPresenterFramePeriodMs + 1.0) ++missed;
  }
  std::size_t uploaded = 0;
  for (const auto& u : uploads) uploaded += u.turn > turns_before ? 1 : 0;
  const double n = static_cast<double>(intervals.size());
  state.counters["cpus"] = static_cast<double>(cpus.size());
  state.counters["cpu_first"] = cpus.empty() ? -1 : cpus.front();
  state.counters["turns"] = n;
  state.counters["fps"] = wall > 0 ? n / wall : 0;
  state.counters["uploads_per_turn"] = n > 0 ? static_cast<double>(uploaded) / n : 0;
  state.counters["deadline_miss_rate"] = n > 0 ? static_cast<double>(missed) / n : 0;
  state.counters["interval_p50_ms"] = bench::percentile_of(intervals, 0.5);
  state.counters["interval_p95_ms"] = bench::percentile_of(intervals, 0.95);
  state.counters["interval_p99_ms"] = bench::percentile_of(intervals, 0.99);
  state.counters["work_p50_ms"] = bench::percentile_of(work, 0.5);
  state.counters["work_p95_ms"] = bench::percentile_of(work, 0.95);
  state.counters["rss_10s_MiB"] = static_cast<double>(rss10) / 1024.0;
  state.counters["rss_60s_MiB"] = static_cast<double>(rss60) / 1024.0;
  state.counters["rss_growth_MiB"] = static_cast<double>(rss60 - rss10) / 1024.0;
  state.counters["textures_10s"] = static_cast<double>(textures10);
  state.counters["textures_60s"] = static_cast<double>(textures60);
  state.counters["cpu_per_s"] = wall > 0 ? cpu / wall : 0;
  // The anchor on the same two CPUs (the child inherits this thread's pinning).
  const double anchor = ffmpeg_cpu_seconds(0, 20.0);
  state.counters["ffmpeg_cpu_per_s"] = anchor >= 0 ? anchor / 20.0 : -1;
  state.counters["ratio_vs_ffmpeg"] = anchor > 0 && wall > 0 ? (cpu / wall) / (anchor / 20.0) : -1;
}
BENCHMARK(BM_ProgramSixSourcesAt1080pOnTwoCpus)->Iterations(1)->Unit(benchmark::kSecond);

// CPU seconds the X server of $DISPLAY has used so far (-1 when it cannot be told): the
// grabs and the presents both cost the server, so both sides of a ratio count it. The
// server is the peer of our own connection to it.
double x_server_cpu() {
  const pid_t server = brelvano::app::bench::x_server_pid();
  if (server <= 0) return -1;
  std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::vector<std::string> fields;
  std::string field;
  for (char c : text.substr(close + 2)) {
    if (c == ' ') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  if (fields.size() < 13) return -1;
  // utime and stime, the 14th and 15th fields; the list here starts at the 3rd.
  return (std::stod(fields[11]) + std::stod(fields[12])) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ffmpeg's x11grab of a root area at 30 fps for `seconds`: its CPU seconds and the X server's.
std::pair<double, double> ffmpeg_area_cpu(const std::array<int, 4>& area, double seconds) {
  const double x0 = x_server_cpu();
  const auto run = bench::run_x11grab(area, seconds);
  if (!run) return {-1, -1};
  return {run->cpu_seconds, x_server_cpu() - x0};
}

double presenter_load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// One Live canvas at 1080p and 30 fps over the given windows (and test patterns), for
// `seconds` after a settling time: the program's CPU and the X server's, per second.
// `tick` runs every 200 ms on a thread of its own (a window that keeps changing).
struct LiveCost {
  double cpu_per_s = -1;
  double x_per_s = -1;
  bool ok = false;
  std::string error;
};
LiveCost live_canvas_cost(const capture::SharedBackend& backend, const std::vector<unsigned long>& windows,
                          int test_patterns, bool damage, double seconds, const std::function<void()>& tick) {
  constexpr std::uint32_t kW = 1920, kH = 1080;
  LiveCost out;
  ::setenv("BRELVANO_CANVAS_DAMAGE", damage ? "on" : "off", 1);
  auto session = core::new_session(kW, kH);
  std::vector<std::pair<std::uint32_t, capture::WindowId>> sources;
  for (int i = 0; i < test_patterns; ++i) {
    const capture::WindowId id = capture::kTestPatternFirstId + static_cast<capture::WindowId>(i);
    sources.push_back({*core::add_session_source(session, id, "Brelvano", "Test pattern", {}, std::nullopt), id});
  }
  for (unsigned long w : windows) {
    sources.push_back({*core::add_session_source(session, w, "Test", "Still window", {}, std::nullopt), w});
  }
  auto [app_state, app, events] = live_program_state(backend, std::move(session));
  for (const auto& [source, window] : sources) {
    if (auto started = start_source_capture(app_state, events, source, window); !started) {
      out.error = started.error().message;
      return out;
    }
  }
  auto canvas = on_worker([&] { return open_canvas(app, kW, kH, false); });
  if (!canvas) {
    out.error = canvas.error().message();
    return out;
  }
  std::atomic<bool> ticking{static_cast<bool>(tick)};
  std::thread ticker([&] {
    while (ticking) {
      tick();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  pump_for(std::chrono::seconds(4));  // the first frames, the frame sizes, the frames after them
  const double cpu0 = process_cpu();
  const double x0 = x_server_cpu();
  const auto wall0 = Clock::now();
  pump_for(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
  const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
  out.cpu_per_s = (process_cpu() - cpu0) / wall;
  out.x_per_s = x0 >= 0 ? (x_server_cpu() - x0) / wall : -1;
  ticking = false;
  ticker.join();
  close_on_worker(std::move(*canvas));
  for (const auto& [source, window] : sources) stop_source_capture(*app_state, source);
  ::unsetenv("BRELVANO_CANVAS_DAMAGE");
  out.ok = true;
  return out;
}

// An xterm of its own process, running `command`, found by its title once the capture
// lists it; its process ends with it.
class Xterm {
 public:
  Xterm(const std::string& title, const std::string& geometry, std::vector<std::string> command) : title_(title) {
    std::vector<std::string> args = {"xterm", "-bg", "black", "-fg", "white", "-T", title, "-geometry", geometry, "-e"};
    args.insert(args.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, "xterm", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Xterm() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  Xterm(const Xterm&) = delete;
  Xterm& operator=(const Xterm&) = delete;
  bool started() const { return pid_ > 0; }
  const std::string& title() const { return title_; }
  unsigned long window = 0;

 private:
  std::string title_;
  pid_t pid_ = -1;
};

// `count` xterms side by side; the first runs `first` (a sleep when empty), the others sleep.
// Empty when one of them never shows.
std::vector<std::unique_ptr<Xterm>> xterms(const capture::SharedBackend& backend, int count, const char* columns_rows,
                                           const std::vector<std::string>& first = {}) {
  std::vector<std::unique_ptr<Xterm>> terms;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> command = i == 0 && !first.empty() ? first : std::vector<std::string>{"sleep", "3600"};
    auto term = std::make_unique<Xterm>("Bench terminal " + std::to_string(i),
                                        std::string(columns_rows) + "+" + std::to_string(40 + 620 * (i % 3)) + "+" +
                                            std::to_string(40 + 440 * (i / 3)),
                                        std::move(command));
    if (!term->started()) return {};
    terms.push_back(std::move(term));
  }
  for (int i = 0; i < 400; ++i) {
    if (auto list = backend->list_windows()) {
      for (auto& term : terms) {
        for (const auto& w : *list) {
          if (w.title == term->title()) term->window = w.id;
        }
      }
    }
    if (std::all_of(terms.begin(), terms.end(), [](const auto& t) { return t->window != 0; })) {
      pump_for(std::chrono::seconds(1));  // their first pictures
      return terms;
    }
    pump_for(std::chrono::milliseconds(50));
  }
  return {};
}

// Live at 1080p30 with three still xterms: the program and the X server against ffmpeg's
// x11grab of the same windows' area at 30 fps and the X server, in the same run.
void BM_StillWindowsLiveAgainstX11grab(benchmark::State& state) {
  if (!bench::display_ready()) {
    state.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  base::install_log_routing({std::make_shared<spdlog::sinks::stderr_sink_mt>(), [](std::string_view) { return spdlog::level::warn; }});
  auto made = capture_x11::X11CaptureBackend::create();
  if (!made) {
    state.SkipWithError(made.error().message().c_str());
    return;
  }
  auto backend = *made;
  auto terms = xterms(backend, 3, "100x30");
  if (terms.empty()) {
    state.SkipWithError("the xterms did not start");
    return;
  }
  std::vector<unsigned long> windows;
  for (const auto& t : terms) windows.push_back(t->window);
  const auto area = bench::windows_root_area(windows);
  if (!area) {
    state.SkipWithError("the windows are not on the screen");
    return;
  }
  constexpr double kSeconds = 20;
  LiveCost ours;
  std::pair<double, double> anchor{-1, -1};
  const double load_before = presenter_load_average();
  for (auto _ : state) {
    ours = live_canvas_cost(backend, windows, 0, true, kSeconds, nullptr);
    anchor = ffmpeg_area_cpu(*area, kSeconds);
  }
  if (!ours.ok) {
    state.SkipWithError(ours.error.c_str());
    return;
  }
  report_machine(state, nullptr);
  const double ours_total = ours.cpu_per_s + std::max(ours.x_per_s, 0.0);
  const double anchor_total = anchor.first / kSeconds + std::max(anchor.second, 0.0) / kSeconds;
  state.counters["cores_program"] = ours.cpu_per_s;
  state.counters["cores_x_server"] = ours.x_per_s;
  state.counters["cores_ffmpeg"] = anchor.first / kSeconds;
  state.counters["cores_x_server_ffmpeg"] = anchor.second / kSeconds;
  state.counters["ratio_vs_x11grab"] = anchor_total > 0 ? ours_total / anchor_total : -1;
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = presenter_load_average();
  base::reset_log_routing_for_testing();
}
BENCHMARK(BM_StillWindowsLiveAgainstX11grab)->Iterations(1)->Unit(benchmark::kSecond);

// Damage on against off in the same run: (a) one xterm running `top -d 0.2` beside two still
// ones; (b) six sources, five still xterms and one test pattern at 30 fps. The program's CPU
// plus the X server's, per second.
void BM_BusyWindowsDamageOnAgainstOff(benchmark::State& state) {
  if (!bench::display_ready()) {
    state.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  base::install_log_routing({std::make_shared<spdlog::sinks::stderr_sink_mt>(), [](std::string_view) { return spdlog::level::warn; }});
  auto made = capture_x11::X11CaptureBackend::create();
  if (!made) {
    state.SkipWithError(made.error().message().c_str());
    return;
  }
  auto backend = *made;
  auto terms = xterms(backend, 6, "100x30", {"top", "-d", "0.2"});
  if (terms.size() != 6) {
    state.SkipWithError("the xterms did not start");
    return;
  }
  // The busy one and two still ones; then the five still ones beside a test pattern.
  std::vector<unsigned long> three{terms[0]->window, terms[1]->window, terms[2]->window};
  std::vector<unsigned long> five;
  for (std::size_t i = 1; i < terms.size(); ++i) five.push_back(terms[i]->window);
  constexpr double kSeconds = 15;
  LiveCost top_on, top_off, six_on, six_off;
  const double load_before = presenter_load_average();
  for (auto _ : state) {
    top_on = live_canvas_cost(backend, three, 0, true, kSeconds, nullptr);
    top_off = live_canvas_cost(backend, three, 0, false, kSeconds, nullptr);
    six_on = live_canvas_cost(backend, five, 1, true, kSeconds, nullptr);
    six_off = live_canvas_cost(backend, five, 1, false, kSeconds, nullptr);
  }
  if (!top_on.ok || !top_off.ok || !six_on.ok || !six_off.ok) {
    state.SkipWithError("a canvas did not open");
    return;
  }
  report_machine(state, nullptr);
  const auto total = [](const LiveCost& c) { return c.cpu_per_s + std::max(c.x_per_s, 0.0); };
  state.counters["busy_one_on_cores"] = total(top_on);
  state.counters["busy_one_off_cores"] = total(top_off);
  state.counters["busy_one_ratio"] = total(top_off) > 0 ? total(top_on) / total(top_off) : -1;
  state.counters["busy_one_on_x_server"] = top_on.x_per_s;
  state.counters["busy_one_off_x_server"] = top_off.x_per_s;
  state.counters["pattern_on_x_server"] = six_on.x_per_s;
  state.counters["pattern_off_x_server"] = six_off.x_per_s;
  state.counters["pattern_on_cores"] = total(six_on);
  state.counters["pattern_off_cores"] = total(six_off);
  state.counters["pattern_ratio"] = total(six_off) > 0 ? total(six_on) / total(six_off) : -1;
  state.counters["load_before"] = load_before;
  state.counters["load_after"] = presenter_load_average();
  base::reset_log_routing_for_testing();
}
BENCHMARK(BM_BusyWindowsDamageOnAgainstOff)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PresenterMemoryOver60s(benchmark::State& state) {
  if (!bench::display_ready()) {
    state.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  auto session = core::new_session(kWidth, kHeight);
  std::vector<std::pair<std::uint32_t, capture::WindowId>> sources;
  for (capture::WindowId id = capture::kTestPatternFirstId; id <= capture::kTestPatternLastId; ++id) {
    sources.push_back({*core::add_session_source(session, id, "Brelvano", "Test pattern", {}, std::nullopt), id});
  }
  auto [app_state, app, events] = live_program_state(nullptr, std::move(session));
  for (const auto& [source, window] : sources) (void)start_source_capture(app_state, events, source, window);
  auto canvas = on_worker([&] { return open_canvas(app, kWidth, kHeight, false); });
  if (!canvas) {
    state.SkipWithError(canvas.error().message().c_str());
    return;
  }
  long rss10 = 0, rss60 = 0;
  std::uint64_t textures10 = 0, textures60 = 0;
  for (auto _ : state) {
    pump_for(std::chrono::seconds(10));
    rss10 = status_kib("VmRSS:");
    textures10 = app_state->canvas_shared->source_textures.load();
    pump_for(std::chrono::seconds(50));
    rss60 = status_kib("VmRSS:");
    textures60 = app_state->canvas_shared->source_textures.load();
  }
  report_machine(state, canvas->gpu);
  close_on_worker(std::move(*canvas));
  for (const auto& [source, window] : sources) stop_source_capture(*app_state, source);
  state.counters["rss_10s_MiB"] = static_cast<double>(rss10) / 1024.0;
  state.counters["rss_60s_MiB"] = static_cast<double>(rss60) / 1024.0;
  state.counters["growth_MiB"] = static_cast<double>(rss60 - rss10) / 1024.0;
  state.counters["textures_10s"] = static_cast<double>(textures10);
  state.counters["textures_60s"] = static_cast<double>(textures60);
}
BENCHMARK(BM_PresenterMemoryOver60s)->Iterations(1)->Unit(benchmark::kSecond);

// The anchor of the openings: what the same GL work costs with nothing of ours. Each round
// opens an X connection and an EGL display on it (as an opening does), maps a 1280x720
// window, makes a 3.3 core context current on a thread of its own, compiles one program,
// draws and swaps ten frames, and lets everything go again. With `keep_display` one X
// connection and EGL display serve every round. Gives the RSS growth in KiB from after the
// first round to after the last, freed heap given back first; `from_half`, if given, gets
// the growth from after the middle round to after the last.
long bare_egl_rounds(int rounds, bool keep_display, long* from_half = nullptr) {
  struct Native {
    Display* x11 = nullptr;
    EGLDisplay egl = EGL_NO_DISPLAY;
    bool open() {
      x11 = XOpenDisplay(nullptr);
      if (x11 == nullptr) return false;
      egl = eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_KHR, x11, nullptr);
      return egl != EGL_NO_DISPLAY && eglInitialize(egl, nullptr, nullptr) == EGL_TRUE;
    }
    void close() {
      if (egl != EGL_NO_DISPLAY) eglTerminate(egl);
      if (x11 != nullptr) XCloseDisplay(x11);
      egl = EGL_NO_DISPLAY;
      x11 = nullptr;
    }
  };
  const auto round = [](Native& native) {
    const EGLint config_attribs[] = {EGL_RED_SIZE, 8, EGL_GREEN_SIZE, 8, EGL_BLUE_SIZE, 8, EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT, EGL_SURFACE_TYPE, EGL_WINDOW_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (eglChooseConfig(native.egl, config_attribs, &config, 1, &count) != EGL_TRUE || count == 0) return false;
    EGLint visual_id = 0;
    eglGetConfigAttrib(native.egl, config, EGL_NATIVE_VISUAL_ID, &visual_id);
    XVisualInfo wanted{};
    wanted.visualid = static_cast<VisualID>(visual_id);
    int found = 0;
    XVisualInfo* visual = XGetVisualInfo(native.x11, VisualIDMask, &wanted, &found);
    if (visual == nullptr) return false;
    XSetWindowAttributes attributes{};
    attributes.colormap = XCreateColormap(native.x11, DefaultRootWindow(native.x11), visual->visual, AllocNone);
    const Window window = XCreateWindow(native.x11, DefaultRootWindow(native.x11), 0, 0, kWidth, kHeight, 0,
                                        visual->depth, InputOutput, visual->visual, CWColormap, &attributes);
    XFree(visual);
    XMapWindow(native.x11, window);
    XSync(native.x11, False);
    bool drawn = false;
    std::thread render([&] {
      eglBindAPI(EGL_OPENGL_API);
      const EGLint context_attribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
      EGLContext context = eglCreateContext(native.egl, config, EGL_NO_CONTEXT, context_attribs);
      EGLSurface surface = eglCreatePlatformWindowSurfaceEXT(native.egl, config, const_cast<Window*>(&window), nullptr);
      if (context != EGL_NO_CONTEXT && surface != EGL_NO_SURFACE &&
          eglMakeCurrent(native.egl, surface, surface, context) == EGL_TRUE) {
        const char* vs = "#version 330 core\nvoid main() { vec2 p = vec2(gl_VertexID & 1, gl_VertexID >> 1);"
                         " gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0); }";
        const char* fs = "#version 330 core\nout vec4 c; uniform float t; void main() {"
                         " c = vec4(fract(gl_FragCoord.x / 64.0 + t), 0.3, 0.6, 1.0); }";
        const GLuint program = glCreateProgram();
        for (const auto& [kind, text] : {std::pair{GL_VERTEX_SHADER, vs}, std::pair{GL_FRAGMENT_SHADER, fs}}) {
          const GLuint shader = glCreateShader(kind);
          glShaderSource(shader, 1, &text, nullptr);
          glCompileShader(shader);
          glAttachShader(program, shader);
          glDeleteShader(shader);
        }
        glLinkProgram(program);
        GLuint vao = 0;
        glGenVertexArrays(1, &vao);
        glBindVertexArray(vao);
        glUseProgram(program);
        for (int frame = 0; frame < 10; ++frame) {
          glUniform1f(glGetUniformLocation(program, "t"), static_cast<float>(frame) / 10.0f);
          glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
          eglSwapBuffers(native.egl, surface);
        }
        glDeleteVertexArrays(1, &vao);
        glDeleteProgram(program);
        drawn = true;
      }
      eglMakeCurrent(native.egl, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
      if (surface != EGL_NO_SURFACE) eglDestroySurface(native.egl, surface);
      if (context != EGL_NO_CONTEXT) eglDestroyContext(native.egl, context);
      eglReleaseThread();
    });
    render.join();
    XDestroyWindow(native.x11, window);
    XFreeColormap(native.x11, attributes.colormap);
    XSync(native.x11, False);
    return drawn;
  };
  Native kept;
  if (keep_display && !kept.open()) return -1;
  long first = 0;
  long half = 0;
  for (int i = 0; i < rounds; ++i) {
    Native fresh;
    if (!keep_display && !fresh.open()) return -1;
    if (!round(keep_display ? kept : fresh)) return -1;
    if (!keep_display) fresh.close();
    if (i == 0 || i == rounds / 2 - 1) {
      malloc_trim(0);
      (i == 0 ? first : half) = status_kib("VmRSS:");
    }
  }
  malloc_trim(0);
  const long last = status_kib("VmRSS:");
  kept.close();
  if (from_half != nullptr) *from_half = last - half;
  return last - first;
}

void BM_PresenterFiftyOpensAndCloses(benchmark::State& state) {
  if (!bench::display_ready()) {
    state.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  // The allocator as the program sets it up, before the openings' threads come.
  set_up_allocator();
  auto session = core::new_session(kWidth, kHeight);
  session.status = core::SessionStatus::Live;
  auto app_state = make_presenter_state(nullptr, std::move(session));
  auto app = std::make_shared<Shell>(GeneratedContext{});
  app->manage(app_state);
  std::shared_ptr<const compositor::GpuContext> gpu;
  const auto open_and_close = [&] {
    auto canvas = on_worker([&] { return open_canvas(app, kWidth, kHeight, false); });
    if (!canvas) return false;
    gpu = canvas->gpu;
    pump_for(std::chrono::milliseconds(100));
    close_on_worker(std::move(*canvas));
    return true;
  };
  struct Counts {
    long threads, fds, windows, rss;
  };
  // Freed heap the allocator keeps is given back first, so that RSS shows what is held.
  const auto counts = [] {
    malloc_trim(0);
    return Counts{count_entries("/proc/self/task"), count_entries("/proc/self/fd"), x_window_count(),
                  status_kib("VmRSS:")};
  };
  const auto errors_before = platform::x_error_count();
  if (!open_and_close()) {
    state.SkipWithError("the first opening failed");
    return;
  }
  pump_for(std::chrono::milliseconds(500));
  const Counts first = counts();
  int failed = 0;
  long rss_at_25 = 0;
  for (auto _ : state) {
    for (int i = 1; i < 50; ++i) {
      failed += open_and_close() ? 0 : 1;
      if (i == 24) {
        pump_for(std::chrono::milliseconds(500));
        rss_at_25 = counts().rss;
      }
    }
  }
  pump_for(std::chrono::milliseconds(500));
  const Counts last = counts();
  report_machine(state, gpu);
  gpu.reset();
  state.counters["failed"] = failed;
  state.counters["threads_after_1"] = static_cast<double>(first.threads);
  state.counters["threads_after_50"] = static_cast<double>(last.threads);
  state.counters["fds_after_1"] = static_cast<double>(first.fds);
  state.counters["fds_after_50"] = static_cast<double>(last.fds);
  state.counters["xwindows_after_1"] = static_cast<double>(first.windows);
  state.counters["xwindows_after_50"] = static_cast<double>(last.windows);
  state.counters["rss_growth_MiB"] = static_cast<double>(last.rss - first.rss) / 1024.0;
  state.counters["rss_growth_to_25_MiB"] = static_cast<double>(rss_at_25 - first.rss) / 1024.0;
  // After the warm-up of the first 25 openings: what each further opening keeps.
  state.counters["rss_growth_25_to_50_MiB"] = static_cast<double>(last.rss - rss_at_25) / 1024.0;
  state.counters["x_errors"] = static_cast<double>(platform::x_error_count() - errors_before);
  // The anchor in the same run: the bare GL work of fifty openings, with an EGL display of
  // its own each time and with one kept.
  const long bare_fresh = bare_egl_rounds(50, false);
  long bare_kept_from_25 = 0;
  const long bare_kept = bare_egl_rounds(50, true, &bare_kept_from_25);
  state.counters["bare_egl_rss_growth_MiB"] = static_cast<double>(bare_fresh) / 1024.0;
  state.counters["bare_egl_one_display_rss_growth_MiB"] = static_cast<double>(bare_kept) / 1024.0;
  state.counters["bare_egl_one_display_rss_growth_25_to_50_MiB"] = static_cast<double>(bare_kept_from_25) / 1024.0;
  state.counters["growth_ratio_to_bare_egl"] =
      bare_fresh > 0 ? static_cast<double>(last.rss - first.rss) / static_cast<double>(bare_fresh) : -1;
}
BENCHMARK(BM_PresenterFiftyOpensAndCloses)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
