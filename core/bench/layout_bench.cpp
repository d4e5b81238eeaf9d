// Planner and per-frame core work at 2560 x 1440 with the badge on. Each
// benchmark reports allocations per iteration: the frame path reuses its output
// buffers, so in steady state it allocates nothing.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "brelvano/test_support/alloc_counter.hpp"

#include "brelvano/core/ink.hpp"
#include "brelvano/core/layout.hpp"
#include "brelvano/core/placements.hpp"
#include "brelvano/core/session.hpp"
#include "brelvano/core/transition.hpp"

namespace brelvano::core {
namespace {

class AllocationCounter {
 public:
  AllocationCounter() : allocations_(test_support::allocation_count()) {}
  void report(benchmark::State& state) const {
    state.counters["allocs/iter"] =
        static_cast<double>(test_support::allocation_count() - allocations_) /
        static_cast<double>(state.iterations());
  }

 private:
  std::uint64_t allocations_;
};

Session canvas_session(std::size_t n, LayoutKind layout) {
  Session s = new_session(2560, 1440);
  for (std::size_t i = 0; i < n; ++i) {
    (void)add_session_source(s, 1000 + i, "App", "Window", {}, std::nullopt);
    // A mix of shapes, so that fitting and the badge split do real work.
    s.sources.back().frameSize = i % 3 == 1 ? FrameSize{1080, 1350} : FrameSize{1920, 1080};
  }
  s.layout = layout;
  if (n > 1) {
    s.activeSource = 2;
    s.focus = 2;
  }
  if (layout == LayoutKind::Freeform && n > 0) {
    s.freeform.push_back({{0.6f, 0.0f, 0.4f, 0.4f}, 1});
  }
  return s;
}

void BM_ComputeLayout(benchmark::State& state, LayoutKind layout) {
  const Session s = canvas_session(static_cast<std::size_t>(state.range(0)), layout);
  const LayoutSettings settings;  // padding 16, badge on at topRight
  std::vector<Placement> out;
  out.reserve(8);
  const AllocationCounter counter;
  for (auto _ : state) {
    compute_layout_into(s, settings, out);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  counter.report(state);
}
BENCHMARK_CAPTURE(BM_ComputeLayout, autoGrid, LayoutKind::AutoGrid)->DenseRange(1, 6);
BENCHMARK_CAPTURE(BM_ComputeLayout, focusFilmstrip, LayoutKind::FocusFilmstrip)->DenseRange(1, 6);
BENCHMARK_CAPTURE(BM_ComputeLayout, followActive, LayoutKind::FollowActive)->DenseRange(1, 6);
BENCHMARK_CAPTURE(BM_ComputeLayout, freeform, LayoutKind::Freeform)->DenseRange(1, 6);

// Each source count's grid against the four-source grid and a 4 KiB memcpy,
// timed in the same loop (1000 calls each per iteration).
void BM_GridAgainstFourSources(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const Session s = canvas_session(static_cast<std::size_t>(state.range(0)), LayoutKind::AutoGrid);
  const Session four = canvas_session(4, LayoutKind::AutoGrid);
  const LayoutSettings settings;
  std::vector<Placement> out;
  out.reserve(8);
  std::vector<char> from(4096, 'x');
  std::vector<char> to(from.size());
  std::chrono::duration<double, std::nano> planned{};
  std::chrono::duration<double, std::nano> four_planned{};
  std::chrono::duration<double, std::nano> anchor{};
  constexpr int kCalls = 1000;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      compute_layout_into(s, settings, out);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    const auto t1 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      compute_layout_into(four, settings, out);
      benchmark::DoNotOptimize(out.data());
      benchmark::ClobberMemory();
    }
    const auto t2 = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      std::memcpy(to.data(), from.data(), from.size());
      benchmark::DoNotOptimize(to.data());
      benchmark::ClobberMemory();
    }
    const auto t3 = Clock::now();
    planned += t1 - t0;
    four_planned += t2 - t1;
    anchor += t3 - t2;
  }
  const double calls = static_cast<double>(state.iterations()) * kCalls;
  state.counters["ns/call"] = planned.count() / calls;
  state.counters["four_ns/call"] = four_planned.count() / calls;
  state.counters["memcpy4k_ns"] = anchor.count() / calls;
  state.counters["ratio_to_four"] = planned / four_planned;
  state.counters["ratio_to_memcpy"] = planned / anchor;
}
BENCHMARK(BM_GridAgainstFourSources)->DenseRange(1, 6);

// The same call through the vector-returning form: one allocation, its result.
void BM_ComputeLayoutReturning(benchmark::State& state) {
  const Session s = canvas_session(static_cast<std::size_t>(state.range(0)), LayoutKind::AutoGrid);
  const LayoutSettings settings;
  const AllocationCounter counter;
  for (auto _ : state) {
    benchmark::DoNotOptimize(compute_layout(s, settings));
  }
  counter.report(state);
}
BENCHMARK(BM_ComputeLayoutReturning)->Arg(3)->Arg(6);

