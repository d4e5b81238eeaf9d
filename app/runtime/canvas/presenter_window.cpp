/*
 * Opens canvases with a Presenter window, opens drafts without one, and attaches a Presenter to a
 * running draft. An opening builds the window in one main-thread job, has a second job turn it
 * into a present target, and receives that through a one-shot reply. The target then goes to the
 * render thread, in its start data or as a command. Until the opening succeeds a guard owns the
 * window, and the shared open state decides whether a close has won. The waits on main-thread jobs
 * have time limits, so those jobs must cope with a caller that has gone.
 */
#include "presenter_window.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <atomic>
#include <mutex>

#include "brelvano/app/app_state.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/compositor/egl_surface.hpp"
#include "brelvano/platform/native_view.hpp"
#include "brelvano/platform/presenter_window.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "canvas_events.hpp"
#include "log.hpp"
#include "presenter_opening.hpp"
#include "render_loop.hpp"

namespace brelvano::app {
namespace {


// Both limits are in milliseconds, so a set-up gets 15 s and a build 10 s by default. They are
// atomic because the setters may run on another thread than an opening.
std::atomic<std::int64_t> g_setup_timeout_ms{15000};
std::atomic<std::int64_t> g_build_timeout_ms{10000};

std::mutex& preview_teardown_mutex() {
  static std::mutex m;
  return m;
}
std::function<void()>& preview_teardown_slot() {
  static std::function<void()> teardown;
  return teardown;
}

// A Presenter window held by reference; the reference is released on the main thread.
struct WindowNative {
  platform::MainRef<GtkWindow> window;
};
// The view, moved out whole when it is removed.
struct ViewNative {
  platform::NativeView view;
};

NativeView native_view_handle(platform::NativeView view) {
  return NativeView{std::make_shared<ViewNative>(ViewNative{std::move(view)})};
}

// Main thread only. Looks the address up in GTK's toplevel list without dereferencing it, so it
// can be asked about a window that is already destroyed.
bool window_alive(GtkWindow* window) {
  GList* toplevels = gtk_window_list_toplevels();
  const bool alive = g_list_find(toplevels, window) != nullptr;
  g_list_free(toplevels);
  return alive;
}

class GtkWindowHost final : public CanvasWindowHost {
 public:
  bool post_to_main(std::function<void()> task) override { return platform::post_to_main(std::move(task)); }

  void remove_view(NativeView view) override {
    // The handle has lost its type, so this cast is right only for handles made by
    // native_view_handle. The view is moved out, which leaves the handle spent.
    auto native = std::static_pointer_cast<ViewNative>(view.native);
    if (native) platform::remove_native_view(std::move(native->view));
  }

  void teardown_studio_preview() override {
    std::function<void()> teardown;
    {
      const std::lock_guard lock(preview_teardown_mutex());
      // Copied so the callback runs unlocked and may itself call set_studio_preview_teardown
      // without deadlocking.
      teardown = preview_teardown_slot();
    }
    if (teardown) teardown();
  }

