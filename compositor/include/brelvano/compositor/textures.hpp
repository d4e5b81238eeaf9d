#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <utility>
#include <unordered_map>
#include <vector>

#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/gpu_api.hpp"
#include "brelvano/compositor/quad.hpp"

namespace brelvano::compositor {

// Texels [x, x + width) × [y, y + height) of a source texture.
struct TexelRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const TexelRect&) const = default;
};
// Where a texture's picture changed: none when possibly everywhere.
using TexelDamage = std::optional<std::vector<TexelRect>>;

// One captured frame as the compositor reads it: BGRA bytes, rows top to bottom, `stride`
// bytes apart. The compositor keeps no reference to the bytes after the upload; an upload
// that finishes later (on the upload worker) holds `owner` until then, or copies the bytes
// first when there is none.
struct FrameView {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
  std::span<const std::uint8_t> pixels;
  std::shared_ptr<const void> owner = {};
  // Where the frame differs from the one uploaded for its key before it; none: anywhere.
  TexelDamage damage = {};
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
  // With the upload worker: this thread's textures over the worker's pair, and the one
  // drawn (`texture`); the other is being written or free.
  std::array<gpu::Texture, 2> shared{};
  std::uint8_t front = 0;
  // Raised, from one count for every key, whenever what the texture shows changes: equal
  // values mean the same picture.
  std::uint64_t generation = 0;
  // How the last few generations came about, oldest first: the texels each changed from
  // the generation before it.
  struct Change {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    TexelDamage rects;
  };
  std::vector<Change> changes;
  static constexpr std::size_t kKeptChanges = 8;
};

// The texels whose picture differs between generation `since` of the entry and its current
// one: empty when they are the same, none when that is not known (`since` is older than
// the changes kept, or one of them may have changed everything).
TexelDamage texture_damage_since(const SourceTexture& entry, std::uint64_t since);

// Whether every pixel of the frame has alpha 0xFF; stops at the first that has not.
bool frame_is_opaque(const FrameView& frame);

// Bytes per staging row for a frame width: width × 4 rounded up to 256.
std::uint32_t staging_row_pitch(std::uint32_t width);

// The compositor's source-frame textures, one per captured window (or related window) of a
// source, with their staging ring. Render thread only.
class FrameUploadWorker;
class GpuContext;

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

  // Moves the copies onto a thread of their own, where they overlap the drawing of the
  // frame before (a software rasteriser copies on the CPU, under a lock its drawing needs).
  // A frame uploaded then is drawn from the next submission on: one frame later. Device
  // when this GL cannot share textures between threads; uploads stay as they were.
  Result<> start_upload_worker(std::shared_ptr<const GpuContext> gpu);
  bool upload_worker() const { return worker_ != nullptr; }
  // Marks the end of a frame's drawing, which the next frame's copies wait for before they
  // write the textures it drew (upload worker only).
  void frame_drawn();
  // Waits for the copies in flight and draws them from now on (upload worker only).
  void drain();

  const SourceTexture* lookup(const SourceKey& key) const;
  // Frees the textures of every stale source for which still_drawn answers false.
  void prune(const std::function<bool(std::uint32_t)>& still_drawn);
  // Frees the texture of one key (a related window that went away).
  void remove(const SourceKey& key);
  // Marks a source that left the session (once).
  void mark_stale(std::uint32_t source_id);
  const std::vector<std::uint32_t>& stale_ids() const { return stale_; }
  void clear();

  std::size_t size() const { return entries_.size(); }
  template <typename F>
  void for_each_key(F&& f) const {
    for (const auto& [key, entry] : entries_) f(key);
  }
  // The counters since they were last taken; taking resets them.
  std::uint64_t take_staged() { return std::exchange(uploads_staged_, 0); }
  std::uint64_t take_fallback() { return std::exchange(uploads_fallback_, 0); }
  std::uint64_t uploads_staged() const { return uploads_staged_; }
  std::uint64_t uploads_fallback() const { return uploads_fallback_; }

 private:
  void release(SourceTexture& entry);
  void poll();
  void write_direct(SourceTexture& entry, const FrameView& frame, const TexelDamage& damage);
  // Raises the entry's generation for a picture that changed in `rects` (none: anywhere).
  void note_change(SourceTexture& entry, const TexelDamage& rects);
  // A frame of the key that the texture will never show: the next one (pending or to
  // come) counts as changed everywhere, as its damage is told against this one.
  void lose_change(const SourceKey& key);
  bool take_lost(const SourceKey& key);
  Result<> record_for_worker(const SourceKey& key, const FrameView& frame);
  void publish_worker_copies();
  void dispatch_worker_copies();
  void report_share_failure();

  gpu::GpuApi& api_;
  std::unordered_map<SourceKey, SourceTexture, SourceKeyHash> entries_;
  std::vector<std::uint8_t> repack_;  // rows whose stride GL cannot express
  std::vector<std::uint32_t> stale_;
  std::vector<SourceKey> lost_;  // keys whose next frame counts as changed everywhere
  std::uint64_t uploads_staged_ = 0;
  std::uint64_t uploads_fallback_ = 0;
  std::uint64_t generations_ = 0;
  bool writes_pending_ = false;
  bool copies_pending_ = false;
  bool direct_ = false;

  struct Pending {
    SourceKey key;
    FrameView frame;
  };
  std::unique_ptr<FrameUploadWorker> worker_;
  std::vector<Pending> pending_;  // recorded since the last submission
  void* last_fence_ = nullptr;    // the end of the last frame drawn
  bool share_failed_ = false;
};

}  // namespace brelvano::compositor
