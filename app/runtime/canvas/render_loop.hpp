#pragma once

// The "canvas-render" thread: one per open canvas. It alone owns the canvas's
// GPU work (compositor, Presenter target, preview surface). Each turn drains
// the command channel, builds the frame's scenes from the session and a
// settings copy, renders them to the Presenter and the Studio preview, and
// paces itself to the next frame; while no session runs and Studio does not
// show the preview it stops drawing and waits on its commands. It has no stop
// flag: it ends on Stop or once every sender of its channel is gone, and it
// never waits for the main thread.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/setup.hpp"
#include "brelvano/base/threads.hpp"
#include "brelvano/compositor/gpu.hpp"
#include "brelvano/compositor/target.hpp"
#include "canvas.hpp"
#include "canvas_shared.hpp"
#include "pointer.hpp"
#include "preview_output.hpp"
#include "source_sync.hpp"
#include "theme_images.hpp"

namespace brelvano::app {

struct CallRuntime;  // runtime/call/call_runtime.hpp

// The render thread's time: the steady clock in the program, driven by tests.
class RenderClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  virtual ~RenderClock() = default;
  virtual time_point now() = 0;
  // Sleeps until the deadline, resuming when interrupted.
  virtual void sleep_until(time_point deadline) = 0;
  // Waits for a command until the deadline, or until a watched frame slot stores a
  // frame (`woken`); `status` tells those from a time-out and from a channel whose
  // senders are all gone.
  virtual std::optional<CanvasCommand> wait_command(core::Receiver<CanvasCommand>& commands,
                                                    time_point deadline, core::RecvStatus& status) = 0;
};
std::shared_ptr<RenderClock> steady_render_clock();

// What the thread draws with: its own GL context, or a fake GPU-call layer.
// Made on the render thread and used only there.
class RenderDevice {
 public:
  virtual ~RenderDevice() = default;
  virtual compositor::gpu::GpuApi& api() = 0;
  virtual std::shared_ptr<const compositor::GpuContext> gpu() const = 0;  // null with a fake
  virtual compositor::GlContext* gl() { return nullptr; }
  // Whether the driver reported a context reset since the last call.
  virtual bool check_reset() { return false; }
};
using RenderDeviceFactory = std::function<compositor::Result<std::unique_ptr<RenderDevice>>()>;
// A GL 3.3 context of the calling thread from the canvas's GPU.
RenderDeviceFactory gl_render_device(std::shared_ptr<const compositor::GpuContext> gpu);

// Moved onto the thread when it is spawned.
struct RenderStart {
  SourceSyncState sync;  // session, frame slots, related-window slots, events
  std::shared_ptr<SettingsCell> settings;
  std::shared_ptr<Guarded<std::chrono::steady_clock::time_point>> started_at;
  std::shared_ptr<CanvasShared> shared;
  std::shared_ptr<CallRuntime> call_runtime;  // none before call detection runs
  std::shared_ptr<PointerReader> pointer;     // none: no pointer is drawn
  std::function<PointerHitList()> hit_list = pointer_hit_list;
  std::optional<std::filesystem::path> themes_folder;
  ThemeImageSpawner spawn_theme_loader = detached_theme_image_spawner();
  core::Receiver<CanvasCommand> commands;
  PreviewHandOff preview;
  RenderDeviceFactory device;
  std::unique_ptr<compositor::PresentTarget> presenter;  // none for a draft
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::shared_ptr<RenderClock> clock = steady_render_clock();
  // Sees each turn's full scene once it is built, before it is drawn (tests).
  std::function<void(const compositor::CanvasScene&)> scene_built;
  // Off only to measure what skipping unchanged frames saves: every turn then draws, and
  // draws the whole canvas.
  bool skip_unchanged = true;
};

// The shared parts of the application state, as a start record takes them. A benchmark
// sets BRELVANO_CANVAS_DAMAGE=off in the program's environment to draw every turn.
RenderStart render_start_for(const AppState& state, std::shared_ptr<CanvasEvents> events);
// What a canvas the program opens starts with: the shared state above, the call runtime
// when it is managed, and the X server's pointer.
RenderStart program_render_start(const AppHandle& app, const AppState& state,
                                 std::shared_ptr<CanvasEvents> events);

// The thread body: runs until Stop or until every sender is gone.
void canvas_render_loop(RenderStart start);

// Starts canvas_render_loop on a new "canvas-render" thread.
std::expected<base::ThreadHandle, base::BaseError> spawn_canvas_render_thread(RenderStart start);

// The debug forms of the statistics line: "WindowStats { presented: 1, … }".
std::string window_stats_debug(const std::optional<compositor::WindowStats>& stats);
std::string frame_stats_debug(const compositor::FrameStats& stats);

}  // namespace brelvano::app
