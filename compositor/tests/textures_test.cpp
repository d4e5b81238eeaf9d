/*
 * Exercises the path a CPU frame takes through SourceTextures into a GPU texture, with FakeGpu
 * standing in for the device and counting textures, chunks, writes and flushes. An upload goes
 * either through a staging chunk or straight to the texture, and submit then sends the work. A
 * chunk stays busy until its fence passes, so these tests depend on the order of upload, submit
 * and complete_fences. Stale marks belong to source ids while textures belong to keys, and prune
 * brings the two together.
 */
#include <gtest/gtest.h>

#include "brelvano/compositor/textures.hpp"
#include "support/fake_gpu.hpp"

namespace brelvano::compositor {
namespace {

using testing::FakeGpu;

// The view borrows from bytes, so the struct must outlive each use of its view. Moving it keeps
// the vector's heap buffer and the view stays valid; a copy's view would still point into the
// source's buffer.
struct OwnedFrame {
  std::vector<std::uint8_t> bytes;
  FrameView view;
};

// A size of 0 means a full stride × h buffer. Another value overrides that, which is how a buffer
// one byte short is made. The 0x7F fill also makes each alpha byte less than full.
OwnedFrame frame(std::uint32_t w, std::uint32_t h, std::uint32_t stride, std::size_t size = 0) {
  OwnedFrame f;
  f.bytes.assign(size != 0 ? size : std::size_t{stride} * h, 0x7F);
  f.view = {w, h, stride, f.bytes};
  return f;
}

// The argument is a width in pixels at 4 bytes each: 1000 gives 4000 bytes, padded to 4096, while
// 1024 is already 4096 and gains nothing. 65 gives 260, just past one 256 step, hence 512.
TEST(SourceTexturesTest, RowPitchPadsTo256Bytes) {
  EXPECT_EQ(staging_row_pitch(1000), 4096u);
  EXPECT_EQ(staging_row_pitch(1024), 4096u);
  EXPECT_EQ(staging_row_pitch(64), 256u);
  EXPECT_EQ(staging_row_pitch(65), 512u);
}

// A source owns at most two staging chunks here. Once both wait on their fences, an upload writes
// the texture directly instead of blocking or adding a third chunk.
TEST(SourceTexturesTest, TwoChunksThenFallbackThenReuse) {
  FakeGpu fake;
  SourceTextures textures(fake);
  const SourceKey key = SourceKey::own(1);
  auto f = frame(64, 4, 256);
  ASSERT_TRUE(textures.upload(key, f.view));
  textures.submit();
  ASSERT_TRUE(textures.upload(key, f.view));
  textures.submit();
  EXPECT_EQ(textures.lookup(key)->staging.size(), 2u);
  EXPECT_EQ(fake.staging.size(), 2u);
  const int flushes = fake.flushes;
  // Neither chunk's fence has passed: the third frame goes straight to the texture.
  ASSERT_TRUE(textures.upload(key, f.view));
  EXPECT_EQ(textures.uploads_fallback(), 1u);
  EXPECT_EQ(textures.uploads_staged(), 2u);
  // Two staged uploads came before this, yet writes is 1: the fake counts only direct writes here,
  // not copies out of a chunk.
  EXPECT_EQ(fake.textures.at(textures.lookup(key)->texture).writes, 1);
  textures.submit();
  EXPECT_EQ(fake.flushes, flushes + 1) << "direct writes still submit";
  // Passing the fences frees both chunks, so the next upload is staged again and the chunk count
  // stays at 2.
  fake.complete_fences();
  ASSERT_TRUE(textures.upload(key, f.view));
  EXPECT_EQ(textures.uploads_staged(), 3u);
  EXPECT_EQ(fake.staging.size(), 2u);
  // take_staged hands back the count and resets it, so a second reading starts from 0.
  EXPECT_EQ(textures.take_staged(), 3u);
  EXPECT_EQ(textures.uploads_staged(), 0u);
}

TEST(SourceTexturesTest, DirectUploadsWriteTheTextureWithoutStaging) {
  FakeGpu fake;
  SourceTextures textures(fake);
  EXPECT_FALSE(textures.direct_uploads()) << "the fake prefers staging, as real GPUs do";
  textures.set_direct_uploads(true);
  const SourceKey key = SourceKey::own(1);
  auto f = frame(64, 4, 256);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(textures.upload(key, f.view));
    textures.submit();
  }
  const SourceTexture* entry = textures.lookup(key);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->staging.empty());
  EXPECT_TRUE(fake.staging.empty());
  EXPECT_EQ(fake.textures.at(entry->texture).writes, 3);
  EXPECT_EQ(textures.uploads_staged(), 0u);
  // A chosen direct upload is not a fallback, so neither counter moves.
  EXPECT_EQ(textures.uploads_fallback(), 0u);
  // Hostile frames are refused the same way on this path.
  auto short_stride = frame(64, 4, 252);
  // A row of 64 pixels needs 256 bytes, so a stride of 252 is refused.
  EXPECT_FALSE(textures.upload(key, short_stride.view));
}

