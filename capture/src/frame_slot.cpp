#include "brelvano/capture/frame_slot.hpp"

#include <utility>

namespace brelvano::capture {

void FrameSlot::watch(const std::shared_ptr<FrameNotifier>& notifier) noexcept {
  std::lock_guard lock(mutex_);
  notifier_ = notifier;
}

void FrameSlot::store(Frame frame) noexcept {
  std::optional<Frame> incoming(std::move(frame));
  if (incoming->damage) {
    // Room for an untaken frame's rectangles, so that uniting them allocates nothing
    // under the lock.
    try {
      incoming->damage->reserve(incoming->damage->size() + kMaxFrameDamageRects);
    } catch (...) {
      incoming->damage.reset();
    }
  }
  std::shared_ptr<FrameNotifier> notifier;
  {
    std::lock_guard lock(mutex_);
    if (!std::exchange(stored_, true)) {
      incoming->damage.reset();
    } else if (frame_) {
      unite_frame_damage(incoming->damage, frame_->damage);
    }
    frame_.swap(incoming);
    notifier = notifier_.lock();
  }
  // `incoming` now holds the frame nobody took; its buffer is freed here,
  // outside the lock, after the reader was told.
  if (notifier) notifier->frame_arrived();
}

std::optional<Frame> FrameSlot::take() noexcept {
  std::optional<Frame> out;
  std::lock_guard lock(mutex_);
  out.swap(frame_);
  return out;
}

std::optional<FrameSize> FrameSlot::pending_size() const noexcept {
  std::lock_guard lock(mutex_);
  if (!frame_) {
    return std::nullopt;
  }
  return FrameSize{frame_->width, frame_->height};
}

}  // namespace brelvano::capture
