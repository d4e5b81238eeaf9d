/*
 * Checks a one-frame mailbox between a producer and a reader: store() replaces whatever is
 * waiting, take() empties the slot, pending_size() looks without taking, and a live watcher is
 * told of each store. Replacing a frame drops its pixels but not its damage, the list of changed
 * rectangles, which is merged into the newer frame so that the reader still learns of it. An
 * absent list means changed everywhere and wins the merge. Some tests also require storing to make
 * no heap allocation.
 */
#include "brelvano/capture/frame_slot.hpp"

#include <gtest/gtest.h>

#include <algorithm>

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
  // The weak pointer watches the pixels without owning them; with first moved into the slot,
  // expired() proves the slot dropped its reference on the second store.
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
    // The count is read before the assertions, whose own work could allocate. The frames were
    // built before the counter opened because make_frame allocates.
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
  // Registering twice must not double the calls: the two counted stores below have to give 2, not
  // 4.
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

Frame damaged_frame(std::uint64_t secs, FrameDamage damage) {
  Frame frame = make_frame(64, 48, secs);
  frame.damage = std::move(damage);
  return frame;
}

// Needs damage that holds a list. Overlapping rectangles are counted twice, so an exact sum also
// shows that nothing was repeated or widened.
std::uint64_t damaged_area(const FrameDamage& damage) {
  std::uint64_t area = 0;
  for (const FrameRect& r : *damage) area += std::uint64_t{r.width} * r.height;
  return area;
}

// Tests pixel by pixel, so several rectangles may cover the part between them; right and bottom
// edges are exclusive. Like damaged_area, it needs a list to be present.
bool damage_covers(const FrameDamage& damage, const FrameRect& part) {
  for (std::uint32_t y = part.y; y < part.y + part.height; ++y) {
    for (std::uint32_t x = part.x; x < part.x + part.width; ++x) {
      if (std::none_of(damage->begin(), damage->end(), [&](const FrameRect& r) {
            return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
          })) {
        return false;
      }
    }
  }
  return true;
}

// A frame the reader never took must not take its change with it when a newer one
// replaces it; a slot's first frame, and a replaced frame changed everywhere, leave the
// frame taken changed everywhere.
TEST(FrameSlot, AReplacedFrameLeavesItsDamageInTheFrameThatReplacesIt) {
  FrameSlot slot;
  slot.store(damaged_frame(1, std::vector<FrameRect>{{0, 0, 4, 4}}));
  auto first = slot.take();
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->damage) << "the first frame of a slot is compared with nothing";

  slot.store(damaged_frame(2, std::vector<FrameRect>{{10, 10, 2, 2}}));
  slot.store(damaged_frame(3, std::vector<FrameRect>{{40, 30, 3, 1}}));
  auto taken = slot.take();
  ASSERT_TRUE(taken);
  ASSERT_TRUE(taken->damage);
  EXPECT_TRUE(damage_covers(taken->damage, {10, 10, 2, 2})) << "the replaced frame's change";
  EXPECT_TRUE(damage_covers(taken->damage, {40, 30, 3, 1})) << "its own change";
  // 4 + 3 pixels: the two rectangles stay separate. One box around both would span 33 by 21
  // pixels, 693 in area.
  EXPECT_EQ(damaged_area(taken->damage), 7u);

  // Taken in between: each frame tells only its own change.
  slot.store(damaged_frame(4, std::vector<FrameRect>{{1, 1, 1, 1}}));
  EXPECT_EQ(damaged_area(slot.take()->damage), 1u);

  struct Case {
    const char* what;
    FrameDamage older, newer;
  };
  // The slot has already handed out frames here, so an absent list comes from the merge and not
  // from the first-frame rule.
  const Case cases[] = {
      {"older changed everywhere", std::nullopt, std::vector<FrameRect>{{1, 1, 1, 1}}},
      {"newer changed everywhere", std::vector<FrameRect>{{1, 1, 1, 1}}, std::nullopt},
  };
  for (const Case& c : cases) {
    slot.store(damaged_frame(5, c.older));
    slot.store(damaged_frame(6, c.newer));
    auto t = slot.take();
    ASSERT_TRUE(t);
    EXPECT_FALSE(t->damage) << c.what;
  }

  // Many replaced frames: a bounded list that still covers every change.
  for (std::uint32_t i = 0; i < 40; ++i) {
    // Since 7 and 40 share no factor, the 40 single pixels land on 40 different rows and do not
    // form a tidy block. Staying within the limit may mean joining rectangles, so only coverage is
    // checked below, not area.
    slot.store(damaged_frame(10 + i, std::vector<FrameRect>{{i, (i * 7) % 40, 1, 1}}));
  }
  auto many = slot.take();
  ASSERT_TRUE(many && many->damage);
  EXPECT_LE(many->damage->size(), kMaxFrameDamageRects);
  for (std::uint32_t i = 0; i < 40; ++i) EXPECT_TRUE(damage_covers(many->damage, {i, (i * 7) % 40, 1, 1})) << i;
}

TEST(FrameSlot, UnitingDamageAllocatesNothing) {
  FrameSlot slot;
  // The first frame of a slot loses its damage list, so one is stored and taken beforehand to let
  // a's list count.
  slot.store(make_frame(4, 4, 1));
  (void)slot.take();
  Frame a = damaged_frame(2, std::vector<FrameRect>{{0, 0, 1, 1}});
  Frame b = damaged_frame(3, std::vector<FrameRect>{{2, 2, 1, 1}});
  // Frames whose lists already have the room the slot makes for an untaken frame's.
  a.damage->reserve(a.damage->size() + kMaxFrameDamageRects);
  // Moving a frame keeps its list's capacity, so the merge can add rectangles in place; without
  // this room, growing a one-element vector would allocate.
  b.damage->reserve(b.damage->size() + kMaxFrameDamageRects);
  std::size_t allocations = 0;
  {
    test_support::AllocationCounter counter;
    slot.store(std::move(a));
    slot.store(std::move(b));
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(damaged_area(slot.take()->damage), 2u);
}

}  // namespace
}  // namespace brelvano::capture