// One frame's core work: the layout, one transition step, and the visible
// strokes of the canvas, full to its 500 strokes: 499 of 200 points and a
// 20000-point laser (beginning the laser evicts the oldest of 500 pen strokes).
void BM_FrameCoreWork(benchmark::State& state) {
  Session s = canvas_session(4, LayoutKind::AutoGrid);
  const LayoutSettings settings;
  InkToolState pen{4.0f, InkColor::Red, InkTool::Pen, false};
  std::vector<InkPoint> points(199);
  for (int stroke = 0; stroke < 500; ++stroke) {
    const auto id = begin_stroke(s.ink, pen, InkScope::canvas(), {0.1f, 0.1f, 1, 0}).id;
    for (std::size_t i = 0; i < points.size(); ++i) {
      const float f = static_cast<float>(i) / 200.0f;
      points[i] = {f, 1.0f - f, 0.8f, f};
    }
    (void)append_stroke_points(s.ink, id, points);
    (void)end_stroke(s.ink, id, 1.0);
  }
  // The laser is still being drawn: 20000 points, one per millisecond.
  InkToolState laser{4.0f, InkColor::Yellow, InkTool::Laser, true};
  const auto laser_id = begin_stroke(s.ink, laser, InkScope::canvas(), {0.5f, 0.5f, 1, 0}).id;
  std::vector<InkPoint> trail(kMaxStrokePoints - 1);
  for (std::size_t i = 0; i < trail.size(); ++i) {
    trail[i] = {0.5f, 0.5f, 1.0f, static_cast<float>(i + 1) / 1000.0f};
  }
  (void)append_stroke_points(s.ink, laser_id, trail);

  // The transition runs from the 3-source grid to the 4-source one.
  Session before = canvas_session(3, LayoutKind::AutoGrid);
  std::vector<AnimatedPlacement> from;
  for (const Placement& p : compute_layout(before, settings)) {
    from.push_back({p.id, p.cell, p.rect, 1.0f, false});
  }

  std::vector<Placement> target;
  std::vector<AnimatedPlacement> current;
  VisibleStrokeBuffer strokes;
  target.reserve(8);
  current.reserve(16);
  // One warm-up frame sizes the buffers; the counted frames reuse them.
  compute_layout_into(s, settings, target);
  interpolate_placements_into(from, target, 0.5f, current);
  visible_strokes_into(s.ink, InkScope::canvas(), 2.0, 3.0f, 1.3333f, 2560, 1440, strokes);

  std::size_t yielded = 0;
  const AllocationCounter counter;
  float t = 0.0f;
  for (auto _ : state) {
    compute_layout_into(s, settings, target);
    interpolate_placements_into(from, target, t, current);
    visible_strokes_into(s.ink, InkScope::canvas(), 2.0, 3.0f, 1.3333f, 2560, 1440, strokes);
    yielded = strokes.size();
    benchmark::DoNotOptimize(current.data());
    benchmark::DoNotOptimize(strokes.strokes().data());
    t = t >= 1.0f ? 0.0f : t + 0.05f;
  }
  counter.report(state);
  state.counters["strokes"] = static_cast<double>(yielded);
}
BENCHMARK(BM_FrameCoreWork)->Unit(benchmark::kMicrosecond);

// Pointer batches of 10 to 50 points into a laser, through its half-drops.
void BM_AppendLaserPoints(benchmark::State& state) {
  InkStore store;
  InkToolState laser{4.0f, InkColor::Red, InkTool::Laser, true};
  const auto id = begin_stroke(store, laser, InkScope::canvas(), {0, 0, 1, 0}).id;
  std::vector<InkPoint> batch(static_cast<std::size_t>(state.range(0)));
  float t = 0.0f;
  const AllocationCounter counter;
  for (auto _ : state) {
    for (InkPoint& p : batch) {
      p = {0.5f, 0.5f, 1.0f, t += 0.001f};
    }
    (void)append_stroke_points(store, id, batch);
  }
  counter.report(state);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendLaserPoints)->Arg(10)->Arg(50);

// One ink pointer event: hit testing recomputes the layout.
void BM_HitTest(benchmark::State& state) {
  Session s = canvas_session(6, LayoutKind::AutoGrid);
  const LayoutSettings settings;
  if (state.range(0) != 0) {
    const auto computed = compute_layout(s, settings);
    const LockedSessionView view(s);
    view->displayCache = DisplayCache{computed, computed};
  }
  const AllocationCounter counter;
  float x = 0.0f;
  for (auto _ : state) {
    benchmark::DoNotOptimize(hit_test_canvas_point(s, settings, x, 700.0f));
    x = x > 2560.0f ? 0.0f : x + 37.0f;
  }
  counter.report(state);
}
BENCHMARK(BM_HitTest)->Arg(0)->Arg(1);

}  // namespace
}  // namespace brelvano::core
