// Publishing the session: the snapshot written as JSON for six sources with sixteen blur
// regions each, and a whole emit with no page attached.
#include <benchmark/benchmark.h>

#include "brelvano/app/emitters.hpp"
#include "brelvano/app/event_hub.hpp"
#include "brelvano/app/session_state.hpp"
#include "brelvano/core/json.hpp"

namespace {

using namespace brelvano::app;

// Six live sources with ids 1 to 6, each with a window, a frame size, sixteen blur regions and a
// placement, 96 regions in all. Both benchmarks measure this one state, so changing it moves both
// results.
SessionState full_state() {
  SessionState state = idle_session_state({1920, 1080});
  state.status = SessionStatus::Live;
  for (std::uint32_t s = 1; s <= 6; ++s) {
    SessionSource source;
    source.id = s;
    source.window = 4194300u + s;
    source.appName = "Terminal";
    source.title = "~/src/brelvano — build";
    source.status = {SourceStatusKind::Live, {}};
    source.frameSize = brelvano::core::FrameSize{1280, 800};
    for (std::uint32_t r = 0; r < 16; ++r) {
      // Region ids stay unique across sources while r is below 100: source 1 has 100 to 115,
      // source 6 has 600 to 615.
      source.blurRegions.push_back({s * 100 + r, s, {0.01f * static_cast<float>(r), 0.1f, 0.2f, 0.05f}, BlurStyle::Blur});
    }
    state.sources.push_back(std::move(source));
    state.placements.push_back({{0, 0, 640, 360}, {0.5f, 0.25f, 639.0f, 359.5f}, s});
  }
  state.badge = Rect{1800, 16, 96, 28};
  return state;
}

// The state never changes between rounds, so the last text's size stands for every round.
void BM_SessionStateJson(benchmark::State& bench) {
  const SessionState state = full_state();
  std::size_t bytes = 0;
  for (auto _ : bench) {
    std::string text = session_state_json(state);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  bench.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SessionStateJson);

void BM_EmitSessionStateNoViews(benchmark::State& bench) {
  EventHub hub;
  const SessionState state = full_state();
  SessionPublishSteps steps;
  // Returns a copy of the whole state, and that copy is part of the measured time.
  steps.refresh_session_placements = [&] { return state; };
  for (auto _ : bench) emit_session_state(hub, steps);
}
BENCHMARK(BM_EmitSessionStateNoViews);

}  // namespace
