// Studio's availability report as it asks every 3 s while idle: 100 saved combos of 6
// sources each read from combos.json and matched over 50 listed windows. The anchor is the
// window listing alone (the same backend, through the same blocking pool), measured in the
// same run, so the ratio shows what reading the file and matching add to the listing.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/combos_store.hpp"
#include "brelvano/core/settings.hpp"
#include "commands/library.hpp"
#include "fake_dispatch_host.hpp"
#include "runtime/combos/combo_start.hpp"

namespace {

using namespace brelvano;
using namespace brelvano::app;
using Clock = std::chrono::steady_clock;

// With 12 apps over 50 windows, apps 0 and 1 own five windows each and the other ten own four, so
// an app alone does not settle which window a saved source means.
constexpr int kApps = 12;
constexpr int kWindows = 50;
constexpr int kCombos = 100;
constexpr int kSourcesPerCombo = 6;

// An in-memory desktop whose list is built once and does not change, so a listing costs a copy and
// the way to it, with no display server's time in either figure. Streams and thumbnails answer
// unsupported.
class FiftyWindows final : public capture::CaptureBackend {
 public:
  FiftyWindows() {
    for (int i = 0; i < kWindows; ++i) {
      capture::WindowInfo w;
      w.id = 0x400000u + static_cast<capture::WindowId>(i);
      // The pid, name, id and title all use the same remainder, so each window is consistent:
      // window 13 gets pid 1001, "App 1", org.example.App1 and "document 13 - App 1".
      w.pid = 1000 + i % kApps;
      w.app_name = "App " + std::to_string(i % kApps);
      w.app_id = "org.example.App" + std::to_string(i % kApps);
      w.title = "document " + std::to_string(i) + " - App " + std::to_string(i % kApps);
      w.frame = {0, 0, 800, 600};
      w.z_order = i;
      w.is_on_screen = true;
      windows_.push_back(std::move(w));
    }
  }
  std::string_view name() const noexcept override { return "bench"; }
  // Copies the whole vector on each call, strings included, so that copy is part of the anchor and
  // of the report's own listing alike.
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override { return windows_; }
  capture::CaptureResult<capture::StreamHandle> start(capture::WindowId, const capture::StreamConfig&,
                                                      capture::StreamCallback) override {
    return std::unexpected(capture::CaptureError::unsupported("streams"));
  }
  capture::PermissionState permission_state() override { return capture::PermissionState::NotRequired; }
  capture::PermissionState request_permission() override { return capture::PermissionState::NotRequired; }
  capture::CaptureResult<capture::Thumbnail> thumbnail(capture::WindowId, std::uint32_t, std::uint32_t, bool) override {
    return std::unexpected(capture::CaptureError::unsupported("thumbnails"));
  }
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const capture::WindowId>, std::uint32_t,
                                                                     std::uint32_t, bool) override {
    return {};
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t, std::uint32_t) override { return {}; }

 private:
  std::vector<capture::WindowInfo> windows_;
};

// A settings folder holding the 100 combos, with the state around it.
struct Fixture {
  Fixture() {
    // A writable array, since mkdtemp fills in the X's in place. The folder comes first because
    // the state is built with its path.
    char pattern[] = "/tmp/brelvano-combo-bench-XXXXXX";
    folder = ::mkdtemp(pattern);
    state = std::make_shared<AppState>(std::make_shared<FiftyWindows>(), std::vector<capture::WindowInfo>{}, folder,
                                       std::make_shared<SettingsCell>(core::default_settings()),
                                       core::new_session(1920, 1080), Clock::now());
    host.state = state;
    std::vector<core::SessionTemplate> combos;
    for (int c = 0; c < kCombos; ++c) {
      core::SessionTemplate t;
      t.id = "combo-" + std::to_string(c);
      t.name = "Combo " + std::to_string(c);
      for (int s = 0; s < kSourcesPerCombo; ++s) {
        // Six consecutive apps, wrapping at 12 and so distinct within a combo: combo 10 takes 10,
        // 11, 0, 1, 2, 3. Title numbers run to 99 while windows stop at 49. Combo 0 asks for
        // "document 13 - App 1", which is listed, and "document 52 - App 4", which is not; combo 1
        // asks for "document 7 - App 1", but window 7 belongs to App 7.
        const int app = (c + s) % kApps;
        core::TemplateSource source;
        source.app = core::AppIdentity{"org.example.App" + std::to_string(app), std::nullopt, "App " + std::to_string(app)};
        // Some titles are today's, some only match the pattern, some match nothing.
        source.title = "document " + std::to_string((c * 7 + s * 13) % (kWindows * 2)) + " - App " + std::to_string(app);
        source.titlePattern = core::derive_title_pattern(source.title);
        t.sources.push_back(std::move(source));
      }
      combos.push_back(std::move(t));
    }
    std::lock_guard lock(state->storage.lock);
    (void)save_combos(folder, combos, {});
  }
  ~Fixture() {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  }
  std::filesystem::path folder;
  std::shared_ptr<AppState> state;
  app::testing::FakeDispatchHost host;
};

// Built on the first call and shared by both benchmarks. The pointer is not deleted, so the state
// stays valid until the process ends.
Fixture& fixture() {
  static auto* f = new Fixture();  // one folder for the whole run
  return *f;
}

// Nanoseconds of one listing for matching, the median of a few hundred.
double listing_anchor_ns() {
  // Measured on the first call and then reused, so every repeat of the benchmark divides by the
  // same anchor.
  static const double anchor = [] {
    std::vector<double> samples;
    for (int i = 0; i < 301; ++i) {
      const auto start = Clock::now();
      auto listed = list_windows_for_matching(fixture().state);
      benchmark::DoNotOptimize(listed);
      samples.push_back(std::chrono::duration<double, std::nano>(Clock::now() - start).count());
    }
    // Of 301 samples, index 150 has 150 on either side. Only that element needs its sorted place,
    // and a median keeps a few slow listings from moving the anchor.
    std::nth_element(samples.begin(), samples.begin() + 150, samples.end());
    return samples[150];
  }();
  return anchor;
}

void BM_WindowListingForMatching(benchmark::State& bench) {
  for (auto _ : bench) {
    auto listed = list_windows_for_matching(fixture().state);
    benchmark::DoNotOptimize(listed);
  }
}
BENCHMARK(BM_WindowListingForMatching);

void BM_ComboAvailability100x6Over50Windows(benchmark::State& bench) {
  // Fetched before the loop, so writing the combos file is not timed.
  auto& f = fixture();
  CommandContext ctx{f.host, f.state, "get_combo_availability", nullptr};
  Clock::duration total{};
  std::size_t bytes = 0;
  for (auto _ : bench) {
    const auto start = Clock::now();
    auto reply = commands::get_combo_availability(ctx);
    // Stops the clock before the reply is checked or freed, leaving just the command in the total.
    total += Clock::now() - start;
    if (!reply) {
      // Returns before the counters are set, so a failed run reports no ratio.
      bench.SkipWithError(reply.error().message.c_str());
      return;
    }
    bytes = reply->size();
    benchmark::DoNotOptimize(reply);
  }
  const double per_call = std::chrono::duration<double, std::nano>(total).count() /
                          static_cast<double>(std::max<std::int64_t>(1, bench.iterations()));
  // The anchor is taken here, after the timed loop. A call of 300 µs against a 100 µs listing
  // gives 3: the file and matching cost two listings more.
  bench.counters["per_listing"] = per_call / listing_anchor_ns();
  bench.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ComboAvailability100x6Over50Windows);

}  // namespace