TEST(SourceTexturesTest, OpaqueOnlyWhenEveryAlphaByteIsFull) {
  // Widths around the sixteen-byte steps, strides with padding whose bytes do not count.
  for (const std::uint32_t w : {1u, 3u, 8u, 9u, 17u}) {
    const std::uint32_t stride = w * 4 + 8;
    // Padding stays 0x00, so a scan that ran past w × 4 bytes into it would wrongly report a
    // translucent frame.
    std::vector<std::uint8_t> bytes(std::size_t{stride} * 3, 0x00);
    for (std::uint32_t y = 0; y < 3; ++y)
      for (std::uint32_t x = 0; x < w; ++x) bytes[y * stride + x * 4 + 3] = 0xFF;
    const FrameView view{w, 3, stride, bytes};
    EXPECT_TRUE(frame_is_opaque(view)) << w;
    // Probes the first and last pixel of the last row. At w = 17 the last one lies beyond four
    // full sixteen-byte steps, in the remainder. At w = 1 both are the same pixel.
    for (const std::uint32_t x : {0u, w - 1}) {
      auto copy = bytes;
      copy[2 * stride + x * 4 + 3] = 0xFE;
      EXPECT_FALSE(frame_is_opaque({w, 3, stride, copy})) << w << " at " << x;
    }
  }
  FakeGpu fake;
  SourceTextures textures(fake);
  auto translucent = frame(4, 4, 16);  // every byte 0x7F
  ASSERT_TRUE(textures.upload(SourceKey::own(1), translucent.view));
  EXPECT_FALSE(textures.lookup(SourceKey::own(1))->opaque);
  std::vector<std::uint8_t> full(64, 0xFF);
  // Same key and size as before, so the texture can stay but the opaque flag has to be worked out
  // again for the new bytes.
  ASSERT_TRUE(textures.upload(SourceKey::own(1), {4, 4, 16, full}));
  EXPECT_TRUE(textures.lookup(SourceKey::own(1))->opaque);
}

TEST(SourceTexturesTest, NewSizeReplacesTextureAndChunks) {
  FakeGpu fake;
  SourceTextures textures(fake);
  const SourceKey key = SourceKey::own(1);
  auto a = frame(64, 4, 256);
  auto b = frame(32, 4, 128);
  ASSERT_TRUE(textures.upload(key, a.view));
  const gpu::Texture first = textures.lookup(key)->texture;
  ASSERT_TRUE(textures.upload(key, b.view));
  const SourceTexture* entry = textures.lookup(key);
  EXPECT_NE(entry->texture, first);
  EXPECT_FALSE(fake.textures.contains(first));
  // Both widths pad to a 256-byte pitch (64 × 4 and 32 × 4 = 128), yet the old chunk is not
  // carried over: one chunk remains, not two.
  EXPECT_EQ(entry->staging.size(), 1u);
  EXPECT_EQ(fake.staging.size(), 1u);
  EXPECT_EQ(entry->row_pitch, 256u);
}

