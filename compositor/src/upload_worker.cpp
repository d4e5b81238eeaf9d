/*
 * Copies source frames into textures on a thread with its own GPU context, so the render thread
 * doesn't do the copying. Each source has two textures, exported as images that the render thread
 * can import. The render thread queues frames with add(), hands them over with dispatch() and
 * collects the results with wait(), which must come before the next dispatch(). mutex_ guards what
 * passes between the threads; next_ and taken_ stay on the caller's side, while jobs_, done_ and
 * pairs_ stay on the worker's.
 */
#include "upload_worker.hpp"

#include <utility>

#include "brelvano/base/threads.hpp"
#include "brelvano/compositor/log.hpp"
#include "frame_copy.hpp"

namespace brelvano::compositor {

namespace {
// Longer than any frame takes on any GPU; past it the copy goes ahead (a torn frame at
// worst) rather than stall the canvas.
constexpr std::uint64_t kFenceTimeoutNs = 1'000'000'000;
}  // namespace

// Returns only after a two-way check: the worker exports a 1x1 probe texture, then this thread
// tries to import it. That shows up front whether the two contexts can share textures.
Result<std::unique_ptr<FrameUploadWorker>> FrameUploadWorker::start(
    std::shared_ptr<const GpuContext> gpu, gpu::GpuApi& render_api) {
  std::unique_ptr<FrameUploadWorker> worker(new FrameUploadWorker());
  FrameUploadWorker* w = worker.get();
  // GL drivers may want more than a worker's usual stack.
  constexpr std::size_t kUploadStack = 8 * 1024 * 1024;
  auto thread = base::spawn_thread("frame-uploads", kUploadStack, [w, gpu = std::move(gpu)]() mutable {
    try {
      w->run(std::move(gpu));
    } catch (...) {
      // The starter must not wait for a start that never comes; the escape itself is
      // the thread guard's to log.
      w->stopped_before_start();
      throw;
    }
  });
  if (!thread) return std::unexpected(CompositorError::device("the frame-upload thread could not start: " + thread.error().message()));
  w->thread_ = std::move(*thread);
  std::unique_lock lock(w->mutex_);
  // Woken by run() or, if that throws early, by stopped_before_start(), so a failed start can't
  // leave this waiting.
  w->cv_.wait(lock, [w] { return w->started_; });
  std::optional<CompositorError> error = w->start_error_;
  if (!error) {
    const gpu::Texture probe =
        render_api.import_texture(w->probe_image_, gpu::Format::SourceBgra8Srgb, 1, 1, "probe");
    if (probe == 0) {
      error = CompositorError::device("textures cannot be shared between threads");
    }
    render_api.destroy_texture(probe);
  }
  // Set on failure as well: the worker holds its probe until it sees this, and the join below
  // would otherwise never return.
  w->probe_checked_ = true;
  if (error) w->quit_ = true;
  // The worker needs the mutex to wake up, so joining with it held would deadlock.
  lock.unlock();
  w->cv_.notify_all();
  if (error) {
    w->thread_.join();
    return std::unexpected(*error);
  }
  return worker;
}

// A batch already being copied is finished first; one not yet picked up is discarded.
FrameUploadWorker::~FrameUploadWorker() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FrameUploadWorker::stopped_before_start() {
  {
    std::lock_guard lock(mutex_);
    // A throw after the start has nobody waiting on it, and start_error_ must not change any more.
    if (started_) return;
    start_error_ = CompositorError::device("the frame-upload thread stopped before it started");
    started_ = true;
  }
  cv_.notify_all();
}

void FrameUploadWorker::run(std::shared_ptr<const GpuContext> gpu) {
  auto context = gpu->create_thread_context();
  gpu::GpuApi* api = context ? &(*context)->api() : nullptr;
  gpu::Texture probe = 0;
  {
    std::unique_lock lock(mutex_);
    if (!context) {
      start_error_ = context.error();
    } else {
      probe = api->create_texture(gpu::Format::SourceBgra8Srgb, 1, 1, "probe");
      probe_image_ = api->export_texture(probe);
      if (probe_image_ == nullptr) {
        start_error_ = CompositorError::device("the GL driver cannot export textures");
      }
    }
    started_ = true;
    cv_.notify_all();
    // The probe has to stay alive until the other thread has tried to import it. Waiting releases
    // the mutex, which lets start() go on.
    cv_.wait(lock, [this] { return probe_checked_; });
  }
  if (api != nullptr) {
    api->destroy_export(probe_image_);
    api->destroy_texture(probe);
  }
  if (!context) return;

  while (true) {
    std::vector<SourceKey> drops;
    void* fence = nullptr;
    bool batch = false;
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [this] { return quit_ || batch_pending_ || !drops_.empty(); });
      // Checked before the batch flag, so quitting wins over waiting work. A fence left behind is
      // destroyed after the loop.
      if (quit_) break;
      if (batch_pending_) {
        batch = true;
        // jobs_ was emptied by the last batch, so the swap hands an empty vector back for the next
        // dispatch.
        jobs_.swap(incoming_);
        // Taking the fence out of the shared field leaves this thread as its only owner, so it is
        // destroyed once.
        fence = std::exchange(fence_, nullptr);
      }
      drops.swap(drops_);
    }
    // Drops are only ever asked for between batches, so those seen with a batch came
    // before it.
    for (const SourceKey& key : drops) {
      auto it = pairs_.find(key);
      if (it != pairs_.end()) {
        release(*api, it->second);
        pairs_.erase(it);
      }
    }
    if (batch) {
      if (fence != nullptr) {
        if (!api->wait_fence(fence, kFenceTimeoutNs)) {
          log_target(kLogCanvas)->warn("canvas: frame uploads went ahead of an unfinished frame");
        }
        api->destroy_fence(fence);
      }
      // Runs without the mutex, so the render thread can go on adding frames meanwhile.
      copy_batch(*api);
      std::lock_guard lock(mutex_);
      outgoing_.swap(done_);
      done_.clear();
      batch_pending_ = false;
      batch_done_ = true;
      cv_.notify_all();
    }
  }
  {
    std::lock_guard lock(mutex_);
    if (fence_ != nullptr) api->destroy_fence(std::exchange(fence_, nullptr));
  }
  // The context lives until run() returns, so textures must be released here and not in the
  // destructor, which runs on another thread.
  for (auto& [key, pair] : pairs_) release(*api, pair);
  pairs_.clear();
  jobs_.clear();
  incoming_.clear();
}

