#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "brelvano/compositor/canvas.hpp"
#include "support/fake_gpu.hpp"
#include "support/gl_fixture.hpp"
#include "support/images.hpp"
#include "support/scenes.hpp"

namespace brelvano::compositor {
namespace {

using testing::cell_at;
using testing::Image;
using testing::scene_of;

// A frame in a shared buffer, as captures hand them over: BGRA, rows top first.
struct SharedFrame {
  std::uint32_t w = 0, h = 0;
  std::shared_ptr<std::vector<std::uint8_t>> bytes;
  FrameView view() const { return {w, h, w * 4, *bytes, bytes}; }
};

// Colours vary by pixel so that a transposed, stale or half-written frame shows.
SharedFrame frame_pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed, std::uint8_t alpha = 255) {
  SharedFrame f{w, h, std::make_shared<std::vector<std::uint8_t>>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = f.bytes->data() + (std::size_t{y} * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(seed + x * 29);
      p[1] = static_cast<std::uint8_t>(seed * 3 + y * 53);
      p[2] = static_cast<std::uint8_t>(200 - x * 11 - y * 7);
      p[3] = alpha;
    }
  }
  return f;
}

class UploadWorkerGlTest : public testing::GlTest {
 protected:
  Image render(CanvasCompositor& c, const CanvasScene& scene) {
    EXPECT_TRUE(c.render_canvas_frame(scene, false, {}));
    return Image{scene.width, scene.height, c.read_canvas()};
  }
  std::unique_ptr<CanvasCompositor> with_worker(std::uint32_t w, std::uint32_t h) {
    auto c = std::make_unique<CanvasCompositor>(gpu_, api(), w, h);
    auto started = c->start_upload_worker();
    EXPECT_TRUE(started) << started.error().message();
    return c;
  }
};

// The worker draws what the render thread would: same bytes, opaque or not (what opaque
// windows hide is only left out when the worker says the frame is opaque).
TEST_F(UploadWorkerGlTest, CanvasIsTheSameAsWithUploadsOnTheRenderThread) {
  CanvasScene s = scene_of(64, 48);
  s.theme.shadow = true;
  s.cells = {cell_at(1, {4, 4, 24, 16}, 4.0f), cell_at(2, {30, 20, 30, 24}, 6.0f)};
  for (const std::uint8_t alpha : {std::uint8_t{255}, std::uint8_t{128}}) {
    SCOPED_TRACE(alpha);
    const SharedFrame a = frame_pattern(24, 16, 1, alpha);
    const SharedFrame b = frame_pattern(37, 29, 90, alpha);  // scaled down into its frame
    CanvasCompositor plain(gpu_, api(), 64, 48);
    ASSERT_TRUE(plain.upload_source_frame(SourceKey::own(1), a.view()));
    ASSERT_TRUE(plain.upload_source_frame(SourceKey::own(2), b.view()));
    const Image expected = render(plain, s);

    auto worker = with_worker(64, 48);
    ASSERT_TRUE(worker->upload_source_frame(SourceKey::own(1), a.view()));
    ASSERT_TRUE(worker->upload_source_frame(SourceKey::own(2), b.view()));
    EXPECT_EQ(worker->source_textures().lookup(SourceKey::own(1)), nullptr);
    render(*worker, s);  // the copies run during this frame
    const Image actual = render(*worker, s);
    EXPECT_EQ(worker->source_textures().lookup(SourceKey::own(1))->opaque, alpha == 255);
    EXPECT_TRUE(actual.rgba == expected.rgba);
  }
}

// A frame shows from the submission after its upload, and the one drawn meanwhile is not
// overwritten by the next copy.
TEST_F(UploadWorkerGlTest, EachFrameShowsOneFrameLaterAndStaysWhileDrawn) {
  CanvasScene s = scene_of(32, 16);
  s.cells = {cell_at(1, {0, 0, 8, 4})};
  std::vector<SharedFrame> frames = {frame_pattern(8, 4, 10), frame_pattern(8, 4, 70), frame_pattern(8, 4, 140)};
  std::vector<Image> shown;
  for (const SharedFrame& f : frames) {
    CanvasCompositor plain(gpu_, api(), 32, 16);
    ASSERT_TRUE(plain.upload_source_frame(SourceKey::own(1), f.view()));
    shown.push_back(render(plain, s));
  }
  auto c = with_worker(32, 16);
  ASSERT_TRUE(c->upload_source_frame(SourceKey::own(1), frames[0].view()));
  render(*c, s);
  for (std::size_t i = 1; i < frames.size(); ++i) {
    ASSERT_TRUE(c->upload_source_frame(SourceKey::own(1), frames[i].view()));
    EXPECT_TRUE(render(*c, s).rgba == shown[i - 1].rgba) << i;
  }
  EXPECT_TRUE(render(*c, s).rgba == shown.back().rgba);
  EXPECT_TRUE(render(*c, s).rgba == shown.back().rgba) << "no new frame: the last one stays";
}

TEST_F(UploadWorkerGlTest, NewSizesPruningAndBytesWithoutOwner) {
  auto c = with_worker(32, 32);
  SourceTextures& t = c->source_textures();
  const SourceKey key = SourceKey::own(3);
  ASSERT_TRUE(c->upload_source_frame(key, frame_pattern(8, 4, 1).view()));
  t.drain();
  ASSERT_NE(t.lookup(key), nullptr);
  EXPECT_EQ(t.lookup(key)->width, 8u);
  EXPECT_EQ(t.lookup(key)->height, 4u);

  // A frame without an owner is copied at once: its bytes may change right after.
  SharedFrame tall = frame_pattern(4, 8, 50);
  const std::vector<std::uint8_t> original = *tall.bytes;
  FrameView borrowed = tall.view();
  borrowed.owner.reset();
  ASSERT_TRUE(c->upload_source_frame(key, borrowed));
  std::fill(tall.bytes->begin(), tall.bytes->end(), 0);
  t.drain();
  ASSERT_NE(t.lookup(key), nullptr);
  EXPECT_EQ(t.lookup(key)->width, 4u);
  EXPECT_EQ(t.lookup(key)->height, 8u);
  // The texture holds the bytes as they came (the swizzle only applies when sampling).
  EXPECT_TRUE(api().read_texture(t.lookup(key)->texture) == original);

  t.mark_stale(3);
  t.prune([](std::uint32_t) { return false; });
  EXPECT_EQ(t.lookup(key), nullptr);
  ASSERT_TRUE(c->upload_source_frame(key, frame_pattern(8, 4, 9).view()));
  t.drain();
  EXPECT_NE(t.lookup(key), nullptr) << "a pruned source comes back with its next frame";
}

TEST_F(UploadWorkerGlTest, HostileFramesAreStillRefusedAtUpload) {
  auto c = with_worker(16, 16);
  auto bytes = std::make_shared<std::vector<std::uint8_t>>(64, 0);
  const std::uint32_t too_big = api().max_texture_size() + 1;
  const FrameView hostile[] = {
      {1, 100000, 4, *bytes, bytes},
      {8, 2, 16, *bytes, bytes},  // stride smaller than a row
      {too_big, 1, too_big * 4, *bytes, bytes},
  };
  for (const FrameView& f : hostile) {
    auto r = c->upload_source_frame(SourceKey::own(1), f);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "unsupported frame data");
  }
  c->source_textures().drain();
  EXPECT_EQ(c->source_textures().size(), 0u);
}

// A layer that cannot draw another context's textures keeps the uploads where they were.
TEST_F(UploadWorkerGlTest, RefusedWhenTheLayerCannotImport) {
  testing::FakeGpu fake;
  SourceTextures textures(fake);
  auto started = textures.start_upload_worker(gpu_);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().message(),
            "failed to create GPU device: textures cannot be shared between threads");
  EXPECT_FALSE(textures.upload_worker());
  const SharedFrame f = frame_pattern(8, 4, 1);
  ASSERT_TRUE(textures.upload(SourceKey::own(1), f.view()));
  EXPECT_NE(textures.lookup(SourceKey::own(1)), nullptr);
}

}  // namespace
}  // namespace brelvano::compositor
