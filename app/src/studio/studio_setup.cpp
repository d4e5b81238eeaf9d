/*
 * Connects Studio to the shell: it sets up the shared services, opens the window and sends events
 * to the page by way of an app handle. open_studio_window installs the services first, builds
 * their StudioHost on first use and then asks it for a window, which stays registered with the
 * shell as "main" until destroyed. The services hang on the shell, so the links back to it are
 * weak. The emit functions find the shell's event hub through the handle and cope with an empty
 * one.
 */
#include "brelvano/app/studio_setup.hpp"

#include <glib.h>
#include <gtk/gtk.h>
#include <spdlog/spdlog.h>

#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/logging.hpp"

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/task_runtime.hpp"
#include "brelvano/core/brand.hpp"
#include "runtime/hotkeys/hotkey_recording.hpp"

namespace brelvano::app {
namespace {

class ShellDispatchHost final : public DispatchHost {
 public:
  // The shell must not be null here, as its event hub is taken at once. The shell holds the
  // services that own this object, so a strong pointer back would keep them all alive.
  ShellDispatchHost(const AppHandle& shell, StudioServices& services)
      : shell_(shell), services_(services), events_(shell->events()) {}

  std::shared_ptr<AppState> app_state() override {
    auto shell = shell_.lock();
    // Null when the shell has gone or has no AppState registered.
    return shell ? shell->try_state<AppState>() : nullptr;
  }
  void spawn(std::move_only_function<void()> task) override {
    // The pool takes copyable jobs; the task (and the reply it owns) travels in a shared box.
    // A job that cannot start drops the box, and the dropped reply rejects the call.
    auto box = std::make_shared<std::move_only_function<void()>>(std::move(task));
    if (!task_runtime().spawn([box] { (*box)(); })) {
      log_target("brelvano_app_lib::commands")->error("commands: no thread could take an asynchronous command");
    }
  }
  EventHub& events() override { return events_; }
  const SessionPublishSteps& session_steps() override { return services_.session_steps; }
  std::shared_ptr<Shell> app_handle() override { return shell_.lock(); }

 private:
  std::weak_ptr<Shell> shell_;
  StudioServices& services_;
  EventHub& events_;  // the shell's, alive as long as the shell
};

// The hub is borrowed from the shell, so it is valid while the caller holds the handle.
EventHub* hub_of(const AppHandle& app) { return app ? &app->events() : nullptr; }

}  // namespace

std::shared_ptr<StudioServices> install_studio_services(const AppHandle& app) {
  if (auto existing = app->try_state<StudioServices>()) return existing;
  auto services = std::make_shared<StudioServices>();
  // Set before the services are registered, so whoever finds them through the shell also finds a
  // dispatch host.
  services->dispatch = std::make_unique<ShellDispatchHost>(app, *services);
  app->manage(services);
  // Reads the services back from the shell, so callers share the instance it holds.
  return app->try_state<StudioServices>();
}

// Unlike install_studio_services, this creates nothing and may return null.
std::shared_ptr<StudioServices> studio_services(const AppHandle& app) {
  return app ? app->try_state<StudioServices>() : nullptr;
}

std::string studio_data_dir() {
  return std::string(g_get_user_data_dir()) + "/com.tivrelund.brelvano/webkit";
}

namespace {
// The program's drawn mark as the windows' default icon.
void set_default_window_icon() {
  // The pixbuf uses these bytes without copying them, so they live on the heap until its release
  // callback deletes them. Each pixel takes four bytes and rows have no padding: a side of 32
  // would make rows of 128 bytes.
  auto* pixels = new std::vector<std::uint8_t>(core::render_tray_icon());
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(
      pixels->data(), GDK_COLORSPACE_RGB, TRUE, 8, core::kTrayIconSide, core::kTrayIconSide, core::kTrayIconSide * 4,
      [](guchar*, gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, pixels);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
}
}  // namespace

std::expected<GtkWindow*, StudioError> open_studio_window(const AppHandle& app, StudioOptions options) {
  auto services = install_studio_services(app);
  // The options matter only on the call that builds the host; later calls reuse it and ignore
  // theirs.
  if (!services->host) {
    set_default_window_icon();
    if (options.data_dir.empty() && !options.ephemeral) options.data_dir = studio_data_dir();
    // A policy in the app's configuration overrides the one in the options; an empty one leaves
    // the options as they were.
    if (!app->config().content_security_policy.empty()) {
      options.content_security_policy = app->config().content_security_policy;
    }
    // A recorder that was recording when its page went never says it stopped.
    options.page_gone = [weak = std::weak_ptr<Shell>(app)] {
      // The host belongs to services held by the shell, hence the weak pointer. If the shell is
      // already gone, there is no recording state left to reset.
      if (auto shell = weak.lock()) set_hotkey_recording(shell, false);
    };
    services->host = std::make_unique<StudioHost>(*services->dispatch, AssetTable::embedded(), std::move(options));
  }
  // Read before create_main_window, which returns an old or a new window alike. It keeps the
  // destroy handler from being connected again on each call for the same window.
  const bool existing = services->host->main_window() != nullptr;
  GtkWindow* window = services->host->create_main_window();
  if (window == nullptr) return std::unexpected(StudioError(StudioErrorKind::window_not_created));
  app->set_window("main", window);
  if (!existing) {
    // A destroyed window leaves the shell's map, so nobody reaches it by its label after.
    std::weak_ptr<Shell> weak = app;
    // The handler's weak pointer lives on the heap and is deleted by the closure's cleanup
    // function when the signal is disconnected.
    auto* holder = new std::weak_ptr<Shell>(weak);
    g_signal_connect_data(
        window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
          if (auto shell = static_cast<std::weak_ptr<Shell>*>(data)->lock()) {
            // Clears the label only if it still refers to this window, so a newer one registered
            // as "main" is left alone.
            if (shell->window("main") == GTK_WINDOW(widget)) shell->set_window("main", nullptr);
          }
        }),
        holder, [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<Shell>*>(data); },
        GConnectFlags(0));
  }
  return window;
}

