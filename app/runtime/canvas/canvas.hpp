#pragma once

// The handle of the one open canvas: the "canvas-render" thread that composes
// the session, the Presenter window it may show in, and the commands that are
// the only way to reach that thread. `AppState`'s runtime block holds at most
// one; whoever ends or replaces it takes it out under the runtime lock and
// closes it with the lock released, since closing waits for the thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "brelvano/base/threads.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/target.hpp"
#include "brelvano/core/channel.hpp"
#include "window_host.hpp"

namespace brelvano::app {

// The one empty message of a reply channel.
struct CanvasReply {};

namespace canvas_command {
// The Presenter window's new inner size in physical pixels.
struct Resize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// Leave the loop and end, so that the thread can be joined.
struct Stop {};
// From the next frame on, also present into this target.
struct AttachPresenter {
  std::unique_ptr<compositor::PresentTarget> target;
};
// Drop the Presenter target, then reply; after the reply the thread no longer
// touches the Presenter's surface.
struct DetachPresenter {
  core::Sender<CanvasReply> reply;
};
// Drop every source texture, then reply.
struct ReleaseSourceTextures {
  core::Sender<CanvasReply> reply;
};
}  // namespace canvas_command

// Sent over an unbounded channel that never blocks. A send to a thread that has
// ended fails and the command is dropped there: a dropped reply sender shows
// its waiter a disconnected channel at once, a dropped target releases its
// surface.
using CanvasCommand =
    std::variant<canvas_command::Resize, canvas_command::Stop, canvas_command::AttachPresenter,
                 canvas_command::DetachPresenter, canvas_command::ReleaseSourceTextures>;

// Each new canvas takes the next number of the process-wide counter (the first
// is 1). The native Studio preview belongs to the newest canvas: a canvas tears
// it down only while the counter still equals its own id.
std::uint64_t take_canvas_id();
std::uint64_t newest_canvas_id();

struct Canvas {
  Canvas() = default;
  Canvas(Canvas&& other) noexcept { *this = std::move(other); }
  Canvas& operator=(Canvas&&) noexcept;
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  // Dropping without closing: the handles are released in the order below, the
  // render thread is detached (it ends once no sender is left), the Presenter
  // window stays open and the view stays in it. Never blocks.
  ~Canvas();

  std::shared_ptr<CanvasWindowHost> host;
  core::Sender<CanvasCommand> commands;
  std::optional<PresenterWindow> presenter;  // absent for a draft canvas
  std::shared_ptr<const compositor::GpuContext> gpu;
  std::optional<base::ThreadHandle> render_thread;  // taken out when joined
  std::optional<NativeView> presenter_view;   // the view carrying the Presenter's surface
  std::uint64_t id = 0;

 private:
  void release() noexcept;
};

// A Presenter window taken out of a canvas that goes on as a draft.
struct DetachedPresenter {
  PresenterWindow window;
  core::Receiver<CanvasReply> reply;
  std::optional<NativeView> view;
  std::shared_ptr<CanvasWindowHost> host;
};

inline constexpr std::chrono::seconds kReleaseTexturesTimeout{2};

// Stops and joins the render thread, then on the main thread removes the
// Presenter's view and, for the newest canvas, the Studio preview, then
// destroys the Presenter window. Blocks until the thread has ended; call with
// no lock held. Reports nothing to the caller.
void close_canvas(Canvas canvas);

// Asks the render thread to drop the old session's source textures and waits
// up to `timeout` for its reply; one warning when none came.
void release_source_textures(const Canvas& canvas,
                             std::chrono::milliseconds timeout = kReleaseTexturesTimeout);

// Takes the Presenter window and its view out of the canvas (which goes on as a
// draft) and tells the render thread to stop presenting. Never blocks; may run
// under the runtime lock. None when the canvas has no Presenter.
std::optional<DetachedPresenter> detach_presenter_window(Canvas& canvas);

// Waits for the render thread's detach reply, removes the view on the main
// thread and destroys the window. Blocks; call with no lock held.
void destroy_detached_presenter(DetachedPresenter detached);

}  // namespace brelvano::app
