// The tab's action menu: built afresh for every click from the tab's flags, so that its
// checks and enabled items follow the last sync. GTK 3 menus pop up asynchronously: what
// follows the popup (clearing the open flag) runs when the menu deactivates.

#include <gtk/gtk.h>

#include <array>

#include "brelvano/base/main_thread.hpp"
#include "brelvano/platform/main_thread_rules.hpp"
#include "log.hpp"
#include "window_highlight/overlay_record.hpp"

namespace brelvano::platform {
namespace {

// Turns a window's key and flags into a GTK menu, and a chosen item back into a call of the
// registered handler. highlight_menu_model describes the items as plain data, build_menu makes
// widgets from them, and each action widget carries a tag and the key. On activation both go to
// deliver_highlight_action, which checks the tag before it calls the handler. The timer and the
// closing callback hold the key and look the record up again, because a sync can destroy the
// record while the menu is open. They share its menu_open and watching flags.
struct ActionNames {
  std::string_view name;
  std::string_view log_name;
  std::string_view title;
};
// Indexed by the numeric value of HighlightAction, so the rows must stand in the enum's order; a
// row moved on its own would give an action another one's name and title.
constexpr std::array<ActionNames, kHighlightActionCount> kActions = {{
    {"focus", "Focus", "Focus"},
    {"blurWindow", "BlurWindow", "Blur entire window"},
    {"addBlurRegion", "AddBlurRegion", "Add blur region…"},
    {"fitToCell", "FitToCell", "Fit to cell"},
    {"sharpest", "Sharpest", "Sharpest (1:1)"},
    {"restoreSize", "RestoreSize", "Restore size"},
    {"removeFromCanvas", "RemoveFromCanvas", "Unshare window"},
    {"openStudio", "OpenStudio", "Open Brelvano Studio"},
    {"bringToFront", "BringToFront", "Bring to front"},
}};

constexpr const char* kTagKey = "brelvano-highlight-tag";
constexpr const char* kMenuKey = "brelvano-highlight-key";
constexpr guint kWatchMs = 50;

HighlightMenuItem action_item(HighlightAction action, std::string tooltip = {}) {
  HighlightMenuItem item;
  item.kind = HighlightMenuItem::Kind::Action;
  item.action = action;
  item.title = std::string(kActions[static_cast<std::size_t>(action)].title);
  item.tooltip = std::move(tooltip);
  return item;
}
HighlightMenuItem separator() {
  HighlightMenuItem item;
  item.kind = HighlightMenuItem::Kind::Separator;
  return item;
}

GtkWidget* build_menu(const std::vector<HighlightMenuItem>& items, std::uint64_t key);

void item_activated(GtkMenuItem* item, gpointer) {
  const auto tag = static_cast<std::int64_t>(GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), kTagKey)));
  const auto* key = static_cast<const std::uint64_t*>(g_object_get_data(G_OBJECT(item), kMenuKey));
  if (key != nullptr) deliver_highlight_action(*key, tag);
}

GtkWidget* build_menu(const std::vector<HighlightMenuItem>& items, std::uint64_t key) {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& item : items) {
    GtkWidget* widget = nullptr;
    switch (item.kind) {
      case HighlightMenuItem::Kind::Separator:
        widget = gtk_separator_menu_item_new();
        break;
      case HighlightMenuItem::Kind::Submenu:
        widget = gtk_menu_item_new_with_label(item.title.c_str());
        // The children get the same key, so an item in the submenu acts on the same window as one
        // at the top level.
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(widget), build_menu(item.children, key));
        break;
      case HighlightMenuItem::Kind::Action: {
        const bool checkable = item.action == HighlightAction::Focus || item.action == HighlightAction::BlurWindow;
        widget = checkable ? gtk_check_menu_item_new_with_label(item.title.c_str())
                           : gtk_menu_item_new_with_label(item.title.c_str());
        // Setting the check emits activate when it changes the state, so it has to come before the
        // signal is connected below. In the other order, opening the menu for a focused window
        // would deliver Focus at once.
        if (checkable) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), item.checked ? TRUE : FALSE);
        // Stored as the action's value plus one: the action with value 0 becomes 1 and stays
        // distinct from missing data, which reads back as 0.
        g_object_set_data(G_OBJECT(widget), kTagKey, GINT_TO_POINTER(static_cast<int>(item.action) + 1));
        // The key is 64 bits wide and a pointer may be narrower, so a heap copy is attached; the
        // widget owns it, and the callback frees it with the widget's data.
        g_object_set_data_full(G_OBJECT(widget), kMenuKey, new std::uint64_t(key),
                               [](gpointer p) { delete static_cast<std::uint64_t*>(p); });
        g_signal_connect(widget, "activate", G_CALLBACK(item_activated), nullptr);
        break;
      }
    }
    if (!item.tooltip.empty()) gtk_widget_set_tooltip_text(widget, item.tooltip.c_str());
    gtk_widget_set_sensitive(widget, item.sensitive ? TRUE : FALSE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
  }
  // For a GtkMenu this shows the items but not the menu itself, which stays hidden until the
  // popup.
  gtk_widget_show_all(menu);
  return menu;
}

// Returns null once the record has been erased, so a callback must look it up anew and not keep
// the pointer from an earlier run.
WindowOverlays* open_record(std::uint64_t key) {
  auto& records = highlight_main_state().records;
  const auto found = records.find(key);
  return found == records.end() ? nullptr : found->second.get();
}

