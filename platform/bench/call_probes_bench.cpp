// One call-detect probe round (microphone, camera, windows) with 50 client
// windows and about 300 processes, against a bare readdir of every
// /proc/<pid>/fd measured in the same run. Reports p50 and p99 of both and
// the ratio of the medians; the sound server absent (arg 0) or present with
// one recorder on the microphone (arg 1).
//   scripts/with-display.sh build/platform/brelvano_platform_bench

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "brelvano/platform/call_probes.hpp"
#include "support/pulse_server.hpp"
#include "support/x11_client.hpp"

namespace brelvano::platform {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kWindows = 50;
constexpr std::size_t kProcesses = 300;
constexpr int kRounds = 200;

std::size_t count_processes() {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    n += !name.empty() && std::all_of(name.begin(), name.end(), ::isdigit);
  }
  return n;
}

// The anchor: open and read every process's fd folder, no readlink.
std::size_t read_every_fd_folder() {
  std::size_t entries = 0;
  DIR* proc = ::opendir("/proc");
  while (const dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') {
      continue;
    }
    char path[300];
    std::snprintf(path, sizeof path, "%s/fd", e->d_name);
    const int fd = ::openat(::dirfd(proc), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      continue;
    }
    DIR* fds = ::fdopendir(fd);
    while (::readdir(fds)) {
      ++entries;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return entries;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * static_cast<double>(v.size() - 1))];
}

void BM_CallProbeRound(benchmark::State& state) {
  const bool with_server = state.range(0) != 0;
  if (!std::getenv("DISPLAY")) {
    state.SkipWithError("no X display (run under scripts/with-display.sh)");
    return;
  }
  capture_x11::testing::WindowManagerGuard wm;
  std::vector<std::unique_ptr<capture_x11::testing::TestClient>> clients;
  for (std::size_t i = 0; i < kWindows; ++i) {
    auto client = capture_x11::testing::TestClient::spawn(
        {"--size", "200x150", "--title", "Client " + std::to_string(i)});
    if (!client) {
      state.SkipWithError("the test client did not start");
      return;
    }
    clients.push_back(std::move(client));
  }
  std::vector<pid_t> sleepers;
  for (std::size_t n = count_processes(); n < kProcesses; ++n) {
    sleepers.push_back(testing::spawn({"sleep", "600"}));
  }

  char name[] = "/tmp/brelvano-bench-pulse-XXXXXX";
  const fs::path dir = ::mkdtemp(name);
  testing::PulseServer server(dir);
  ::setenv("PULSE_SERVER", server.address().c_str(), 1);
  pid_t recorder = -1;
  if (with_server) {
    if (!server.start()) {
      state.SkipWithError("pulseaudio did not start");
      return;
    }
    recorder = testing::spawn({"parecord", "--device=mic", "/dev/null"});
  }

  auto probes = make_call_probes();
  BundleIdCache cache;
  auto round = [&] {
    const MicUsage mic = probes->probe_microphone();
    const bool camera = probes->probe_camera();
    const auto windows = probes->probe_windows(cache);
    benchmark::DoNotOptimize(mic);
    benchmark::DoNotOptimize(camera);
    return windows.size();
  };
  capture_x11::testing::wait_until([&] { return round() >= kWindows; }, std::chrono::seconds(10));
  if (with_server) {
    testing::eventually([&] {
      const MicUsage mic = probes->probe_microphone();
      return std::holds_alternative<PerProcessInput>(mic) &&
             !std::get<PerProcessInput>(mic).processes.empty();
    });
  }

  std::vector<double> probe_ms;
  std::vector<double> anchor_ms;
  std::size_t windows = 0;
  for (auto _ : state) {
    probe_ms.clear();
    anchor_ms.clear();
    for (int i = 0; i < kRounds; ++i) {
      const auto t0 = Clock::now();
      windows = round();
      const auto t1 = Clock::now();
      benchmark::DoNotOptimize(read_every_fd_folder());
      const auto t2 = Clock::now();
      probe_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      anchor_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    }
  }
  const double p50 = percentile(probe_ms, 0.5);
  const double anchor50 = percentile(anchor_ms, 0.5);
  state.counters["probe_p50_ms"] = p50;
  state.counters["probe_p99_ms"] = percentile(probe_ms, 0.99);
  state.counters["fd_readdir_p50_ms"] = anchor50;
  state.counters["fd_readdir_p99_ms"] = percentile(anchor_ms, 0.99);
  state.counters["ratio_p50"] = anchor50 > 0 ? p50 / anchor50 : 0;
  state.counters["windows"] = static_cast<double>(windows);
  state.counters["processes"] = static_cast<double>(count_processes());

  testing::end_process(recorder);
  for (pid_t& p : sleepers) {
    testing::end_process(p);
  }
  server.stop();
  ::unsetenv("PULSE_SERVER");
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_CallProbeRound)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brelvano::platform