TEST(SourceTexturesTest, HostileFramesAreRefused) {
  FakeGpu fake;
  fake.max_size = 16384;
  SourceTextures textures(fake);
  const SourceKey key = SourceKey::own(9);
  auto good = frame(16, 2, 64);
  ASSERT_TRUE(textures.upload(key, good.view));
  const gpu::Texture texture = textures.lookup(key)->texture;
  struct Case {
    const char* what;
    OwnedFrame f;
  };
  Case cases[] = {
      {"stride 4w - 4", frame(16, 2, 60)},
      {"data one byte short", frame(16, 2, 64, 127)},
      {"1 x 100000 beyond the texture limit", frame(1, 100000, 4)},
      {"wider than the texture limit", frame(16385, 1, 16385 * 4)},
  };
  // Each refusal must leave the good frame's texture in place. The 1 × 100000 and 16385 × 1 frames
  // have complete data, so only their dimensions rule them out.
  for (auto& c : cases) {
    auto r = textures.upload(key, c.f.view);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().kind(), CompositorError::Kind::UnsupportedFrameData) << c.what;
    EXPECT_EQ(textures.lookup(key)->texture, texture) << c.what;
  }
  // A height whose (h - 1) × stride overflows 32 bits must not slip through.
  FrameView huge{16, 0x40000001u, 64, good.bytes};
  // (h - 1) × stride is 2^30 × 64 = 2^36, which wraps to 0 in 32 bits and would make the 128 bytes
  // supplied look sufficient.
  EXPECT_FALSE(textures.upload(key, huge));
}

// Marking an id twice counts once. A 0 × 0 frame succeeds and clears the mark for id 4, but
// creates no entry, so size stays 0.
TEST(SourceTexturesTest, EmptyFrameOnlyUnmarksStale) {
  FakeGpu fake;
  SourceTextures textures(fake);
  textures.mark_stale(4);
  textures.mark_stale(4);
  textures.mark_stale(5);
  EXPECT_EQ(textures.stale_ids().size(), 2u);
  ASSERT_TRUE(textures.upload(SourceKey::own(4), FrameView{0, 0, 0, {}}));
  EXPECT_EQ(textures.stale_ids(), std::vector<std::uint32_t>{5});
  EXPECT_EQ(textures.size(), 0u);
}

TEST(SourceTexturesTest, StrideNotAMultipleOfFourIsRepackedForDirectWrites) {
  FakeGpu fake;
  SourceTextures textures(fake);
  const SourceKey key = SourceKey::own(2);
  // A row holds 2 × 4 = 8 bytes within a stride of 10, so bytes 8, 9, 18 and 19 are padding and
  // must be missing from the packed write.
  OwnedFrame f = frame(2, 2, 10);
  for (int i = 0; i < 20; ++i) f.bytes[i] = static_cast<std::uint8_t>(i);
  ASSERT_TRUE(textures.upload(key, f.view));
  ASSERT_TRUE(textures.upload(key, f.view));
  ASSERT_TRUE(textures.upload(key, f.view));  // third, unfenced: direct write
  const std::vector<std::uint8_t> packed = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15, 16, 17};
  EXPECT_EQ(fake.last_direct_write, packed);
}

TEST(SourceTexturesTest, MappingFailureIsReadback) {
  FakeGpu fake;
  fake.fail_map = true;
  SourceTextures textures(fake);
  auto f = frame(4, 4, 16);
  auto r = textures.upload(SourceKey::own(1), f.view);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "GPU readback failed: mapping refused");
}

// prune frees a source only if it is stale and the callback says it is not drawn. Freeing id 1
// takes its own and its related texture together, while id 2 keeps both its texture and its stale
// mark for a later prune.
TEST(SourceTexturesTest, PruningFreesOnlyStaleSourcesNotDrawn) {
  FakeGpu fake;
  SourceTextures textures(fake);
  auto f = frame(4, 4, 16);
  ASSERT_TRUE(textures.upload(SourceKey::own(1), f.view));
  ASSERT_TRUE(textures.upload(SourceKey::related(1, 77), f.view));
  ASSERT_TRUE(textures.upload(SourceKey::own(2), f.view));
  textures.mark_stale(1);
  textures.mark_stale(2);
  textures.prune([](std::uint32_t id) { return id == 2; });  // 2 still fades out
  EXPECT_EQ(textures.lookup(SourceKey::own(1)), nullptr);
  EXPECT_EQ(textures.lookup(SourceKey::related(1, 77)), nullptr);
  EXPECT_NE(textures.lookup(SourceKey::own(2)), nullptr);
  EXPECT_EQ(textures.stale_ids(), std::vector<std::uint32_t>{2});
  // A new frame from a stale source keeps it.
  ASSERT_TRUE(textures.upload(SourceKey::own(2), f.view));
  EXPECT_TRUE(textures.stale_ids().empty());
}

}  // namespace
}  // namespace brelvano::compositor
