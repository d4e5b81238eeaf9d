/*
 * Implements the GPU interface in memory: textures and buffers are entries in maps, and drawing
 * calls append to public records that tests read. Nothing is rendered, and most calls keep only
 * their arguments or a count. Handles for textures, staging buffers and plain buffers come from
 * one counter, so a number is never used twice. Scissor and clip are kept as current state and
 * copied into draws as they are recorded. A fenced staging buffer stays busy until complete_fences
 * is called.
 */
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "brelvano/compositor/gpu_api.hpp"

namespace brelvano::compositor::testing {

// A GPU-call layer that records what is asked of it. Staging fences complete only when the
// test says so (complete_fences), so the upload state machine can be driven frame by frame.
class FakeGpu final : public gpu::GpuApi {
 public:
  // Carries the scissor and clip in force when the draw was made, so a test needn't replay the
  // calls before it.
  struct Draw {
    gpu::Buffer instances;
    gpu::QuadProgram program;
    gpu::Blend blend;
    gpu::Texture texture;
    std::uint64_t first;
    std::uint64_t count;
    std::optional<gpu::ScissorRect> scissor;
    std::optional<gpu::ScissorRect> clip;
  };
  // The clear colour is empty when the pass keeps what the target already holds; cleared says the
  // same as a flag.
  struct Pass {
    gpu::Texture target;
    bool cleared;
    std::string label;
    std::optional<std::array<float, 4>> clear_colour;
  };
  struct BlurCall {
    gpu::BlurStage stage;
    gpu::Texture target;
    gpu::Texture source;
    std::uint32_t slot;
  };
  // Counts the two upload routes separately: writes for direct ones, staged_copies for those
  // through a staging buffer.
  struct TextureRec {
    gpu::Format format;
    std::uint32_t width, height;
    std::string label;
    int writes = 0;
    int staged_copies = 0;
  };
  // The memory is sized once at creation and not resized, so a mapped pointer stays valid until
  // the buffer is destroyed.
  struct StagingRec {
    std::vector<std::uint8_t> memory;
    bool fenced = false;
    bool mapped = false;
  };

  std::uint32_t max_size = 16384;
  // Set by a test to make map_staging refuse, so that the caller's failure path runs.
  bool fail_map = false;

  std::map<gpu::Texture, TextureRec> textures;
  std::map<gpu::Buffer, StagingRec> staging;
  std::map<gpu::Buffer, std::size_t> buffers;  // instance/uniform buffers and their sizes
  std::vector<Draw> draws;
  // Every change in order, including the resets to none, while current_scissor holds just the
  // latest. The clip pair works the same way.
  std::vector<std::optional<gpu::ScissorRect>> scissors;
  std::optional<gpu::ScissorRect> current_scissor;
  std::vector<std::optional<gpu::ScissorRect>> clips;
  std::optional<gpu::ScissorRect> current_clip;
  std::vector<Pass> passes;
  std::vector<BlurCall> blurs;
  std::vector<std::size_t> buffer_writes;  // bytes per write_buffer call
  int globals_writes = 0;
  int flushes = 0;
  int layer_passes = 0;
  int blits = 0;
  int rect_blits = 0;
  std::vector<gpu::ScissorRect> last_blit_rects;
  int transparent_blits = 0;
  gpu::Texture last_blit_source = 0;
  bool last_blit_encoded = false;
  std::vector<std::uint8_t> last_direct_write;  // bytes of the last write_texture

  // Releases all fenced buffers at once, as if the GPU had caught up.
  void complete_fences() {
    for (auto& [id, s] : staging) s.fenced = false;
  }
  // Clears the records of draws, passes, blurs and buffer writes together with the counters. Live
  // textures and buffers stay, as do the current scissor and clip, their histories and the details
  // of the last blit and write.
  void reset_counts() {
    draws.clear();
    passes.clear();
    blurs.clear();
    buffer_writes.clear();
    globals_writes = flushes = layer_passes = blits = transparent_blits = rect_blits = 0;
  }

