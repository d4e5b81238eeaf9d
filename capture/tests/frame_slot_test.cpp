#include "brelvano/capture/frame_slot.hpp"

#include <gtest/gtest.h>

#include "brelvano/capture/frame_copy.hpp"
#include "brelvano/test_support/alloc_counter.hpp"

namespace brelvano::capture {
namespace {

Frame make_frame(std::uint32_t width, std::uint32_t height, std::uint64_t secs) {
  Frame frame;
  frame.window = 7;
  frame.width = width;
  frame.height = height;
  frame.stride = width * 4;
  frame.pixels = allocate_pixels(std::size_t{width} * 4 * height);
  frame.timestamp = {secs, 0};
  return frame;
}

TEST(FrameSlot, KeepsOnlyTheNewestFrameAndReleasesTheOlder) {
  FrameSlot slot;
  Frame first = make_frame(4, 2, 1);
  std::weak_ptr<const std::uint8_t[]> first_pixels = first.pixels;
  slot.store(std::move(first));
  slot.store(make_frame(8, 6, 2));
  EXPECT_TRUE(first_pixels.expired());
  EXPECT_EQ(slot.pending_size(), (FrameSize{8, 6}));
  auto taken = slot.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->timestamp.secs, 2u);
  EXPECT_EQ(taken->width, 8u);
}

TEST(FrameSlot, TakingFromAnEmptySlotYieldsNothing) {
  FrameSlot slot;
  EXPECT_FALSE(slot.take());
  EXPECT_FALSE(slot.pending_size());
  slot.store(make_frame(2, 2, 1));
  EXPECT_TRUE(slot.take());
  EXPECT_FALSE(slot.take());
  EXPECT_FALSE(slot.pending_size());
}

TEST(FrameSlot, PeekingTheSizeLeavesTheFrameInPlace) {
  FrameSlot slot;
  slot.store(make_frame(16, 9, 3));
  EXPECT_EQ(slot.pending_size(), (FrameSize{16, 9}));
  EXPECT_EQ(slot.pending_size(), (FrameSize{16, 9}));
  EXPECT_TRUE(slot.take());
}

TEST(FrameSlot, StoreAndTakeAllocateNothing) {
  FrameSlot slot;
  Frame a = make_frame(64, 64, 1);
  Frame b = make_frame(64, 64, 2);
  const auto* pixels_b = b.pixels.get();
  std::size_t allocations = 0;
  {
    test_support::AllocationCounter counter;
    slot.store(std::move(a));
    slot.store(std::move(b));  // replaces and frees a's buffer
    auto taken = slot.take();
    (void)slot.pending_size();
    allocations = counter.count();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->pixels.get(), pixels_b) << "the pixels are shared, never copied";
  }
  EXPECT_EQ(allocations, 0u);
}

struct CountingNotifier final : FrameNotifier {
  int told = 0;
  void frame_arrived() noexcept override { ++told; }
};

TEST(FrameSlot, EveryStoreTellsTheWatcherWhileItLivesWithoutAllocating) {
  FrameSlot slot;
  slot.store(make_frame(2, 2, 1));  // nobody watches yet
  auto notifier = std::make_shared<CountingNotifier>();
  slot.watch(notifier);
  slot.watch(notifier);  // watching again changes nothing
  Frame a = make_frame(4, 4, 2);
  Frame b = make_frame(4, 4, 3);
  std::size_t allocations = 0;
  {
    test_support::AllocationCounter counter;
    slot.store(std::move(a));
    slot.store(std::move(b));
    allocations = counter.count();
  }
  EXPECT_EQ(notifier->told, 2);
  EXPECT_EQ(allocations, 0u);
  (void)slot.take();  // taking is not an arrival
  EXPECT_EQ(notifier->told, 2);
  notifier.reset();
  slot.store(make_frame(2, 2, 4));  // a watcher that is gone is not told
}

}  // namespace
}  // namespace brelvano::capture
