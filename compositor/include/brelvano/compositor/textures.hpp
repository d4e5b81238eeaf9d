#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <span>
#include <unordered_map>
#include <vector>

#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/gpu_api.hpp"
#include "brelvano/compositor/quad.hpp"

namespace brelvano::compositor {

// One captured frame as the compositor reads it: BGRA bytes, rows top to bottom, `stride`
// bytes apart. The compositor keeps no reference to the bytes after the upload.
struct FrameView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::span<const std::uint8_t> pixels;
};

// A reusable staging buffer: ready (CPU-writable) → in flight (written, its copy issued this
// frame) → mapping (fenced at submission) → ready again once the GPU passed the fence.
struct StagingChunk {
  enum class State : std::uint8_t { Ready, InFlight, Mapping };
  gpu::Buffer buffer = 0;
  State state = State::Ready;
};

struct SourceTexture {
  std::vector<StagingChunk> staging;  // at most two
  gpu::Texture texture = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t row_pitch = 0;  // width × 4 rounded up to a multiple of 256 bytes
  bool opaque = false;          // every alpha byte of the last frame was 0xFF
};

// Whether every pixel of the frame has alpha 0xFF; stops at the first that has not.
bool frame_is_opaque(const FrameView& frame);

// Bytes per staging row for a frame width: width × 4 rounded up to 256.
std::uint32_t staging_row_pitch(std::uint32_t width);

// The compositor's source-frame textures, one per captured window (or related window) of a
// source, with their staging ring. Render thread only.
class SourceTextures {
 public:
  static constexpr std::size_t kMaxChunks = 2;

  explicit SourceTextures(gpu::GpuApi& api);
  ~SourceTextures();
  SourceTextures(const SourceTextures&) = delete;
  SourceTextures& operator=(const SourceTextures&) = delete;

  // Brings the key's texture up to date with the frame: UnsupportedFrameData for frames
  // that are malformed or larger than a texture may be (the entry stays as it was),
  // Readback when staging memory cannot be had.
  Result<> upload(const SourceKey& key, const FrameView& frame);
  // Hands this frame's uploads to the GPU and fences the chunks they used.
  void submit();
  // Direct uploads write each frame straight into its texture, with no staging; the default
  // is what the GPU-call layer prefers.
  void set_direct_uploads(bool direct) { direct_ = direct; }
  bool direct_uploads() const { return direct_; }

  const SourceTexture* lookup(const SourceKey& key) const;
  // Frees the textures of every stale source for which still_drawn answers false.
  void prune(const std::function<bool(std::uint32_t)>& still_drawn);
  // Marks a source that left the session (once).
  void mark_stale(std::uint32_t source_id);
  const std::vector<std::uint32_t>& stale_ids() const { return stale_; }
  void clear();

  std::size_t size() const { return entries_.size(); }
  // The counters since they were last taken; taking resets them.
  std::uint64_t take_staged() { return std::exchange(uploads_staged_, 0); }
  std::uint64_t take_fallback() { return std::exchange(uploads_fallback_, 0); }
  std::uint64_t uploads_staged() const { return uploads_staged_; }
  std::uint64_t uploads_fallback() const { return uploads_fallback_; }

 private:
  void release(SourceTexture& entry);
  void poll();
  void write_direct(SourceTexture& entry, const FrameView& frame);

  gpu::GpuApi& api_;
  std::unordered_map<SourceKey, SourceTexture, SourceKeyHash> entries_;
  std::vector<gpu::Buffer> in_flight_;
  std::vector<std::uint8_t> repack_;  // rows whose stride GL cannot express
  std::vector<std::uint32_t> stale_;
  std::uint64_t uploads_staged_ = 0;
  std::uint64_t uploads_fallback_ = 0;
  bool writes_pending_ = false;
  bool copies_pending_ = false;
  bool direct_ = false;
};

}  // namespace brelvano::compositor
