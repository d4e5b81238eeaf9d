#include "brelvano/capture/stream_sink.hpp"

#include <utility>

#include <spdlog/spdlog.h>

#include "brelvano/base/log.hpp"

namespace brelvano::capture {

StreamSink::StreamSink(WindowId window, StreamCallback callback, std::string log_target)
    : window_(window), callback_(std::move(callback)), log_target_(std::move(log_target)) {}

void StreamSink::call_locked(StreamEvent event) {
  calling_thread_.store(std::this_thread::get_id());
  try {
    (*callback_)(std::move(event));
  } catch (...) {
    // The callback belongs to the app; a failure there must not end the stream's thread.
  }
  calling_thread_.store(std::thread::id{});
}

void StreamSink::on_frame(Frame frame) {
  if (stopped_.load()) {
    return;
  }
  if (minimized_.load()) {
    std::optional<Frame> previous;
    {
      std::lock_guard lock(held_mutex_);
      // A held frame that is replaced was never delivered: its change joins the new one's.
      if (held_frame_) unite_frame_damage(frame.damage, held_frame_->damage);
      previous = std::exchange(held_frame_, std::move(frame));
    }
    // The watcher may have cleared the flag between the first read and the
    // hold; whichever of the two comes second delivers the held frame.
    if (!minimized_.load()) {
      flush_held_frame();
    }
    return;
  }
  deliver_frame(std::move(frame));
}

void StreamSink::deliver_frame(Frame frame) {
  std::optional<Frame> released;
  {
    std::lock_guard lock(delivery_mutex_);
    if (stopped_.load()) {
      return;
    }
    if (last_frame_ && !frame.timestamp.is_zero() && frame.timestamp < last_frame_->timestamp) {
      // What this frame changed is lost with it: the next one counts as changed everywhere.
      damage_lost_ = true;
      return;
    }
    if (std::exchange(damage_lost_, false)) frame.damage.reset();
    released = std::exchange(last_frame_, frame);
    call_locked(std::move(frame));
  }
}

void StreamSink::flush_held_frame() {
  std::optional<Frame> held;
  {
    std::lock_guard lock(held_mutex_);
    held.swap(held_frame_);
  }
  if (held) {
    deliver_frame(std::move(*held));
  }
}

bool StreamSink::set_minimized(bool minimized) {
  if (minimized_.exchange(minimized) == minimized) {
    return false;
  }
  if (minimized) {
    std::optional<Frame> dropped;
    {
      std::lock_guard lock(held_mutex_);
      dropped.swap(held_frame_);
    }
    std::lock_guard lock(delivery_mutex_);
    if (dropped) damage_lost_ = true;
    if (stopped_.load()) {
      return true;
    }
    if (last_frame_) {
      call_locked(*last_frame_);
    }
    call_locked(Minimized{true});
    return true;
  }
  flush_held_frame();
  std::lock_guard lock(delivery_mutex_);
  if (!stopped_.load()) {
    call_locked(Minimized{false});
  }
  return true;
}

bool StreamSink::send_stopped(const StopReason& reason) {
  std::lock_guard lock(delivery_mutex_);
  if (stopped_.exchange(true)) {
    return false;
  }
  base::log_target(log_target_)->info("capture {}: stopped ({})", window_, debug_string(reason));
  call_locked(Stopped{reason});
  return true;
}

void StreamSink::stop() {
  stopped_.store(true);
  if (calling_thread_.load() == std::this_thread::get_id()) {
    return;
  }
  // Wait for a callback that is running right now on another thread.
  std::lock_guard lock(delivery_mutex_);
}

std::optional<Frame> StreamSink::last_frame() const {
  std::lock_guard lock(delivery_mutex_);
  return last_frame_;
}

}  // namespace brelvano::capture