  std::expected<void, CanvasError> destroy_window(PresenterWindow window) override {
    GtkWindow* gtk = gtk_window_of(window);
    // An empty handle means there is nothing to destroy, which counts as success.
    if (gtk == nullptr) return {};
    auto done = platform::run_on_main(
        [gtk] {
          // A destroyed window leaves the toplevel list even while the handle still references the
          // object, so a second destroy is skipped.
          if (window_alive(gtk)) platform::destroy_presenter_window(gtk);
        },
        std::chrono::seconds(5));
    if (!done) return std::unexpected(CanvasError(CanvasErrorKind::window_not_destroyed));
    return {};
  }
};

std::chrono::milliseconds setup_timeout() { return std::chrono::milliseconds(g_setup_timeout_ms.load()); }
std::chrono::milliseconds build_timeout() { return std::chrono::milliseconds(g_build_timeout_ms.load()); }

// Posts the set-up to the main thread and waits on the task runtime for its single reply. The
// stages fail with different errors: the post refused, the blocking job not finished, no reply in
// time, or the set-up's own failure.
std::expected<PresenterSetup, CanvasError> await_presenter_setup(const AppHandle& app, GtkWindow* window,
                                                                 std::uint32_t width, std::uint32_t height,
                                                                 std::shared_ptr<const compositor::GpuContext> gpu,
                                                                 bool standby) {
  auto [sender, receiver] = core::make_oneshot<PresenterSetupOutcome>();
  // Shared with the posted job, which may run after this function has timed out and returned.
  auto request = std::make_shared<PresenterSetupRequest>();
  request->window = window;
  request->reply = std::move(sender);
  request->gpu = std::move(gpu);
  request->width = width;
  request->height = height;
  request->standby = standby;
  if (!platform::post_to_main([request] { setup_presenter(std::move(*request)); })) {
    return std::unexpected(CanvasError(CanvasErrorKind::main_loop_ended));
  }
  (void)app;
  // The inner wait runs out before the outer one: at the default 15 s the outer limit is 20 s, so
  // a slow set-up is normally reported as gpu_init "timed out" and not as blocking_wait.
  const auto timeout = setup_timeout();
  // In shared ownership because the blocking job may outlast the outer wait and still needs the
  // receiver.
  auto receiver_box = std::make_shared<decltype(receiver)>(std::move(receiver));
  auto reply = task_runtime().run_blocking(
      [receiver_box, timeout]() -> std::optional<PresenterSetupOutcome> {
        auto got = receiver_box->wait_for(timeout);
        if (!got) return std::nullopt;
        return std::move(*got);
      },
      timeout + std::chrono::seconds(5));
  // Three layers come off in order: the blocking job's result, the optional that is empty on a
  // timeout, and the set-up's own result or error.
  if (!reply) return std::unexpected(CanvasError(CanvasErrorKind::blocking_wait));
  if (!*reply) return std::unexpected(CanvasError(CanvasErrorKind::gpu_init, "timed out"));
  if (!**reply) return std::unexpected(std::move((**reply).error()));
  return std::move(***reply);
}

// The guard owns the window; the bare pointer beside it only serves to pass the window on to the
// set-up.
struct BuiltWindow {
  PresenterWindowGuard guard;
  GtkWindow* window = nullptr;
};

// What one build shares with its main-thread job, which may run after the opening gave up.
struct WindowBuild {
  std::atomic<bool> abandoned{false};
  GtkWindow* window = nullptr;  // main thread only: the window the job built
};

// Builds and registers the window on the main thread, waiting up to the build timeout. The caller
// gets it inside a guard, so an early return later in the opening destroys it.
std::expected<BuiltWindow, CanvasError> build_window(const AppHandle& app, std::uint32_t width,
                                                     std::uint32_t height, bool standby,
                                                     core::Sender<CanvasCommand> commands,
                                                     SharedOpenState open_state) {
  auto build = std::make_shared<WindowBuild>();
  // Everything by value: the job may outlive this call.
  auto built = platform::run_on_main(
      [build, weak = std::weak_ptr<Shell>(app), width, height, standby, commands,
       open_state]() -> std::expected<GtkWindow*, CanvasError> {
        // Held for the whole job, so the shell can't go away between building the window and
        // registering it.
        auto shell = weak.lock();
        // Checked at the start, so a job still queued when the wait ended builds nothing.
        if (build->abandoned.load() || !shell) return std::unexpected(CanvasError(CanvasErrorKind::window_not_built));
        platform::PresenterWindowEvents events;
        // The handler owns a sender of its own, so the window can report its size without looking
        // up the canvas or taking the runtime lock.
        events.resized = [commands](std::uint32_t w, std::uint32_t h) {
          (void)commands.send(CanvasCommand{canvas_command::Resize{w, h}});
        };
        events.scale_changed = events.resized;
        events.close_requested = [weak, open_state] { on_presenter_close_requested(weak.lock(), open_state); };
        auto window = platform::build_presenter_window({width, height, standby, shell->window("main")},
                                                       std::move(events));
        if (!window) return std::unexpected(CanvasError(CanvasErrorKind::window, window.error().message()));
        register_presenter_window(shell, *window);
        // Recorded for the clean-up job below, which finds here a window whose caller stopped
        // waiting.
        build->window = *window;
        return *window;
      },
      build_timeout());
  if (!built) {
    // The job may still run (a busy main loop): it then builds nothing, or what it built
    // goes again, so no orphan "canvas" window shows up later.
    build->abandoned.store(true);
    (void)platform::post_to_main([build, weak = std::weak_ptr<Shell>(app)] {
      if (build->window != nullptr) destroy_presenter_later(weak.lock(), std::exchange(build->window, nullptr));
    });
    return std::unexpected(CanvasError(CanvasErrorKind::window_not_built));
  }
  if (!*built) return std::unexpected(built->error());
  return BuiltWindow{PresenterWindowGuard(app, **built), **built};
}

}  // namespace

// One host serves the whole process; it has no fields, so canvases can share it.
std::shared_ptr<CanvasWindowHost> gtk_window_host() {
  static const auto host = std::make_shared<GtkWindowHost>();
  return host;
}

void set_studio_preview_teardown(std::function<void()> teardown) {
  const std::lock_guard lock(preview_teardown_mutex());
  preview_teardown_slot() = std::move(teardown);
}

PresenterWindow presenter_window_handle(GtkWindow* window) {
  return PresenterWindow{std::make_shared<WindowNative>(WindowNative{platform::MainRef<GtkWindow>::retain(window)})};
}

// The pointer is borrowed: it relies on a handle that still holds the reference. An empty handle
// gives null.
GtkWindow* gtk_window_of(const PresenterWindow& window) {
  auto native = std::static_pointer_cast<WindowNative>(window.native);
  return native ? native->window.get() : nullptr;
}

// The Presenter surface is made from an X window id, so a GPU context on another display platform
// can't present to it.
bool gpu_can_present_to_windows(const compositor::GpuContext& gpu) {
  return gpu.platform() == compositor::DisplayPlatform::X11;
}

void set_presenter_setup_timeout_for_testing(std::chrono::milliseconds timeout) {
  g_setup_timeout_ms.store(timeout.count());
}

void set_presenter_build_timeout_for_testing(std::chrono::milliseconds timeout) {
  g_build_timeout_ms.store(timeout.count());
}

void setup_presenter_window(PresenterSetupRequest request);

void setup_presenter(PresenterSetupRequest request) {
  // Another client may have destroyed the window a moment ago (xdotool windowclose) and GDK
  // not have heard yet: the requests below then fail on a window that is gone, which must
  // not end the program. The close itself reaches the close handler as a destroy-event.
  GdkDisplay* display = gdk_display_get_default();
  // Other GDK backends have no X error trap; the flag keeps push and pop paired.
  const bool trapped = display != nullptr && GDK_IS_X11_DISPLAY(display);
  if (trapped) gdk_x11_display_error_trap_push(display);
  // A separate function, so that its many early returns still come back to the pop below.
  setup_presenter_window(std::move(request));
  if (trapped) gdk_x11_display_error_trap_pop_ignored(display);
}

// Main thread: turns the window into a present target and answers the request once, with a setup
// or an error. It renders into a native child view when one can be made, and otherwise into the
// window's own X window.
void setup_presenter_window(PresenterSetupRequest request) {
  GtkWindow* window = request.window;
  // Removes the view before replying, so a failed set-up leaves no view in the window. Calls made
  // before a view exists pass an empty optional.
  const auto fail = [&](std::optional<platform::NativeView>& view, std::string text) {
    if (view) platform::remove_native_view(std::move(*view));
    (void)request.reply.send(std::unexpected(CanvasError(CanvasErrorKind::gpu_init, std::move(text))));
  };
  std::optional<platform::NativeView> view;
  if (window == nullptr) {
    fail(view, platform::PlatformError::invalid_handle().message());
    return;
  }
  platform::install_x_error_logging();
  if (request.standby) {
    // Neither this nor the aspect lock below is essential: a failure is logged and the set-up goes
    // on.
    if (auto shown = platform::show_presenter_behind(window); !shown) {
      canvas_log()->warn("show the standby Presenter: {}", shown.error().message());
    }
  }
  if (auto locked = platform::lock_content_aspect(window, request.width, request.height); !locked) {
    canvas_log()->debug("canvas aspect lock: {}", locked.error().message());
  }
  unsigned long surface_window = 0;
  // Stays null on the fallback path, since only the native view supplies an exposure counter.
  std::shared_ptr<const std::atomic<std::uint64_t>> exposures;
  if (auto made = platform::create_native_view(GTK_CONTAINER(window)); made) {
    surface_window = made->window;
    exposures = made->exposures;
    // It goes with the Presenter when another client destroys that.
    platform::tolerate_outside_destroy(surface_window);
    view = std::move(*made);
  } else {
    canvas_log()->debug("presenter layer view: {}; rendering into the window", made.error().message());
    // A widget has no GdkWindow, and so no X id, until it is realized.
    gtk_widget_realize(GTK_WIDGET(window));
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window));
    if (own == nullptr) {
      fail(view, compositor::CompositorError::surface("the window has no X window").message());
      return;
    }
    surface_window = gdk_x11_window_get_xid(own);
  }
  std::shared_ptr<const compositor::GpuContext> gpu = request.gpu;
  // A context passed in belongs to a draft that already renders with it, so it is checked and
  // kept, not replaced. With none given, a new one is made on the X display.
  if (gpu) {
    if (!gpu_can_present_to_windows(*gpu)) {
      fail(view, "the draft's GPU can't present to the Presenter window");
      return;
    }
  } else {
    auto made = compositor::create_gpu_context(compositor::DisplayPlatform::X11);
    if (!made) {
      fail(view, made.error().message());
      return;
    }
    gpu = std::move(*made);
  }
  // The target takes the window's measured inner size, which need not equal the requested width
  // and height.
  const auto size = platform::presenter_inner_size(window);
  if (!size) {
    fail(view, "the Presenter window has no size yet");
    return;
  }
  auto target = compositor::PresentTarget::create(std::make_unique<compositor::DeferredWindowSurface>(surface_window, exposures),
                                                  size->first, size->second, view.has_value());
  if (!target) {
    fail(view, target.error().message());
    return;
  }
  PresenterSetup setup;
  setup.target = std::move(*target);
  setup.gpu = std::move(gpu);
  if (view) setup.view = native_view_handle(std::move(*view));
  // Nobody waiting any more: the outcome goes with the reply, and the view with it on
  // this (main) thread.
  if (!request.reply.send(std::move(setup))) {
    canvas_log()->debug("presenter set-up answered after its opening gave up");
  }
}

