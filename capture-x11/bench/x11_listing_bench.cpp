// list_windows with many clients: every property request of every window is
// sent before the first reply is read, so the cost stays one round trip.
//   scripts/with-display.sh build/capture-x11/brelvano_capture_x11_bench --benchmark_filter=Listing

#include <benchmark/benchmark.h>

#include "brelvano/capture_x11/x11_backend.hpp"
#include "support/x11_client.hpp"

namespace brelvano::capture_x11 {
namespace {

void BM_X11Listing(benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  auto backend = X11CaptureBackend::create();
  if (!backend) {
    state.SkipWithError("no X display");
    return;
  }
  testing::WindowManagerGuard wm;
  std::vector<std::unique_ptr<testing::TestClient>> clients;
  for (std::size_t i = 0; i < count; ++i) {
    auto client = testing::TestClient::spawn({"--size", "200x150", "--title", "Client " + std::to_string(i)});
    if (!client) {
      state.SkipWithError("the test client did not start");
      return;
    }
    clients.push_back(std::move(client));
  }
  testing::wait_until(
      [&] {
        auto list = (*backend)->list_windows();
        return list && list->size() >= count;
      },
      std::chrono::seconds(10));
  std::size_t listed = 0;
  for (auto _ : state) {
    auto list = (*backend)->list_windows();
    listed = list ? list->size() : 0;
    benchmark::DoNotOptimize(listed);
  }
  state.counters["windows"] = static_cast<double>(listed);
}
BENCHMARK(BM_X11Listing)->Arg(20)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace brelvano::capture_x11
