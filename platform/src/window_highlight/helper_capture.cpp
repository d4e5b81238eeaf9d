// The program's panels follow the capture decision, and the menus and tooltips GTK opens
// for them are marked as well. On X11 nothing keeps a window out of a capture: the sharing
// types are recorded for the program's logic, and the program's windows are capturable.

#include <gtk/gtk.h>

#include "brelvano/base/main_thread.hpp"
#include "log.hpp"
#include "window_highlight/overlay_record.hpp"

namespace brelvano::platform {
namespace {

SharingType sharing_for(bool capturable) { return capturable ? SharingType::ReadOnly : SharingType::NoSharing; }

bool already_excluded(GtkWindow* window) {
  return g_object_get_data(G_OBJECT(window), "brelvano-sharing-type") != nullptr &&
         recorded_sharing_type(window) == SharingType::NoSharing;
}

}  // namespace

bool is_helper_window_type(std::string_view name) {
  return name.find("Menu") != std::string_view::npos || name.find("ToolTip") != std::string_view::npos ||
         name.find("Tooltip") != std::string_view::npos;
}

void exclude_helper_windows_from_capture() {
  if (!base::is_main_thread()) return;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item != nullptr; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    // A menu's toplevel is a plain GtkWindow holding the GtkMenu.
    std::string name = G_OBJECT_TYPE_NAME(window);
    if (GtkWidget* child = gtk_bin_get_child(GTK_BIN(window)); child != nullptr && !is_helper_window_type(name)) {
      name = G_OBJECT_TYPE_NAME(child);
    }
    gchar* valid = g_utf8_make_valid(name.c_str(), -1);
    const std::string type_name = valid;
    g_free(valid);
    if (!is_helper_window_type(type_name) || already_excluded(window)) continue;
    (void)set_sharing_type(window, SharingType::NoSharing);
    log_target(kLogHighlight)->debug("popup {} excluded from capture", type_name);
  }
  g_list_free(windows);
}

void set_window_panels_capturable(bool capturable) {
  if (!base::is_main_thread()) return;
  auto& state = highlight_main_state();
  state.highlight_capturable = capturable;
  const SharingType type = sharing_for(capturable);
  {
    RecordsBorrow borrow;
    for (auto& [key, record] : borrow.records()) {
      for (GtkWidget* panel : {record->outline, record->tab}) {
        if (panel != nullptr) (void)set_sharing_type(GTK_WINDOW(panel), type);
      }
      if (record->tools) {
        // The input layer is no GTK window: what it would record is the toolbar's too.
        if (record->tools->toolbar_panel != nullptr) (void)set_sharing_type(record->tools->toolbar_panel, type);
      }
    }
  }
  if (!capturable) exclude_helper_windows_from_capture();
}

void set_remote_capturable(bool capturable) {
  if (!base::is_main_thread()) return;
  auto& state = highlight_main_state();
  state.remote_capturable = capturable;
  if (state.remote_sharing) state.remote_sharing(sharing_for(capturable));
}

bool highlight_capturable() { return highlight_main_state().highlight_capturable; }
bool remote_capturable() { return highlight_main_state().remote_capturable; }

void set_remote_panel_sharing_hook(std::function<void(SharingType)> apply) {
  highlight_main_state().remote_sharing = std::move(apply);
}

}  // namespace brelvano::platform
