// The combo availability reply matches every saved combo against the open
// windows every few seconds: 10 combos of 6 sources against 100 windows, with
// ordinary titles and with titles at the length cap.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "brelvano/core/template_match.hpp"

namespace brelvano::core {
namespace {

std::string title_of(std::size_t scalars, int n) {
  std::string title = "Document " + std::to_string(n) + " ";
  while (title.size() + 9 < scalars) {
    title += "\xc3\xa9";  // two bytes, one scalar
  }
  title.resize(std::min(title.size(), scalars));
  return title + " - Editor";
}

void BM_ComboAvailability(benchmark::State& state) {
  const auto scalars = static_cast<std::size_t>(state.range(0));
  std::vector<CandidateWindow> windows;
  for (int i = 0; i < 100; ++i) {
    const std::string app = "org.app" + std::to_string(i % 10);
    windows.push_back({"App " + std::to_string(i % 10), title_of(scalars, i), app,
                       static_cast<std::uint64_t>(1000 + i), static_cast<std::uint32_t>(i),
                       i % 7 == 0});
  }
  std::vector<std::vector<TemplateSource>> combos(10);
  for (int c = 0; c < 10; ++c) {
    for (int s = 0; s < 6; ++s) {
      TemplateSource source;
      const int app = (c + s) % 12;  // two of the twelve apps have no windows
      source.app = {"org.app" + std::to_string(app), std::nullopt, "App " + std::to_string(app)};
      source.title = "Renamed " + std::to_string(s);  // forces the pattern stage
      source.titlePattern = "* - Editor";
      combos[static_cast<std::size_t>(c)].push_back(source);
    }
  }
  for (auto _ : state) {
    std::size_t matched = 0;
    for (const auto& combo : combos) {
      matched += match_template_sources(combo, windows).matched.size();
    }
    benchmark::DoNotOptimize(matched);
  }
}
BENCHMARK(BM_ComboAvailability)->Arg(100)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace brelvano::core