  std::uint32_t max_texture_size() const override { return max_size; }
  gpu::Texture create_texture(gpu::Format format, std::uint32_t width, std::uint32_t height,
                              const char* label) override {
    // Handles start at 1, which leaves 0 free to mean no texture.
    gpu::Texture id = next_++;
    textures[id] = {format, width, height, label != nullptr ? label : "", 0, 0};
    return id;
  }
  void destroy_texture(gpu::Texture texture) override { textures.erase(texture); }
  gpu::TextureSize texture_size(gpu::Texture texture) const override {
    auto it = textures.find(texture);
    // An unknown or destroyed handle gives a default size and not an error.
    if (it == textures.end()) return {};
    return {it->second.width, it->second.height};
  }
  void write_texture(gpu::Texture texture, std::uint32_t, std::uint32_t width,
                     std::uint32_t height, const std::uint8_t* data,
                     std::uint32_t row_length) override {
    auto it = textures.find(texture);
    // A write to an unknown handle is ignored and leaves the last recorded bytes as they were.
    if (it == textures.end()) return;
    ++it->second.writes;
    const std::size_t bpp = it->second.format == gpu::Format::R8 ? 1 : 4;
    last_direct_write.clear();
    for (std::uint32_t y = 0; y < height; ++y) {
      // The row length counts texels, not bytes, and may exceed the width. With width 3, row
      // length 4 and 4 bytes a texel, rows start 16 bytes apart and 12 are kept, so the record
      // holds no padding.
      const std::uint8_t* row = data + std::size_t{y} * row_length * bpp;
      last_direct_write.insert(last_direct_write.end(), row, row + width * bpp);
    }
  }
  std::vector<std::uint8_t> read_texture(gpu::Texture) override { return {}; }
  gpu::Buffer create_staging(std::size_t bytes, const char*) override {
    gpu::Buffer id = next_++;
    staging[id].memory.assign(bytes, 0);
    return id;
  }
  void destroy_buffer(gpu::Buffer buffer) override {
    // A handle doesn't tell which kind of buffer it is, so both maps are tried; erasing a missing
    // key does nothing.
    staging.erase(buffer);
    buffers.erase(buffer);
  }
  std::uint8_t* map_staging(gpu::Buffer buffer, std::string& error) override {
    // Tested before the lookup, so a refused call leaves the buffer unmapped. The error text is
    // written only here.
    if (fail_map) {
      error = "mapping refused";
      return nullptr;
    }
    // An unknown handle throws, so a use after destruction shows up as a test failure.
    auto& s = staging.at(buffer);
    s.mapped = true;
    return s.memory.data();
  }
  void unmap_staging(gpu::Buffer buffer) override { staging.at(buffer).mapped = false; }
  void copy_staging_to_texture(gpu::Buffer, gpu::Texture texture, std::uint32_t, std::uint32_t,
                               std::uint32_t) override {
    // Counts the copy but moves no bytes.
    ++textures.at(texture).staged_copies;
  }
  void fence_staging(gpu::Buffer buffer) override { staging.at(buffer).fenced = true; }
  bool staging_ready(gpu::Buffer buffer) override {
    auto it = staging.find(buffer);
    // A buffer that no longer exists is reported as not ready, where the calls above would throw.
    return it != staging.end() && !it->second.fenced;
  }
  void flush() override { ++flushes; }
  void finish() override {}
  gpu::Buffer create_buffer(std::size_t bytes, const char*) override {
    gpu::Buffer id = next_++;
    buffers[id] = bytes;
    return id;
  }
  void write_buffer(gpu::Buffer, std::size_t, const void*, std::size_t bytes) override {
    // Only the length is kept; the target buffer, offset and contents are dropped.
    buffer_writes.push_back(bytes);
  }
  void write_globals(float, float) override { ++globals_writes; }
  void begin_pass(gpu::Texture target, const std::optional<std::array<float, 4>>& clear,
                  const char* label) override {
    passes.push_back({target, clear.has_value(), label, clear});
  }
  void end_pass() override {}
  void draw_quads(gpu::Buffer instances, gpu::QuadProgram program, gpu::Blend blend,
                  gpu::Texture texture, std::uint64_t first, std::uint64_t count) override {
    // The scissor and clip are copied at this point, so later changes don't alter draws already
    // recorded.
    draws.push_back({instances, program, blend, texture, first, count, current_scissor, current_clip});
  }
  void scissor(const std::optional<gpu::ScissorRect>& rect) override {
    // Stays in force until the next call; beginning a pass doesn't reset it.
    scissors.push_back(rect);
    current_scissor = rect;
  }
  void clip(const std::optional<gpu::ScissorRect>& rect) override {
    clips.push_back(rect);
    current_clip = rect;
  }
  void draw_ink_layers(gpu::Texture, gpu::Texture, gpu::Buffer, std::uint64_t,
                       std::uint64_t) override {
    ++layer_passes;
  }
  void blur_stage(gpu::BlurStage stage, gpu::Texture target, gpu::Texture source, gpu::Buffer,
                  std::uint32_t slot) override {
    blurs.push_back({stage, target, source, slot});
  }
  void blit(gpu::Texture, std::uint32_t, std::uint32_t, const std::optional<gpu::Viewport>&,
            bool) override {
    ++blits;
  }
  void blit_rects(gpu::Texture, std::uint32_t, std::uint32_t, const gpu::Viewport&, bool,
                  std::span<const gpu::ScissorRect> rects) override {
    ++rect_blits;
    // Copied, because the span only borrows the caller's rectangles. Only the latest call's set is
    // kept.
    last_blit_rects.assign(rects.begin(), rects.end());
  }
  void blit_transparent(gpu::Texture source, std::uint32_t, std::uint32_t, bool encode) override {
    ++transparent_blits;
    last_blit_source = source;
    last_blit_encoded = encode;
  }
  std::vector<std::uint8_t> read_framebuffer(std::uint32_t, std::uint32_t) override {
    return {};
  }
  std::vector<gpu::ScissorRect> bgra_reads;  // rectangles read back for window puts
  bool read_texture_bgra(gpu::Texture, const gpu::ScissorRect& rect, std::uint8_t*, std::size_t) override {
    // Reports success without writing to the destination, so the caller's bytes stay as they were.
    bgra_reads.push_back(rect);
    return true;
  }

 private:
  std::uint32_t next_ = 1;
};

}  // namespace brelvano::compositor::testing
