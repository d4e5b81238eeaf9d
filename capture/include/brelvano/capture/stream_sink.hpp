#pragma once

// The frame sink and lifecycle of one running stream: every frame, Minimized
// and Stopped event of a stream leaves through here, so that frames never go
// back in time, frames are held while the window counts as minimised, Stopped
// goes out at most once, and nothing at all goes out once the program stopped
// the stream through its handle.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture {

class StreamSink {
 public:
  // `log_target` is where "capture {}: stopped ({})" goes.
  StreamSink(WindowId window, StreamCallback callback,
             std::string log_target = "brelvano_capture::stream");
  StreamSink(const StreamSink&) = delete;
  StreamSink& operator=(const StreamSink&) = delete;

  WindowId window() const noexcept { return window_; }

  // A new frame from the backend: held (only the newest is kept) while the
  // window counts as minimised, delivered otherwise. Dropped once stopped.
  void on_frame(Frame frame);

  // Hands a frame to the callback unless it is older than the last delivered
  // one (a zero timestamp is always accepted and becomes the new reference).
  // Frames reach the callback one at a time, under the delivery lock.
  void deliver_frame(Frame frame);

  // Delivers the frame held while minimised, if any.
  void flush_held_frame();

  // The minimised change. true: the held frame is dropped, the last delivered
  // frame is sent once more, then Minimized(true); from now on frames are held.
  // false: the newest held frame goes through deliver_frame, then
  // Minimized(false). Returns false (and sends nothing) when unchanged.
  bool set_minimized(bool minimized);
  bool minimized() const noexcept { return minimized_.load(); }

  // Ends the stream by itself: logs "capture {}: stopped ({})" and sends
  // Stopped(reason) unless the stream is already stopped. Returns whether it was sent.
  bool send_stopped(const StopReason& reason);

  // The handle's stop: from its return on, the callback is not called any more
  // (a callback already running on another thread is waited for; called from
  // inside the callback it returns at once). Idempotent.
  void stop();
  bool stopped() const noexcept { return stopped_.load(); }

  // The newest frame handed to the callback.
  std::optional<Frame> last_frame() const;

 private:
  // Calls the callback with the delivery lock held, noting the calling thread
  // so that a stop from inside the callback does not wait for itself.
  void call_locked(StreamEvent event);

  const WindowId window_;
  const StreamCallback callback_;
  const std::string log_target_;

  mutable std::mutex delivery_mutex_;
  std::optional<Frame> last_frame_;  // under delivery_mutex_
  bool damage_lost_ = false;         // under delivery_mutex_: a frame was dropped since

  std::mutex held_mutex_;
  std::optional<Frame> held_frame_;  // under held_mutex_

  std::atomic<bool> stopped_{false};
  std::atomic<bool> minimized_{false};
  std::atomic<std::thread::id> calling_thread_{};
};

}  // namespace brelvano::capture