// While the menu is open, its windows and tooltips are marked within 50 ms of appearing.
gboolean watch_popups(gpointer data) {
  const auto key = *static_cast<std::uint64_t*>(data);
  WindowOverlays* record = open_record(key);
  if (!highlight_capturable()) exclude_helper_windows_from_capture();
  if (record != nullptr && record->menu_open) return G_SOURCE_CONTINUE;
  // Cleared here and not when the menu closes: a menu reopened before this tick finds watching
  // still set and goes on with the same timer instead of starting a second.
  if (record != nullptr) record->watching = false;
  return G_SOURCE_REMOVE;
}

void menu_closed(GtkMenuShell* menu, gpointer data) {
  if (WindowOverlays* record = open_record(*static_cast<std::uint64_t*>(data))) record->menu_open = false;
  (void)menu;
}

}  // namespace

std::string_view highlight_action_name(HighlightAction action) {
  return kActions[static_cast<std::size_t>(action)].name;
}
std::string_view highlight_action_log_name(HighlightAction action) {
  return kActions[static_cast<std::size_t>(action)].log_name;
}

// Undoes the plus one of build_menu after a range check: tag 1 gives the action with value 0,
// while 0, negative tags and those above kHighlightActionCount give nullopt.
std::optional<HighlightAction> highlight_action_for_tag(std::int64_t tag) {
  if (tag < 1 || tag > static_cast<std::int64_t>(kHighlightActionCount)) return std::nullopt;
  return static_cast<HighlightAction>(tag - 1);
}

std::vector<HighlightMenuItem> highlight_menu_model(bool focused, bool blurred, bool resized) {
  std::vector<HighlightMenuItem> items;
  items.push_back(action_item(HighlightAction::BringToFront,
                              "Switch to this app with this window in front. The canvas doesn't change."));
  items.push_back(separator());
  items.push_back(action_item(HighlightAction::Focus));
  items.back().checked = focused;
  items.push_back(action_item(HighlightAction::BlurWindow));
  items.back().checked = blurred;
  items.push_back(action_item(HighlightAction::AddBlurRegion));
  items.push_back(separator());
  HighlightMenuItem size;
  size.kind = HighlightMenuItem::Kind::Submenu;
  size.title = "Window size";
  size.children.push_back(action_item(HighlightAction::FitToCell,
                                      "Resize the real window to the shape of its cell. Persistent ink on it is cleared."));
  size.children.push_back(action_item(
      HighlightAction::Sharpest,
      "Resize the real window so one window pixel is one shared pixel. Persistent ink on it is cleared."));
  size.children.push_back(
      action_item(HighlightAction::RestoreSize, "Put the window back to its size before Brelvano resized it."));
  // Without an earlier resize there is no size to go back to, so the item stays listed but greyed
  // out.
  size.children.back().sensitive = resized;
  items.push_back(std::move(size));
  items.push_back(action_item(HighlightAction::RemoveFromCanvas));
  items.push_back(separator());
  items.push_back(action_item(HighlightAction::OpenStudio));
  return items;
}

void set_highlight_menu_handler(HighlightMenuHandler handler) {
  if (!base::is_main_thread()) {
    warn_off_main(OffMainEntry::set_highlight_menu_handler, kLogHighlight);
    return;
  }
  highlight_main_state().menu_handler = std::make_shared<HighlightMenuHandler>(std::move(handler));
}

void deliver_highlight_action(std::uint64_t key, std::int64_t tag) {
  const auto action = highlight_action_for_tag(tag);
  if (!action) return;
  // A copy: the handler may replace itself while it runs.
  const auto handler = highlight_main_state().menu_handler;
  // Both tests are needed: the pointer is null until a handler is set, and a handler set as an
  // empty function would throw when called.
  if (handler && *handler) {
    (*handler)(key, *action);
  } else {
    log_target(kLogHighlight)->debug("highlight menu: no handler for {}", highlight_action_log_name(*action));
  }
}

void open_highlight_menu(WindowOverlays& record, void* button_event) {
  GtkWidget* menu = build_menu(highlight_menu_model(record.focused, record.blurred, record.resized), record.key);
  if (!highlight_capturable()) exclude_helper_windows_from_capture();
  record.menu_open = true;
  if (!record.watching) {
    record.watching = true;
    g_timeout_add_full(G_PRIORITY_DEFAULT, kWatchMs, watch_popups, new std::uint64_t(record.key),
                       [](gpointer p) { delete static_cast<std::uint64_t*>(p); });
  }
  g_signal_connect_data(menu, "deactivate", G_CALLBACK(menu_closed), new std::uint64_t(record.key),
                        [](gpointer p, GClosure*) { delete static_cast<std::uint64_t*>(p); }, G_CONNECT_DEFAULT);
  // The menu lives until it closes; then it is released with its toplevel. The idle holds a
  // reference of its own: a chosen "Unshare window" removes the tab, and the tab's end takes
  // the attached menu with it before the idle runs (destroying it twice is harmless).
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // GTK deactivates the menu before it activates the chosen item, so destroying
                     // it directly in this callback would take the item away before its action is
                     // delivered.
                     g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer m) {
                       gtk_widget_destroy(GTK_WIDGET(m));
                       return G_SOURCE_REMOVE;
                     }, g_object_ref(shell), g_object_unref);
                   }), nullptr);
  gtk_menu_attach_to_widget(GTK_MENU(menu), record.tab, nullptr);
  // The menu's top left corner goes to the tab's bottom left, and this moves it 3 px further down.
  // It must be set before the popup, which uses it to place the menu.
  g_object_set(menu, "rect-anchor-dy", 3, nullptr);
  gtk_menu_popup_at_widget(GTK_MENU(menu), record.tab, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST,
                           static_cast<GdkEvent*>(button_event));
}

}  // namespace brelvano::platform
