// The picker asks find_work_app and is_app_hidden for every window of every
// listing; these benchmarks show the cost for a listing of 100 windows and
// that the lookups allocate nothing.

#include <benchmark/benchmark.h>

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

}  // namespace
}  // namespace brelvano::core
