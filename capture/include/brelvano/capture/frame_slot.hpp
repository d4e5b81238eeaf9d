#pragma once

// The newest frame of one captured source, shared by the app's frames map, the
// stream callback and the render thread. It never queues: a slow reader skips
// frames instead of falling behind.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture {

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// Told of every frame a slot stores, on the storing thread and outside the slot's
// lock: a reader that waits for new frames instead of polling for them.
class FrameNotifier {
 public:
  virtual ~FrameNotifier() = default;
  virtual void frame_arrived() noexcept = 0;
};

// The lock is held only while the frame record is swapped: no pixel is copied,
// nothing is allocated and no buffer is freed under it.
class FrameSlot {
 public:
  // The notifier every later store tells (one at a time; a later call replaces it).
  // Held weakly: a notifier that is gone is simply not told.
  void watch(const std::shared_ptr<FrameNotifier>& notifier) noexcept;

  // Replaces the held frame; a frame the reader has not taken yet is released
  // (after the lock is let go), and its damage joins the new frame's, so that the
  // frame taken tells what changed since the one taken before it. The first frame a
  // slot holds counts as changed everywhere. Called by stream callbacks for every frame.
  void store(Frame frame) noexcept;

  // Moves the held frame out and leaves the slot empty.
  std::optional<Frame> take() noexcept;

  // The size of the frame waiting in the slot, which stays there.
  std::optional<FrameSize> pending_size() const noexcept;

 private:
  mutable std::mutex mutex_;
  std::optional<Frame> frame_;
  std::weak_ptr<FrameNotifier> notifier_;
  bool stored_ = false;  // a frame was stored before: the reader has a picture to compare with
};

using SharedFrameSlot = std::shared_ptr<FrameSlot>;

inline void store_latest_frame(FrameSlot& slot, Frame frame) noexcept {
  slot.store(std::move(frame));
}
inline std::optional<Frame> take_latest_frame(FrameSlot& slot) noexcept { return slot.take(); }

}  // namespace brelvano::capture
