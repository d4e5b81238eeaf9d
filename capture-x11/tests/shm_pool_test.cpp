/*
 * Exercises a pool of shared memory segments that lends its pixels out as frames without copying
 * them. The path is acquire, write, then either lend, which ties the segment to a
 * reference-counted buffer, or give_back, which frees it at once. A lent segment returns to use
 * when its last reference drops, and the pool never goes past the limit given to its constructor.
 * A fake server logs attach and detach calls, so the tests can tell reuse from new segments. The
 * last test covers force_opaque_in_place, which works on plain memory.
 */
#include "shm_pool.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace brelvano::capture_x11 {
namespace {

// Records what the X server would be told.
struct FakeServer final : SegmentServer {
  std::uint32_t next = 1;
  std::vector<std::uint32_t> attached;
  std::vector<std::uint32_t> detached;
  bool refuse = false;

  // The descriptor belongs to this call, so it is closed before the refusal is decided; otherwise
  // each refused attach would leak one.
  std::optional<ServerSegment> attach(int fd, std::uint32_t, std::uint32_t) override {
    ::close(fd);
    if (refuse) {
      return std::nullopt;
    }
    attached.push_back(next);
    // Ids count up from 1 in attach order, which lets a test name the segment it expects to see
    // detached.
    return ServerSegment{next++, 0, 0};
  }
  void detach(const ServerSegment& segment) override { detached.push_back(segment.seg); }
};

TEST(ShmSegmentPool, ALentSegmentIsNotReusedUntilItsLastReferenceDrops) {
  FakeServer server;
  ShmSegmentPool pool(2);
  auto first = pool.acquire(server, 4, 2);
  ASSERT_TRUE(first);
  // 4 x 2 pixels at 4 bytes each.
  EXPECT_EQ(first->size, 32u);
  std::memset(first->data, 0x11, first->size);
  capture::PixelBuffer frame = pool.lend(*first);
  // The frame points into the segment itself, so writing to a segment that is still lent would
  // change a frame someone holds.
  ASSERT_EQ(frame.get(), first->data);
  capture::PixelBuffer copy = frame;  // the slot and the render thread both hold it
  frame.reset();

  auto second = pool.acquire(server, 4, 2);
  ASSERT_TRUE(second);
  EXPECT_NE(second->data, first->data);
  // The buffer has to be kept in a variable: dropping it would release the segment, and the next
  // acquire would succeed.
  auto second_pixels = pool.lend(*second);
  // Both segments are held: nothing to hand out, and no third one is made.
  EXPECT_FALSE(pool.acquire(server, 4, 2));
  EXPECT_EQ(server.attached.size(), 2u);
  EXPECT_EQ(copy[0], 0x11);

  // The last reference to the first segment. The earlier reset of frame was not enough, since copy
  // still held it.
  copy.reset();
  auto again = pool.acquire(server, 4, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->data, first->data);  // recycled, not made anew
  EXPECT_EQ(server.attached.size(), 2u);
  EXPECT_TRUE(server.detached.empty());
}

// A lease that is never lent has no buffer to signal its end, so it blocks its segment until
// give_back is called.
TEST(ShmSegmentPool, AGivenBackLeaseIsFreeAtOnce) {
  FakeServer server;
  ShmSegmentPool pool(1);
  auto lease = pool.acquire(server, 2, 2);
  ASSERT_TRUE(lease);
  EXPECT_FALSE(pool.acquire(server, 2, 2));  // leased, even though no frame holds it
  pool.give_back(*lease);
  auto again = pool.acquire(server, 2, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->key, lease->key);
}

// Two 8x8 segments of 256 bytes, one free and one lent, meet a request for 16x8, which needs 512.
// The free one is detached during that acquire, while the lent one stays counted and readable
// until its frame goes.
TEST(ShmSegmentPool, ASizeChangeDropsFreeSegmentsAndKeepsHeldBytesUntilTheyAreReleased) {
  FakeServer server;
  ShmSegmentPool pool(3);
  auto a = pool.acquire(server, 8, 8);
  auto b = pool.acquire(server, 8, 8);
  ASSERT_TRUE(a && b);
  std::memset(a->data, 0x5a, a->size);
  auto held = pool.lend(*a);
  pool.give_back(*b);

  auto bigger = pool.acquire(server, 16, 8);  // the window grew
  ASSERT_TRUE(bigger);
  EXPECT_EQ(bigger->size, 16u * 8 * 4);
  EXPECT_EQ(server.detached, std::vector<std::uint32_t>{b->server.seg});
  EXPECT_EQ(pool.segment_count(), 2u);  // the held old one and the new one
  EXPECT_EQ(held[a->size - 1], 0x5a);

  // Dropping the frame involves no server, so the old segment's detach is looked for only after
  // the next acquire, which is given one.
  held.reset();
  pool.give_back(*bigger);
  auto next = pool.acquire(server, 16, 8);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->key, bigger->key);
  EXPECT_EQ(server.detached, (std::vector<std::uint32_t>{b->server.seg, a->server.seg}));
  EXPECT_EQ(pool.segment_count(), 1u);
}