// Opens a Presenter and its canvas together. The order matters: the old window must be gone before
// its label is registered again, the channel must exist before the window whose events use it, and
// the open state is settled before the render thread starts.
std::expected<Canvas, CanvasError> open_canvas(const AppHandle& app, std::uint32_t width, std::uint32_t height,
                                               bool standby) {
  auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return std::unexpected(CanvasError(CanvasErrorKind::not_set_up));
  // Lives until the function returns, so failures and success alike lower the count. A standby
  // opening holds an unarmed guard, which counts nothing.
  PresenterCountGuard count = standby ? PresenterCountGuard{} : PresenterCountGuard::arm(app);
  if (auto waited = wait_for_old_presenter(app); !waited) return std::unexpected(waited.error());
  auto open_state = make_open_state();
  auto [commands, receiver] = core::make_channel<CanvasCommand>();
  auto built = build_window(app, width, height, standby, commands, open_state);
  if (!built) return std::unexpected(built.error());
  // There is no GPU context yet, so the set-up makes one and returns it with the target.
  auto setup = await_presenter_setup(app, built->window, width, height, nullptr, standby);
  if (!setup) return std::unexpected(setup.error());
  const std::uint64_t id = take_canvas_id();
  RenderStart start = program_render_start(app, *state, hub_canvas_events(app->events()));
  auto host = gtk_window_host();
  // From here on a close runs the close task. If a close came earlier, settling fails: the view is
  // removed by a posted job and the window guard destroys the window on return.
  if (!settle_open_state(open_state, PresenterOpenState::Open)) {
    std::optional<NativeView> view = std::move(setup->view);
    (void)host->post_to_main([host, view = std::move(view), id]() mutable {
      if (view) host->remove_view(std::move(*view));
      // The preview is torn down only if no later canvas has taken an id: with id 4 here and 5
      // handed out since, it is left to the newer canvas.
      if (newest_canvas_id() == id) host->teardown_studio_preview();
    });
    return std::unexpected(CanvasError(CanvasErrorKind::closed_while_opening));
  }
  start.commands = std::move(receiver);
  start.device = gl_render_device(setup->gpu);
  start.presenter = std::move(setup->target);
  start.width = width;
  start.height = height;
  auto thread = spawn_canvas_render_thread(std::move(start));
  if (!thread) {
    // The guard takes care of the window on this return, but the view has no guard and needs its
    // own removal job.
    if (setup->view) {
      (void)host->post_to_main([host, view = std::move(*setup->view)]() mutable { host->remove_view(std::move(view)); });
    }
    return std::unexpected(CanvasError(CanvasErrorKind::thread, thread.error().message()));
  }
  Canvas canvas;
  canvas.host = host;
  canvas.commands = std::move(commands);
  // Disarming hands the window from the guard to the canvas; without it the guard would destroy
  // the window on return.
  canvas.presenter = presenter_window_handle(built->guard.disarm());
  canvas.gpu = std::move(setup->gpu);
  canvas.render_thread = std::move(*thread);
  canvas.presenter_view = std::move(setup->view);
  canvas.id = id;
  return canvas;
}