void FrameUploadWorker::release(gpu::GpuApi& api, Pair& pair) {
  for (std::size_t i = 0; i < 2; ++i) {
    api.destroy_export(std::exchange(pair.images[i], nullptr));
    api.destroy_texture(std::exchange(pair.textures[i], 0));
  }
}

void FrameUploadWorker::copy_batch(gpu::GpuApi& api) {
  done_.clear();
  for (Job& job : jobs_) {
    Done done;
    done.key = job.key;
    done.index = job.index;
    done.width = job.frame.width;
    done.height = job.frame.height;
    done.damage = job.frame.damage;
    // A key seen for the first time gets an empty pair, which the size test below then fills.
    Pair& pair = pairs_[job.key];
    if (pair.textures[0] == 0 || pair.width != job.frame.width ||
        pair.height != job.frame.height) {
      // The render thread's textures over the old images keep them alive until it lets go.
      release(api, pair);
      pair.width = job.frame.width;
      pair.height = job.frame.height;
      for (std::size_t i = 0; i < 2; ++i) {
        pair.textures[i] = api.create_texture(gpu::Format::SourceBgra8Srgb, pair.width,
                                              pair.height, "source-frame");
        pair.images[i] = api.export_texture(pair.textures[i]);
      }
      // Images are passed on only when the textures are new, for example when a source goes from
      // 1280x720 to 1920x1080. Otherwise the ones handed over before still hold.
      done.images = pair.images;
    }
    if (pair.images[0] != nullptr && pair.images[1] != nullptr) {
      // The lowest bit picks the texture, so indices 0 and 1 alternate between the two.
      done.opaque = write_frame(api, pair.textures[job.index & 1], job.frame, repack_);
      done.ok = true;
    } else {
      // If an export failed, ok isn't set and the pair is forgotten, so the source's next frame
      // tries again from nothing.
      release(api, pair);
      pairs_.erase(job.key);
    }
    job.frame = {};  // the bytes go back to their owner now
    done_.push_back(done);
  }
  jobs_.clear();
  // What the render thread is told is done must be in the textures, on any GPU.
  api.finish();
}

// Takes no lock because the worker never touches next_; the frame is held until dispatch() passes
// it on.
void FrameUploadWorker::add(const SourceKey& key, std::uint8_t index, FrameView frame) {
  next_.push_back({key, index, std::move(frame)});
}

void FrameUploadWorker::dispatch(void* fence) {
  {
    std::lock_guard lock(mutex_);
    incoming_.swap(next_);
    // Replaces whatever was there, so the earlier batch must have been picked up or its fence
    // would be lost. The worker destroys the fence.
    fence_ = fence;
    batch_pending_ = true;
    batch_done_ = false;
  }
  next_.clear();
  cv_.notify_all();
}

// Returns at once when no batch is pending. Results are handed out once: a second call without a
// dispatch in between gives an empty list. The reference holds only until the next call, which
// clears the list.
const std::vector<FrameUploadWorker::Done>& FrameUploadWorker::wait() {
  taken_.clear();
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [this] { return !batch_pending_; });
  if (batch_done_) {
    taken_.swap(outgoing_);
    batch_done_ = false;
  }
  return taken_;
}

// Wakes the worker by itself, so a source's textures are released without waiting for another
// batch. An unknown key is ignored.
void FrameUploadWorker::drop(const SourceKey& key) {
  {
    std::lock_guard lock(mutex_);
    drops_.push_back(key);
  }
  cv_.notify_all();
}

}  // namespace brelvano::compositor
