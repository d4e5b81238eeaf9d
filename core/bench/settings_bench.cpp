#include <benchmark/benchmark.h>

#include <string>

#include "brelvano/core/json.hpp"
#include "brelvano/core/json_write.hpp"
#include "brelvano/core/settings.hpp"
#include "brelvano/core/settings_merge.hpp"

namespace brelvano::core {
namespace {

// Start-up and every settings change: parse, read, validate, write indented.
void BM_SettingsReadValidateWrite(benchmark::State& state) {
  const std::string text = serialize_settings(default_settings(), JsonLayout::Indented);
  for (auto _ : state) {
    auto value = parse_json(text);
    auto settings = deserialize_settings_value(*value);
    auto valid = validate_settings(*settings);
    std::string out = serialize_settings(*settings, JsonLayout::Indented);
    benchmark::DoNotOptimize(valid);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_SettingsReadValidateWrite);

// A realistic failing document: every member present, one bad nested theme member.
void BM_MergeRealisticFailingDocument(benchmark::State& state) {
  Json stored = default_settings_document();
  stored["canvasTheme"]["backgroundImage"] = Json::object({{"file", "../escape.png"}});
  stored["hiddenApps"] = Json::array({"com.example.a", "com.example.b"});
  const auto strategy = static_cast<MergeStrategy>(state.range(0));
  for (auto _ : state) {
    SettingsMerge m = merge_stored_settings(stored, strategy);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MergeRealisticFailingDocument)
    ->Arg(static_cast<int>(MergeStrategy::Fast))
    ->Arg(static_cast<int>(MergeStrategy::Literal))
    ->Unit(benchmark::kMicrosecond);

// hiddenApps with n entries and one bad element.
Json long_hidden_apps(std::int64_t n) {
  Json stored = default_settings_document();
  Json list = Json::array();
  for (std::int64_t i = 0; i < n; ++i) {
    list.push_back(i == n / 2 ? Json(5u) : Json("com.example.app" + std::to_string(i)));
  }
  stored["hiddenApps"] = std::move(list);
  return stored;
}

void BM_MergeLongHiddenAppsFast(benchmark::State& state) {
  const Json stored = long_hidden_apps(state.range(0));
  for (auto _ : state) {
    SettingsMerge m = merge_stored_settings(stored, MergeStrategy::Fast);
    benchmark::DoNotOptimize(m);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_MergeLongHiddenAppsFast)
    ->Arg(256)
    ->Arg(2000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// The literal merge copies and re-reads the whole document for each element:
// quadratic, so it is measured only up to 2000 entries.
void BM_MergeLongHiddenAppsLiteral(benchmark::State& state) {
  const Json stored = long_hidden_apps(state.range(0));
  for (auto _ : state) {
    SettingsMerge m = merge_stored_settings(stored, MergeStrategy::Literal);
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_MergeLongHiddenAppsLiteral)->Arg(256)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace brelvano::core
