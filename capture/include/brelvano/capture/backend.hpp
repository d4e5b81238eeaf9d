#pragma once

// The one interface through which the program learns about and captures other
// applications' windows. Two implementations fill it: the X11 window backend
// (capture-x11) and the test-pattern backend.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <string_view>
#include <vector>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture {

// The app's ownership of one running stream. Move-only; destroying it (or
// assigning over it) runs the backend's stop action exactly once. After the
// stop action returns, the stream's callback is not called any more.
class StreamHandle {
 public:
  using StopAction = std::move_only_function<void()>;

  StreamHandle() = default;
  StreamHandle(StopAction stop, WindowId window) : stop_(std::move(stop)), window_(window) {}
  StreamHandle(StreamHandle&& other) noexcept
      : stop_(std::exchange(other.stop_, nullptr)), window_(other.window_) {}
  StreamHandle& operator=(StreamHandle&& other) noexcept {
    if (this != &other) {
      run_stop();
      stop_ = std::exchange(other.stop_, nullptr);
      window_ = other.window_;
    }
    return *this;
  }
  StreamHandle(const StreamHandle&) = delete;
  StreamHandle& operator=(const StreamHandle&) = delete;
  ~StreamHandle() { run_stop(); }

  WindowId window() const noexcept { return window_; }

 private:
  void run_stop() noexcept {
    if (auto stop = std::exchange(stop_, nullptr)) {
      try {
        stop();
      } catch (...) {
        // A stop action never throws by contract; a handle destructor must not either.
      }
    }
  }

  StopAction stop_;
  WindowId window_ = 0;
};

template <typename T>
using CaptureResult = std::expected<T, CaptureError>;

// Every operation may be called from any thread, also concurrently.
class CaptureBackend {
 public:
  virtual ~CaptureBackend() = default;

  // 1. A static name: "x11" or "test-pattern". Never blocks.
  virtual std::string_view name() const noexcept = 0;

  // 2. The capturable windows, front to back. Blocks for the backend's queries.
  virtual CaptureResult<std::vector<WindowInfo>> list_windows() = 0;

  // 3. Starts a stream of `window`. `config` is read during the call only. The
  // backend keeps `callback` while the stream runs and calls it from its own
  // threads (possibly several). On an error no stream runs and the callback has
  // been released. Blocks for at most about 5 s.
  virtual CaptureResult<StreamHandle> start(WindowId window, const StreamConfig& config,
                                            StreamCallback callback) = 0;

  // 4. The capture permission, without prompting. Never blocks.
  virtual PermissionState permission_state() = 0;

  // 5. The capture permission after asking the system for it.
  virtual PermissionState request_permission() = 0;

  // 6. One still no larger than the given size.
  virtual CaptureResult<Thumbnail> thumbnail(WindowId window, std::uint32_t max_width,
                                             std::uint32_t max_height, bool jpeg) = 0;

  // 7. One result per requested id, in request order (duplicates included).
  virtual std::vector<CaptureResult<Thumbnail>> thumbnails(std::span<const WindowId> windows,
                                                           std::uint32_t max_width,
                                                           std::uint32_t max_height,
                                                           bool jpeg) = 0;

  // 8. A PNG of the application's icon at about `size` pixels, when there is one.
  virtual std::optional<Thumbnail> app_icon(std::int32_t pid, std::uint32_t size) = 0;

  // 9. Starts a stream of a window over a shared one (a menu, pop-up or
  // dialog of the same application) that the listing of operation 2 need not
  // show: it must be on screen and belong to another process than this one.
  // The stream only delivers frames; it reports no minimise and no stop. Same
  // blocking and callback contract as operation 3. A backend that lists every
  // window it can capture may start it as operation 3 does.
  virtual CaptureResult<StreamHandle> start_related(WindowId window, const StreamConfig& config,
                                                    StreamCallback callback) {
    return start(window, config, std::move(callback));
  }

  // 10. The windows whose stills are still asked for (empty once none is): whatever the
  // backend holds only to make stills of other windows, it lets go now. Called by the
  // thumbnail worker when what it watches changes. Blocks for the backend's requests only.
  virtual void keep_stills_for(std::span<const WindowId> /*windows*/) {}
};

using SharedBackend = std::shared_ptr<CaptureBackend>;

}  // namespace brelvano::capture
