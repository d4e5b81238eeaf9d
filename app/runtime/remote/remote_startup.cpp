// The remote's start-up and the handlers through which Studio, the panel's drags and the
// user's toggle reach it.

#include <gtk/gtk.h>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/platform/remote_panel.hpp"
#include "runtime/remote/remote_actions.hpp"
#include "runtime/remote/remote_position.hpp"
#include "runtime/remote/remote_runtime.hpp"

namespace brelvano::app::remote {
namespace {

// One heap record serves as the data pointer of all four signal handlers below. It holds the shell
// weakly, so a connected handler does not keep the application alive, and the size is the last one
// seen, for telling a resize from a move.
struct StudioWatch {
  std::weak_ptr<Shell> app;
  int width = 0;
  int height = 0;
};

void rerun(StudioWatch& watch) {
  if (auto shell = watch.app.lock()) schedule_apply_floating_remote(shell);
}

// A resize re-runs the apply step; a move does not.
gboolean studio_configured(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto& watch = *static_cast<StudioWatch*>(data);
  // GTK sends configure-event for moves as well. From 1280x800, an event with the same size at a
  // new place does nothing; one with 1280x801 stores the new size and re-runs.
  if (event->width != watch.width || event->height != watch.height) {
    watch.width = event->width;
    watch.height = event->height;
    rerun(watch);
  }
  // FALSE lets GTK go on with the event; TRUE would keep it from the window's other handlers.
  return FALSE;
}
gboolean studio_focus_changed(GtkWidget*, GdkEvent*, gpointer data) {
  rerun(*static_cast<StudioWatch*>(data));
  return FALSE;
}
void studio_scale_changed(GObject*, GParamSpec*, gpointer data) { rerun(*static_cast<StudioWatch*>(data)); }

void attach_studio_window_handler(const AppHandle& app, GtkWindow* studio) {
  auto* watch = new StudioWatch{app};
  // Starting from the present size keeps a first configure event of that same size from counting
  // as a resize.
  gtk_window_get_size(studio, &watch->width, &watch->height);
  const auto release = [](gpointer data, GClosure*) { delete static_cast<StudioWatch*>(data); };
  // This connection's closure owns the record and deletes it when released. The three connections
  // below only borrow the pointer, so disconnecting this one alone would leave them with freed
  // memory.
  g_signal_connect_data(studio, "configure-event", G_CALLBACK(studio_configured), watch, release, GConnectFlags{});
  g_signal_connect(studio, "focus-in-event", G_CALLBACK(studio_focus_changed), watch);
  g_signal_connect(studio, "focus-out-event", G_CALLBACK(studio_focus_changed), watch);
  g_signal_connect(studio, "notify::scale-factor", G_CALLBACK(studio_scale_changed), watch);
}

}  // namespace

void start_floating_remote(const AppHandle& app) {
  const auto state = app->try_state<AppState>();
  std::optional<std::filesystem::path> dir;
  if (state) dir = state->storage.folder;
  // The file is read before the lock is taken, which keeps disk access out of the shared state's
  // short critical section.
  const auto saved = dir ? read_remote_position(*dir) : std::nullopt;
  {
    auto& shared = remote_shared();
    const std::scoped_lock lock(shared.lock);
    shared.state.saved_position = saved;
    shared.state.settings_dir = dir;
  }
  std::weak_ptr<Shell> weak = app;
  // The callbacks that need the shell capture it weakly and do nothing once it is gone; a strong
  // capture would keep it alive for as long as the callback is stored.
  platform::set_remote_action_callback([weak](std::uint8_t kind, std::uint8_t index) {
    if (auto shell = weak.lock()) {
      on_remote_action(shell, {kind == 0 ? platform::RemoteAction::Kind::Button : platform::RemoteAction::Kind::Menu,
                               index});
    }
  });
  platform::set_remote_moved_callback([](const core::Rect& rect) { remember_remote_position(rect.x, rect.y); });
  platform::set_studio_event_callback([weak](std::uint8_t code) {
    if (auto shell = weak.lock()) remote_studio_observer_handler(shell, code);
  });
  GtkWindow* studio = app->window("main");
  // The callbacks are set first, so an event raised as soon as observing begins finds its handler.
  platform::observe_studio(studio);
  if (studio != nullptr) attach_studio_window_handler(app, studio);
}

void remote_studio_observer_handler(const AppHandle& app, std::uint8_t code) {
  auto& shared = remote_shared();
  switch (static_cast<platform::StudioEvent>(code)) {
    case platform::StudioEvent::WillMinimize:
      kRemoteLog.debug("remote: Studio starts minimizing");
      // studio_front_state lets a front hold win over a minimise hold, so the front hold must go
      // first or Studio would still count as in front. The new hold then makes it count as
      // minimized for up to 1.5 seconds.
      shared.studio_front_until.clear();
      shared.studio_minimizing_until.set(Clock::now() + kStudioHold);
      break;
    case platform::StudioEvent::Minimized:
    case platform::StudioEvent::Restored:
      // The transition is over, so both holds end and Studio's own window facts decide again.
      shared.studio_minimizing_until.clear();
      shared.studio_front_until.clear();
      break;
    default: break;
  }
  apply_floating_remote(app);
}

void remember_remote_position(float x, float y) {
  std::optional<std::filesystem::path> dir;
  {
    auto& shared = remote_shared();
    const std::scoped_lock lock(shared.lock);
    // The position is kept in memory even when no folder is known; only the file write depends on
    // one. That write goes to the blocking pool with its own copies, so the caller does not wait
    // for the disk.
    shared.state.saved_position = SavedPosition{x, y};
    dir = shared.state.settings_dir;
  }
  if (!dir) return;
  (void)task_runtime().blocking_pool().submit([dir = *dir, x, y] { write_remote_position(dir, x, y); });
}

void toggle_floating_remote_on_main(const AppHandle& app) {
  {
    auto& shared = remote_shared();
    const std::scoped_lock lock(shared.lock);
    // The toggle inverts what the last apply left: with `shown` true, hidden_by_user becomes true
    // and shown_by_user false, otherwise the reverse. They are never both set here.
    shared.state.hidden_by_user = shared.state.shown;
    shared.state.shown_by_user = !shared.state.shown;
  }
  apply_floating_remote(app);
  // The panel itself is asked, because a toggle is only a wish: without an active session
  // decide_remote_visibility answers NoSession whatever the flags say.
  kRemoteLog.info("floating remote toggled: {}", platform::remote_panel_visible() ? "shown" : "hidden");
}

}  // namespace brelvano::app::remote
