/*
 * Reports whether a compositing manager runs on the default GDK screen and passes changes on to
 * registered listeners. They share one signal connection, which is made when the first listener is
 * added and stays when listeners are removed. The entry points work on the main thread alone and
 * elsewhere return a "no" value or do nothing. The drawable lookup relies on the same compositing
 * check before it hands out an X window id.
 */
#include "brelvano/platform/compositing.hpp"

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <map>
#include <memory>

#include "log.hpp"
#include "main_thread_check.hpp"

namespace brelvano::platform {
namespace {

// Main-thread state: the listeners and the one signal connection that feeds them.
struct Listeners {
  // Shared ownership keeps a listener alive through a round in which it is removed. The ordered
  // map calls listeners in the order they were added.
  std::map<std::uint64_t, std::shared_ptr<CompositingListener>> by_id;
  // Counting starts at 1 because 0 is what a failed add returns.
  std::uint64_t next_id = 1;
  GdkScreen* screen = nullptr;
  gulong handler = 0;
};
Listeners& listeners() {
  static auto* l = new Listeners;  // main thread only; outlives every window
  return *l;
}

void on_composited_changed(GdkScreen* screen, gpointer) {
  const bool composited = gdk_screen_is_composited(screen) != FALSE;
  log_target(kLogWindow)->info("compositing manager {}", composited ? "running" : "gone");
  // Copied first: a listener may add or remove listeners.
  std::vector<std::shared_ptr<CompositingListener>> current;
  for (const auto& [id, listener] : listeners().by_id) current.push_back(listener);
  // A listener removed earlier in this round is still called once more, and one added during it
  // first hears the next change.
  for (const auto& listener : current) (*listener)(composited);
}

}  // namespace

bool screen_is_composited() {
  if (!on_main_thread()) return false;
  GdkScreen* screen = gdk_screen_get_default();
  return screen != nullptr && gdk_screen_is_composited(screen) != FALSE;
}

std::uint64_t add_compositing_listener(CompositingListener listener) {
  if (!on_main_thread() || !listener) return 0;
  GdkScreen* screen = gdk_screen_get_default();
  if (screen == nullptr) return 0;
  auto& l = listeners();
  // If the default screen has changed, the connection moves to the new one and existing listeners
  // move with it. Without the disconnect, the old screen would go on notifying them.
  if (l.screen != screen) {
    if (l.screen != nullptr && l.handler != 0) g_signal_handler_disconnect(l.screen, l.handler);
    l.screen = screen;
    l.handler = g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), nullptr);
  }
  const std::uint64_t id = l.next_id++;
  l.by_id.emplace(id, std::make_shared<CompositingListener>(std::move(listener)));
  return id;
}

void remove_compositing_listener(std::uint64_t id) {
  if (!on_main_thread()) return;
  listeners().by_id.erase(id);
}

std::optional<unsigned long> tool_layer_drawable(GtkWindow* panel) {
  if (panel == nullptr || !screen_is_composited()) return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(panel));
  // The window is null until the panel is realized, and the id macro below is valid for X11
  // windows only.
  if (window == nullptr || !GDK_IS_X11_WINDOW(window)) return std::nullopt;
  GdkVisual* visual = gdk_window_get_visual(window);
  if (visual == nullptr || gdk_visual_get_depth(visual) != 32) return std::nullopt;
  return static_cast<unsigned long>(GDK_WINDOW_XID(window));
}

}  // namespace brelvano::platform