// Opens a canvas without a window, so there is no present target, view, open state or counted
// opening. The GPU context is made on the task runtime and not by a main-thread set-up.
std::expected<Canvas, CanvasError> open_draft_canvas(const AppHandle& app, std::uint32_t width,
                                                     std::uint32_t height) {
  auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return std::unexpected(CanvasError(CanvasErrorKind::not_set_up));
  // On the X display, so that a Presenter attached later can present with it.
  auto gpu = task_runtime().run_blocking(
      [] {
        platform::install_x_error_logging();
        return compositor::create_gpu_context(compositor::DisplayPlatform::X11);
      },
      std::chrono::seconds(30));
  if (!gpu) return std::unexpected(CanvasError(CanvasErrorKind::gpu_init, "timed out"));
  if (!*gpu) return std::unexpected(CanvasError(CanvasErrorKind::gpu_init, gpu->error().message()));
  const std::uint64_t id = take_canvas_id();
  auto [commands, receiver] = core::make_channel<CanvasCommand>();
  RenderStart start = program_render_start(app, *state, hub_canvas_events(app->events()));
  start.commands = std::move(receiver);
  start.device = gl_render_device(**gpu);
  start.width = width;
  start.height = height;
  auto thread = spawn_canvas_render_thread(std::move(start));
  if (!thread) return std::unexpected(CanvasError(CanvasErrorKind::thread, thread.error().message()));
  canvas_log()->info("draft canvas open (Studio preview only, no Presenter)");
  Canvas canvas;
  canvas.host = gtk_window_host();
  canvas.commands = std::move(commands);
  canvas.gpu = std::move(**gpu);
  canvas.render_thread = std::move(*thread);
  canvas.id = id;
  return canvas;
}