TEST(ShmSegmentPool, FramesOutliveTheStreamAndItsPool) {
  FakeServer server;
  capture::PixelBuffer survivor;
  {
    ShmSegmentPool pool(2);
    auto lease = pool.acquire(server, 4, 4);
    auto spare = pool.acquire(server, 4, 4);
    ASSERT_TRUE(lease && spare);
    std::memset(lease->data, 0xc3, lease->size);
    // The survivor is declared outside the block, so it outlives the pool. release detaches on the
    // server side and must leave the local mapping to the frame.
    survivor = pool.lend(*lease);
    pool.give_back(*spare);
    pool.release(server);
    // Every segment is detached from the server, the held one too.
    EXPECT_EQ(server.detached.size(), 2u);
    EXPECT_EQ(pool.segment_count(), 0u);
  }
  // Still mapped: the frame keeps its bytes alive.
  for (std::size_t i = 0; i < 4 * 4 * 4; ++i) {
    ASSERT_EQ(survivor[i], 0xc3) << i;
  }
  // The pool is already destroyed here, so giving up the last reference must work without it.
  survivor.reset();
}

TEST(ShmSegmentPool, NothingWhenTheServerRefusesOrTheSizeIsEmpty) {
  FakeServer server;
  ShmSegmentPool pool(2);
  EXPECT_FALSE(pool.acquire(server, 0, 10));
  // A refused attach must not use up a place in the pool: the count stays 0 and the same request
  // succeeds once the server accepts.
  server.refuse = true;
  EXPECT_FALSE(pool.acquire(server, 4, 4));
  EXPECT_EQ(pool.segment_count(), 0u);
  server.refuse = false;
  EXPECT_TRUE(pool.acquire(server, 4, 4));
}

// A producer grabbing as fast as it can and a reader holding a few frames:
// the bytes of a frame never change while the reader holds it.
TEST(ShmSegmentPool, HeldBytesAreNeverRewrittenUnderConcurrentReaders) {
  // The producer fills each 8x8 frame with its sequence number, so a word that differs from the
  // number queued beside it shows that the segment was rewritten while held.
  FakeServer server;
  ShmSegmentPool pool(4);
  std::mutex mutex;
  std::deque<std::pair<std::uint32_t, capture::PixelBuffer>> queue;
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  constexpr std::size_t kBytes = 64 * 4;

  std::thread reader([&] {
    std::vector<std::pair<std::uint32_t, capture::PixelBuffer>> held;
    for (;;) {
      const bool last = done.load();  // read before draining: nothing comes after it
      {
        std::lock_guard lock(mutex);
        while (!queue.empty()) {
          held.push_back(std::move(queue.front()));
          queue.pop_front();
        }
      }
      // Runs outside the lock so the producer keeps going meanwhile. Up to two frames from earlier
      // passes are checked again, and those are the ones a wrong reuse would have overwritten.
      for (const auto& [seq, pixels] : held) {
        for (std::size_t i = 0; i < kBytes; i += 4) {
          std::uint32_t word;
          std::memcpy(&word, pixels.get() + i, 4);
          if (word != seq) {
            bad.fetch_add(1);
          }
        }
      }
      // Erasing the oldest frames drops their last references on this thread while the producer is
      // acquiring on the other, so the pool has to notice releases across threads.
      while (held.size() > 2) {
        held.erase(held.begin());
      }
      if (last) {
        break;
      }
    }
  });
  std::uint32_t produced = 0;
  // Counting from 1 keeps a zeroed word from passing as a valid frame.
  for (std::uint32_t seq = 1; seq <= 20000; ++seq) {
    auto lease = pool.acquire(server, 8, 8);
    // With its 4 segments held the pool has nothing to give. That number is skipped and the reader
    // gets a chance to run.
    if (!lease) {
      std::this_thread::yield();
      continue;
    }
    for (std::size_t i = 0; i < kBytes; i += 4) {
      std::memcpy(lease->data + i, &seq, 4);
    }
    auto pixels = pool.lend(*lease);
    std::lock_guard lock(mutex);
    queue.emplace_back(seq, std::move(pixels));
    ++produced;
  }
  done.store(true);
  reader.join();
  // Without a single produced frame the check for bad words would pass without having tested
  // anything.
  EXPECT_GT(produced, 0u);
  EXPECT_EQ(bad.load(), 0);
  // The size never changes, so no segment is replaced and the attach count stays within the pool's
  // limit.
  EXPECT_LE(server.attached.size(), 4u);
  pool.release(server);
}

TEST(ForceOpaqueInPlace, SetsEveryAlphaAndNothingElse) {
  // The offsets start the range at each of the four pixel positions within 16 bytes. The counts
  // include zero and values just below, at and above 16 and 64, so whole blocks and leftovers are
  // both covered.
  for (std::size_t offset : {0, 4, 8, 12}) {
    for (std::size_t count : {0, 1, 3, 15, 16, 17, 31, 64, 65, 1000}) {
      // Leaves at least 36 bytes behind the range even at offset 12, so a write past the end lands
      // in the buffer and is seen.
      std::vector<std::uint8_t> buffer((count + 8) * 4 + 16);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        // The mask keeps each byte at 127 or less, so a 0xff found later must have been written by
        // the call.
        buffer[i] = static_cast<std::uint8_t>(i * 7 % 251 & 0x7f);
      }
      const auto original = buffer;
      force_opaque_in_place(buffer.data() + offset, count);
      for (std::size_t i = 0; i < buffer.size(); ++i) {
        // The fourth byte of each pixel in the range: offset 4 with count 1 makes byte 7 the only
        // one to change.
        const bool alpha = i >= offset && i < offset + count * 4 && (i - offset) % 4 == 3;
        ASSERT_EQ(buffer[i], alpha ? 0xff : original[i])
            << "offset " << offset << " count " << count << " byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace brelvano::capture_x11
