// The frame path from a stream callback to the render thread: the backend's one
// copy of the pixels into a shared buffer, the slot store, and the take.

#include <benchmark/benchmark.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "brelvano/capture/frame_copy.hpp"
#include "brelvano/capture/frame_slot.hpp"
#include "brelvano/capture/stream_sink.hpp"
#include "brelvano/test_support/alloc_counter.hpp"

namespace brelvano::capture {
namespace {

// Callback -> slot -> take at 1920x1080, as a window stream delivers it: one
// copy out of the platform buffer, then only shared references.
void BM_FramePath1080p(benchmark::State& state) {
  const std::uint32_t w = 1920;
  const std::uint32_t h = 1080;
  std::vector<std::uint8_t> source(std::size_t{w} * 4 * h, 0x5a);
  auto slot = std::make_shared<FrameSlot>();
  std::size_t slot_allocations = 0;
  std::size_t copies = 0;
  StreamSink sink(1, make_stream_callback([&](StreamEvent event) {
                    const test_support::AllocationCounter counter;
                    slot->store(std::move(std::get<Frame>(event)));
                    slot_allocations += counter.count();
                  }));
  std::uint64_t n = 0;
  for (auto _ : state) {
    Frame frame = copy_frame({source.data(), w, h, w * 4}, std::nullopt, 1, {++n, 0},
                             state.range(0) != 0);
    ++copies;
    const auto* produced = frame.pixels.get();
    sink.deliver_frame(std::move(frame));
    std::optional<Frame> taken;
    {
      const test_support::AllocationCounter counter;
      taken = slot->take();
      slot_allocations += counter.count();
    }
    if (!taken || taken->pixels.get() != produced) {
      state.SkipWithError("the render thread did not get the very buffer the backend filled");
      break;
    }
    benchmark::DoNotOptimize(taken->pixels.get());
  }
  state.counters["copies_per_frame"] =
      benchmark::Counter(static_cast<double>(copies) / static_cast<double>(state.iterations()));
  state.counters["allocs_in_slot_ops"] = static_cast<double>(slot_allocations);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * w * 4 * h);
}
BENCHMARK(BM_FramePath1080p)->Arg(0)->Arg(1)->ArgName("force_opaque")->Unit(benchmark::kMicrosecond);

// Six producers and one reader on six slots: the slot lock is held for a swap only.
void BM_SlotContention(benchmark::State& state) {
  constexpr int kProducers = 6;
  std::vector<std::shared_ptr<FrameSlot>> slots;
  for (int i = 0; i < kProducers; ++i) {
    slots.push_back(std::make_shared<FrameSlot>());
  }
  std::atomic<bool> run{true};
  std::vector<std::thread> producers;
  for (int i = 0; i < kProducers; ++i) {
    producers.emplace_back([&, i] {
      Frame frame;
      frame.width = 1920;
      frame.height = 1080;
      frame.stride = 1920 * 4;
      frame.pixels = allocate_pixels(64);
      while (run.load(std::memory_order_relaxed)) {
        slots[i]->store(frame);
      }
    });
  }
  for (auto _ : state) {
    for (auto& slot : slots) {
      benchmark::DoNotOptimize(slot->take());
    }
  }
  run.store(false);
  for (auto& producer : producers) {
    producer.join();
  }
}
BENCHMARK(BM_SlotContention)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace brelvano::capture
