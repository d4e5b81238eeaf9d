// The picker's stills: what the thumbnail worker's batches cost in CPU, per second of
// watching and per picture, with 15 and 64 windows, against one `ffmpeg -f x11grab`
// still of each same window (grab, scale to 320, JPEG), measured in the same run; and
// the X server's memory with the windows kept redirected.
//   scripts/with-display.sh build/capture-x11/brelvano_capture_x11_bench --benchmark_filter=Thumbnail

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

extern char** environ;

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;

double thread_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// CPU seconds of one ffmpeg run (user + system of the child): a 30-frame x11grab of the
// window, scaled to 320 wide and JPEG-encoded; nothing is written.
double ffmpeg_cpu_seconds(xcb_window_t window) {
  const char* display = std::getenv("DISPLAY");
  const std::string id = std::to_string(window);
  std::vector<std::string> args = {"ffmpeg", "-loglevel", "error", "-f", "x11grab", "-framerate", "30",
                                   "-window_id", id, "-i", display ? display : ":0", "-frames:v", "30",
                                   "-vf", "scale=320:-2", "-q:v", "5", "-f", "null", "-c:v", "mjpeg", "-"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The X server's resident memory in KiB (the first Xvfb we may read).
long server_rss_kib() {
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return -1;
  long rss = -1;
  const char* display = std::getenv("DISPLAY");
  while (auto* entry = readdir(proc)) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline("/proc/" + pid + "/cmdline");
    std::string cmd((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (cmd.rfind("Xvfb", 0) != 0 && cmd.find("/Xvfb") == std::string::npos) continue;
    // -displayfd servers carry no display in their command line; take the newest.
    (void)display;
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) rss = std::stol(line.substr(6));
    }
  }
  closedir(proc);
  return rss;
}

void BM_ThumbnailWorkerStills(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  auto created = X11CaptureBackend::create();
  if (!created) {
    state.SkipWithError("no X display");
    return;
  }
  auto backend = *created;
  testing::WindowManagerGuard wm;
  std::vector<std::unique_ptr<testing::TestClient>> clients;
  for (std::size_t i = 0; i < count; ++i) {
    auto client = testing::TestClient::spawn({"--size", "640x400", "--title", "Window " + std::to_string(i)});
    if (!client) {
      state.SkipWithError("the test client did not start");
      return;
    }
    clients.push_back(std::move(client));
  }
  testing::wait_until([&] { auto l = backend->list_windows(); return l && l->size() >= count; }, 20s);
  std::vector<capture::WindowId> ids;
  for (const auto& c : clients) ids.push_back(c->window());

  const long rss_before = server_rss_kib();
  // The worker's pattern: three windows a batch, round and round.
  std::size_t pictures = 0;
  std::size_t failures = 0;
  std::size_t cursor = 0;
  const double cpu_start = thread_cpu_seconds();
  const auto wall_start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    std::vector<capture::WindowId> batch;
    for (int k = 0; k < 3; ++k) batch.push_back(ids[(cursor + k) % ids.size()]);
    cursor = (cursor + 3) % ids.size();
    for (const auto& r : backend->thumbnails(batch, 320, 320, true)) (r ? pictures : failures) += 1;
  }
  const double cpu = thread_cpu_seconds() - cpu_start;
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
  const long rss_redirected = server_rss_kib();

  // The anchor: ffmpeg's CPU per still of the same windows (per frame of a 30-frame run,
  // so that its start-up is not counted), on up to 8 of them.
  double ffmpeg_cpu = 0;
  int ffmpeg_runs = 0;
  for (std::size_t i = 0; i < clients.size() && i < 8; ++i) {
    const double seconds = ffmpeg_cpu_seconds(clients[i]->window());
    if (seconds > 0) {
      ffmpeg_cpu += seconds / 30.0;
      ++ffmpeg_runs;
    }
  }
  const double ours_per_picture = pictures ? cpu / static_cast<double>(pictures) : 0;
  state.counters["pictures"] = static_cast<double>(pictures);
  state.counters["failures"] = static_cast<double>(failures);
  state.counters["cpu_ms_per_picture"] = ours_per_picture * 1e3;
  // The worker renders each window at most every 500 ms, 3 per round of >= 100 ms.
  const double pictures_per_second = std::min(static_cast<double>(count) * 2.0, 30.0);
  state.counters["worker_cpu_pct"] = ours_per_picture * pictures_per_second * 100.0;
  state.counters["wall_ms_per_batch"] = wall / static_cast<double>(state.iterations()) * 1e3;
  if (ffmpeg_runs > 0) {
    const double anchor = ffmpeg_cpu / ffmpeg_runs;
    state.counters["ffmpeg_cpu_ms_per_still"] = anchor * 1e3;
    state.counters["ratio_vs_ffmpeg"] = anchor > 0 ? ours_per_picture / anchor : 0;
  }
  if (rss_before > 0 && rss_redirected > 0) {
    state.counters["xserver_rss_mib"] = static_cast<double>(rss_redirected) / 1024.0;
    state.counters["xserver_rss_growth_mib"] = static_cast<double>(rss_redirected - rss_before) / 1024.0;
  }
}
BENCHMARK(BM_ThumbnailWorkerStills)->Arg(15)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(60)->UseRealTime();

}  // namespace
}  // namespace brelvano::capture_x11
