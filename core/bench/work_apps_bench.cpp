// The picker asks find_work_app and is_app_hidden for every window of every
// listing; these benchmarks show the cost for a listing of 100 windows and
// that the lookups allocate nothing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "brelvano/test_support/alloc_counter.hpp"
#include "brelvano/core/work_apps.hpp"

namespace brelvano::core {
namespace {

// A desktop's mix: work apps by desktop-file id and by program path, unknown
// apps (the lookup walks the whole catalogue for them) and blanks.
std::vector<std::optional<std::string>> listing_of_100() {
  const std::vector<std::optional<std::string>> kinds = {
      "firefox-esr",
      "/usr/lib/chromium/chromium",
      "org.gnome.Terminal",
      "code",
      "jetbrains-idea-ce",
      "/usr/lib/libreoffice/program/soffice.bin",
      "org.chatclient.desktop",
      "/opt/SomeVendor/app/bin/unknown-tool",
      " com.apple.Safari ",
      std::nullopt,
  };
  std::vector<std::optional<std::string>> windows;
  for (int i = 0; i < 100; ++i) {
    windows.push_back(kinds[static_cast<std::size_t>(i) % kinds.size()]);
  }
  return windows;
}

void report_allocations(benchmark::State& state, std::uint64_t before) {
  const std::uint64_t allocations = test_support::allocation_count() - before;
  state.counters["allocs_per_listing"] = benchmark::Counter(
      static_cast<double>(allocations) / static_cast<double>(state.iterations()));
  if (allocations != 0) {
    state.SkipWithError("the lookup allocated");
  }
}

void BM_FindWorkApp100Windows(benchmark::State& state) {
  const auto windows = listing_of_100();
  const std::uint64_t before = test_support::allocation_count();
  for (auto _ : state) {
    int found = 0;
    for (const auto& id : windows) {
      if (id && find_work_app(*id) != nullptr) {
        ++found;
      }
    }
    benchmark::DoNotOptimize(found);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_FindWorkApp100Windows);

void BM_IsAppHidden100Windows(benchmark::State& state) {
  const auto windows = listing_of_100();
  std::vector<std::string> hidden;
  std::vector<std::string> shown;
  for (int i = 0; i < state.range(0); ++i) {
    hidden.push_back("/Applications/Hidden/com.hidden.app" + std::to_string(i));
    shown.push_back("com.shown.app" + std::to_string(i));
  }
  const AppVisibilityRules rules{hidden, shown, true};
  const std::uint64_t before = test_support::allocation_count();
  for (auto _ : state) {
    int count = 0;
    for (const auto& id : windows) {
      const std::optional<std::string_view> view =
          id ? std::optional<std::string_view>(*id) : std::nullopt;
      count += is_app_hidden(rules, view) ? 1 : 0;
    }
    benchmark::DoNotOptimize(count);
  }
  report_allocations(state, before);
}
BENCHMARK(BM_IsAppHidden100Windows)->Arg(0)->Arg(16)->Arg(256);

// One listing checked window by window (each check derives every entry's key
// again) and with the keys derived once for the listing, against a 256 KiB
// memcpy timed in the same loop. The ratios are the figures to compare.
void BM_IsAppHiddenAgainstMemcpy(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const auto windows = listing_of_100();
  std::vector<std::string> hidden;
  std::vector<std::string> shown;
  for (int i = 0; i < state.range(0); ++i) {
    hidden.push_back("/Applications/Hidden/com.hidden.app" + std::to_string(i));
    shown.push_back("com.shown.app" + std::to_string(i));
  }
  const AppVisibilityRules rules{hidden, shown, true};
  std::vector<char> from(256 * 1024, 'x');
  std::vector<char> to(from.size());
  std::chrono::duration<double, std::micro> per_check{};
  std::chrono::duration<double, std::micro> per_listing{};
  std::chrono::duration<double, std::micro> anchor{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    int count = 0;
    for (const auto& id : windows) {
      count += is_app_hidden(rules, id ? std::optional<std::string_view>(*id) : std::nullopt);
    }
    const auto t1 = Clock::now();
    const AppVisibilityKeys keys(rules);
    for (const auto& id : windows) {
      count += keys.is_hidden(id ? std::optional<std::string_view>(*id) : std::nullopt);
    }
    const auto t2 = Clock::now();
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    benchmark::DoNotOptimize(count);
    per_check += t1 - t0;
    per_listing += t2 - t1;
    anchor += t3 - t2;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["per_check_us"] = per_check.count() / n;
  state.counters["per_listing_us"] = per_listing.count() / n;
  state.counters["memcpy256k_us"] = anchor.count() / n;
  state.counters["per_check/memcpy"] = per_check / anchor;
  state.counters["per_listing/memcpy"] = per_listing / anchor;
  state.counters["per_listing/per_check"] = per_listing / per_check;
}
BENCHMARK(BM_IsAppHiddenAgainstMemcpy)->Arg(16)->Arg(256);

}  // namespace
}  // namespace brelvano::core