// Adds a Presenter to a running draft. With sharing 2 the session status is left alone; for a
// session in Draft, 1 moves it to Live and other values to Paused. The runtime lock is taken twice
// with the slow window work between, so what the first look found is checked again.
std::expected<void, CanvasError> attach_presenter_to_draft(const AppHandle& app, std::uint32_t width,
                                                           std::uint32_t height, std::uint8_t sharing, bool standby) {
  auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return std::unexpected(CanvasError(CanvasErrorKind::presenter_not_open));
  std::shared_ptr<const compositor::GpuContext> gpu;
  std::optional<core::Sender<CanvasCommand>> commands;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(state->runtime.lock);
    const auto& canvas = state->runtime.value.canvas;
    if (!canvas) return std::unexpected(CanvasError(CanvasErrorKind::presenter_not_open));
    // A Presenter is already attached, which counts as success and opens no second window.
    if (canvas->presenter) return {};
    // Copies, so the context, the sender and the id stay at hand once the lock is released, even
    // if the draft ends meanwhile.
    gpu = canvas->gpu;
    commands = canvas->commands;
    id = canvas->id;
  }
  PresenterCountGuard count = standby ? PresenterCountGuard{} : PresenterCountGuard::arm(app);
  if (auto waited = wait_for_old_presenter(app); !waited) return std::unexpected(waited.error());
  auto open_state = make_open_state();
  // Built with the draft's own sender, so the window's resizes reach the render thread that is
  // already running.
  auto built = build_window(app, width, height, standby, *commands, open_state);
  if (!built) return std::unexpected(built.error());
  auto setup = await_presenter_setup(app, built->window, width, height, gpu, standby);
  if (!setup) return std::unexpected(setup.error());
  setup->gpu.reset();  // the canvas keeps its own
  auto host = gtk_window_host();
  // Ordering below Studio belongs with the native Studio preview, which is not here yet.
  const bool opened = settle_open_state(open_state, PresenterOpenState::Open);
  // Filled in under the lock and acted on after it, so the view's removal is posted without
  // holding the runtime lock.
  std::optional<CanvasError> failure;
  {
    std::lock_guard lock(state->runtime.lock);
    // Looked up afresh, since the draft may have ended, been replaced or gained a Presenter while
    // unlocked. If id 3 was read before and the canvas is now 4, the attach fails with
    // draft_ended.
    auto& canvas = state->runtime.value.canvas;
    if (!opened) {
      failure = CanvasError(CanvasErrorKind::closed_while_opening);
    } else if (!canvas || canvas->id != id || canvas->presenter) {
      failure = CanvasError(CanvasErrorKind::draft_ended);
    } else {
      if (sharing != 2) {
        // Taken while the runtime lock is held; code that needs both must keep this order or risk
        // a deadlock.
        std::lock_guard session_lock(state->session->lock);
        auto& session = state->session->value;
        // A session that has moved on from Draft keeps its status, so a late attach can't
        // overwrite it.
        if (session.status == core::SessionStatus::Draft) {
          if (sharing == 1) {
            session.status = core::SessionStatus::Live;
            session.hasShared = true;
          } else {
            session.status = core::SessionStatus::Paused;
          }
        }
      }
      (void)canvas->commands.send(CanvasCommand{canvas_command::AttachPresenter{std::move(setup->target)}});
      // Stored under the same lock as the check above, so a later attach sees the Presenter and
      // stops.
      canvas->presenter = presenter_window_handle(built->guard.disarm());
      canvas->presenter_view = std::move(setup->view);
    }
  }
  if (failure) {
    // A view still held here was not given to the canvas and has no guard, so it is removed by
    // hand; the window goes with its guard.
    if (setup->view) {
      (void)host->post_to_main([host, view = std::move(*setup->view)]() mutable { host->remove_view(std::move(view)); });
    }
    return std::unexpected(std::move(*failure));
  }
  canvas_log()->info("{} attached to the draft canvas{}", "Brelvano Presenter", standby ? " (standby)" : "");
  return {};
}

// Opens as standby, so the opening is not counted as presenting.
std::expected<Canvas, CanvasError> block_on_open_canvas(const AppHandle& app, std::uint32_t width,
                                                        std::uint32_t height) {
  return open_canvas(app, width, height, true);
}

// Sharing 2 with standby: the session status stays as it is and the opening is not counted.
std::expected<void, CanvasError> block_on_attach_presenter(const AppHandle& app, std::uint32_t width,
                                                           std::uint32_t height) {
  return attach_presenter_to_draft(app, width, height, 2, true);
}

}  // namespace brelvano::app
