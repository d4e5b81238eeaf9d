#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <optional>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "brelvano/base/threads.hpp"
#include "brelvano/compositor/error.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/quad.hpp"
#include "brelvano/compositor/textures.hpp"

namespace brelvano::compositor {

// Copies captured frames into textures on a thread of its own, while the render thread
// draws. Its GL context shares no objects with the render thread's, so neither waits on the
// other's texture lock (a software rasteriser holds that lock for the whole copy); each key
// has a pair of textures exported as EGL images, which the render thread draws through
// textures of its own.
class FrameUploadWorker {
 public:
  struct Job {
    SourceKey key;
    std::uint8_t index = 0;  // the texture of the key's pair to write
    FrameView frame;         // its owner keeps the bytes until they are copied
  };
  struct Done {
    SourceKey key;
    std::uint8_t index = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool opaque = false;
    bool ok = false;
    // Set when the pair was made for this frame: both must be imported anew.
    std::array<void*, 2> images{};
    TexelDamage damage;  // the frame's
  };

  // Starts the thread and its context, and checks that the render thread's GL layer can
  // draw what it exports. Device when either side lacks EGL images.
  static Result<std::unique_ptr<FrameUploadWorker>> start(std::shared_ptr<const GpuContext> gpu,
                                                           gpu::GpuApi& render_api);
  ~FrameUploadWorker();
  FrameUploadWorker(const FrameUploadWorker&) = delete;
  FrameUploadWorker& operator=(const FrameUploadWorker&) = delete;

  // Adds a copy to the next batch (render thread).
  void add(const SourceKey& key, std::uint8_t index, FrameView frame);
  // Hands the next batch over. The worker first waits for `fence` (the GPU's passing of the
  // last frame that drew the textures it writes) and destroys it. One batch at a time:
  // `wait` must come between two dispatches.
  void dispatch(void* fence);
  // Waits for the batch in flight and answers its outcomes (empty when none), valid until
  // the next call.
  const std::vector<Done>& wait();
  // Frees the key's pair on the worker before the next batch. Only between a `wait` and
  // the next `dispatch`.
  void drop(const SourceKey& key);

 private:
  struct Pair {
    std::array<gpu::Texture, 2> textures{};
    std::array<void*, 2> images{};
    std::uint32_t width = 0;
    std::uint32_t height = 0;
  };
  FrameUploadWorker() = default;
  void run(std::shared_ptr<const GpuContext> gpu);
  // Marks a start that will never come (the thread is ending), so that `start` returns.
  void stopped_before_start();
  void copy_batch(gpu::GpuApi& api);
  void release(gpu::GpuApi& api, Pair& pair);

  std::mutex mutex_;
  std::condition_variable cv_;
  // The render thread's own.
  std::vector<Job> next_;
  std::vector<Done> taken_;
  // Shared under mutex_.
  std::vector<Job> incoming_;
  std::vector<Done> outgoing_;
  std::vector<SourceKey> drops_;
  void* fence_ = nullptr;
  bool batch_pending_ = false;  // dispatched, not yet copied
  bool batch_done_ = false;     // copied, outcomes not yet taken
  bool quit_ = false;
  bool started_ = false;
  std::optional<CompositorError> start_error_;
  void* probe_image_ = nullptr;
  bool probe_checked_ = false;

  // The worker thread's own.
  std::unordered_map<SourceKey, Pair, SourceKeyHash> pairs_;
  std::vector<Job> jobs_;
  std::vector<Done> done_;
  std::vector<std::uint8_t> repack_;
  base::ThreadHandle thread_;
};

}  // namespace brelvano::compositor
