// What the picker's icon of an application costs once it is cached: the lock, the lookup and
// the copy, against a 4 KiB memcpy measured in the same run, and against the first, uncached
// icon of the same process (its windows read, its desktop entry matched, its icon drawn).
//   scripts/with-display.sh build/capture-x11/brelvano_capture_x11_bench --benchmark_filter=IconCache

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstring>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

namespace brelvano::capture_x11 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Nanoseconds per call of `body`, over `rounds` calls.
template <typename F>
double ns_per_call(int rounds, F&& body) {
  const auto start = Clock::now();
  for (int i = 0; i < rounds; ++i) body();
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / rounds;
}

void BM_IconCacheHit(benchmark::State& state) {
  auto created = X11CaptureBackend::create();
  if (!created) {
    state.SkipWithError("no X display");
    return;
  }
  auto backend = *created;
  testing::WindowManagerGuard wm;
  // Twenty other clients, so that a miss has windows to read.
  std::vector<std::unique_ptr<testing::TestClient>> others;
  for (int i = 0; i < 20; ++i) others.push_back(testing::TestClient::spawn({"--title", "Other " + std::to_string(i)}));
  auto client = testing::TestClient::spawn({"--icon", "48,48,FF00FF00", "--icon", "128,128,FFFF0000"});
  if (!client) {
    state.SkipWithError("the test client did not start");
    return;
  }
  testing::wait_until([&] { return backend->app_icon(client->pid(), 64).has_value(); }, 20s);
  // The first icon of a fresh size: every window read and the icon drawn.
  const auto miss_start = Clock::now();
  const bool drawn = backend->app_icon(client->pid(), 96).has_value();
  const double miss_ns = std::chrono::duration<double, std::nano>(Clock::now() - miss_start).count();
  if (!drawn) {
    state.SkipWithError("no icon for the test client");
    return;
  }

  std::array<std::uint8_t, 4096> from{};
  std::array<std::uint8_t, 4096> to{};
  from[17] = 1;
  double hit_ns = 0;
  double memcpy_ns = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    memcpy_ns += ns_per_call(2000, [&] {
      std::memcpy(to.data(), from.data(), from.size());
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
    });
    hit_ns += ns_per_call(2000, [&] {
      auto icon = backend->app_icon(client->pid(), 64);
      bytes = icon ? icon->bytes.size() : 0;
      benchmark::DoNotOptimize(icon);
    });
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["hit_ns"] = hit_ns / n;
  state.counters["memcpy_4k_ns"] = memcpy_ns / n;
  state.counters["ratio_hit_vs_memcpy_4k"] = memcpy_ns > 0 ? hit_ns / memcpy_ns : 0;
  state.counters["first_icon_us"] = miss_ns / 1e3;
  state.counters["icon_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_IconCacheHit)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::capture_x11
