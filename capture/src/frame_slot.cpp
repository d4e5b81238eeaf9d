#include "brelvano/capture/frame_slot.hpp"

namespace brelvano::capture {

void FrameSlot::watch(const std::shared_ptr<FrameNotifier>& notifier) noexcept {
  std::lock_guard lock(mutex_);
  notifier_ = notifier;
}

void FrameSlot::store(Frame frame) noexcept {
  std::optional<Frame> incoming(std::move(frame));
  std::shared_ptr<FrameNotifier> notifier;
  {
    std::lock_guard lock(mutex_);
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