void emit_session_state(AppState& state, EventHub& hub, SessionPublishSteps steps) {
  // Fills in a default when the caller gave no placement step. steps is a local copy, so the
  // shared services stay unchanged.
  if (!steps.refresh_session_placements) {
    steps.refresh_session_placements = [session = state.session, settings_cell = state.settings] {
      core::Settings settings;
      {
        // The settings are copied and their lock released before the session's lock is taken, so
        // the two are never held together here.
        std::shared_lock lock(settings_cell->lock);
        settings = settings_cell->value;
      }
      std::lock_guard lock(session->lock);
      return snapshot_session_state(session->value, settings);
    };
  }
  emit_session_state(hub, steps);
}

void emit_session_state(AppState& state, const AppHandle& app) {
  if (!app) return;
  auto services = studio_services(app);
  // Without services, empty steps are passed and the overload above supplies its default snapshot.
  emit_session_state(state, app->events(), services ? services->session_steps : SessionPublishSteps{});
}

std::expected<void, EventError> emit_toast(const AppHandle& app, Toast toast) {
  EventHub* hub = hub_of(app);
  if (hub == nullptr) return std::unexpected(EventError(EventErrorKind::not_set_up));
  return emit_toast(*hub, std::move(toast));
}

std::expected<void, EventError> emit_source_state(const AppHandle& app, const SessionSource& source) {
  EventHub* hub = hub_of(app);
  if (hub == nullptr) return std::unexpected(EventError(EventErrorKind::not_set_up));
  return emit_source_state(*hub, source);
}

void emit_ink_command(const AppHandle& app, InkOp op, std::optional<std::uint32_t> stroke) {
  // With no hub the command is dropped silently, whereas the functions that return an expected
  // value report not_set_up.
  if (EventHub* hub = hub_of(app)) emit_ink_command(*hub, op, stroke);
}

std::expected<void, EventError> emit_event(const AppHandle& app, std::string_view name, std::string payload) {
  EventHub* hub = hub_of(app);
  if (hub == nullptr) return std::unexpected(EventError(EventErrorKind::not_set_up));
  return hub->emit(name, std::move(payload));
}

}  // namespace brelvano::app
