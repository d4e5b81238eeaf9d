#include "runtime/tray/studio_window.hpp"

#include <atomic>
#include <mutex>
#include <memory>
#include <shared_mutex>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/studio_config.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "brelvano/platform/native_view.hpp"
#include "brelvano/platform/tray_indicator.hpp"
#include "runtime/canvas/presenter_opening.hpp"
#include "runtime/hotkeys/hotkey_recording.hpp"
#include "runtime/thumbnails.hpp"
#include "runtime/tray/tray_texts.hpp"

// Last: Xlib's macros (Always, None) would rename the names above.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace brelvano::app {
namespace {

void set_hidden_flag(const AppHandle& app, bool hidden) {
  if (auto state = app->try_state<AppState>()) state->studio_hidden_in_menu_bar.store(hidden);
}

void show_on_main(const AppHandle& app, std::uint32_t event_time) {
  GtkWindow* window = app->window(kStudioWindowLabel);
  if (window == nullptr) return;
  set_hidden_flag(app, false);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  // A focus request without a time is one the window manager may take for focus stealing;
  // the server's current time stands for "now, because the user asked".
  if (event_time == GDK_CURRENT_TIME) {
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window)); gdk != nullptr && GDK_IS_X11_WINDOW(gdk)) {
      event_time = gdk_x11_get_server_time(gdk);
    }
  }
  gtk_window_present_with_time(window, event_time);
}

bool keep_running_in_menu_bar(const AppState& state) {
  const std::shared_lock lock(state.settings->lock);
  return state.settings->value.keepRunningInMenuBar;
}

// Once a run: with no tray to show the menu-bar icon, a closed Studio would leave the person
// without a way back that they can see.
std::atomic<bool> told_how_to_return{false};

void tell_how_to_return() {
  if (platform::tray_host_present() || told_how_to_return.exchange(true)) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_INFO,
                                             GTK_BUTTONS_OK, "%s", kStillRunningText);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", kHowToReturnText);
  gtk_window_set_title(GTK_WINDOW(dialog), "Brelvano");
  g_signal_connect_swapped(dialog, "response", G_CALLBACK(gtk_widget_destroy), dialog);
  gtk_widget_show(dialog);
  kTrayLog.info("Brelvano Studio closed without a system tray: {}", kHowToReturnText);
}

struct HandlerData {
  std::weak_ptr<Shell> app;
};

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto app = static_cast<HandlerData*>(data)->app.lock()) on_studio_close_requested(app);
  // Studio's window and its page stay: hidden, or taken down by the exit itself.
  return TRUE;
}

gboolean on_focus_in_event(GtkWidget*, GdkEvent*, gpointer data) {
  if (auto app = static_cast<HandlerData*>(data)->app.lock()) on_studio_focused(app);
  return FALSE;
}

// Minimised, Studio shows nobody its thumbnails; restored, they are due again at once rather
// than at the worker's next look.
gboolean on_window_state_event(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  if ((event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) == 0) return FALSE;
  const auto app = static_cast<HandlerData*>(data)->app.lock();
  const auto state = app ? app->try_state<AppState>() : nullptr;
  if (!state) return FALSE;
  const bool minimised = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  state->studio_minimised.store(minimised);
  if (minimised) return FALSE;
  wake_thumbnail_worker(*state);
  return FALSE;
}

}  // namespace

void show_studio_window(const AppHandle& app, std::uint32_t event_time) {
  if (!app) return;
  if (base::is_main_thread()) {
    show_on_main(app, event_time);
    return;
  }
  std::weak_ptr<Shell> weak = app;
  if (!platform::post_to_main([weak, event_time] {
        if (auto shell = weak.lock()) show_on_main(shell, event_time);
      })) {
    kTrayLog.debug("show Studio: the main thread is not running");
  }
}

void on_studio_close_requested(const AppHandle& app) {
  const auto state = app->try_state<AppState>();
  if (state && !keep_running_in_menu_bar(*state)) {
    kTrayLog.info("Brelvano Studio closed: quitting");
    app->exit(0);
    return;
  }
  GtkWindow* window = app->window(kStudioWindowLabel);
  if (window == nullptr) return;
  set_hidden_flag(app, true);
  // A recording in the hidden page has ended; the hot keys work again at once.
  set_hotkey_recording(app, false);
  gtk_widget_hide(GTK_WIDGET(window));
  kTrayLog.info("Brelvano Studio closed: running in the menu bar");
  tell_how_to_return();
}

void on_studio_focused(const AppHandle& app) {
  set_hidden_flag(app, false);
  const auto state = app->try_state<AppState>();
  if (!state) return;
  core::SessionStatus status = core::SessionStatus::Idle;
  {
    const std::lock_guard lock(state->session->lock);
    status = state->session->value.status;
  }
  if (status == core::SessionStatus::Live || status == core::SessionStatus::Paused) return;
  GtkWindow* presenter = app->window(kPresenterLabel);
  if (presenter == nullptr) return;
  // A standby Presenter that call detection opened behind the user's windows stays there.
  if (auto lowered = platform::order_view_window_back(GTK_WIDGET(presenter)); !lowered) {
    kTrayLog.debug("order the standby Presenter back: {}", lowered.error().message());
  }
}

void install_studio_window_handler(const AppHandle& app) {
  GtkWindow* window = app->window(kStudioWindowLabel);
  if (window == nullptr) return;
  auto release = [](gpointer data, GClosure*) { delete static_cast<HandlerData*>(data); };
  g_signal_connect_data(window, "delete-event", G_CALLBACK(on_delete_event), new HandlerData{app}, release,
                        GConnectFlags(0));
  g_signal_connect_data(window, "focus-in-event", G_CALLBACK(on_focus_in_event), new HandlerData{app}, release,
                        GConnectFlags(0));
  g_signal_connect_data(window, "window-state-event", G_CALLBACK(on_window_state_event), new HandlerData{app},
                        release, GConnectFlags(0));
}

}  // namespace brelvano::app
