#pragma once

// The menu-bar status item on X11: an Ayatana application indicator (a
// StatusNotifierItem on the session bus) carrying a GTK menu built from a
// list of entries. A panel that hosts indicators shows the icon and reads the
// menu over D-Bus (com.canonical.dbusmenu); with no such host (Xvfb has none)
// nothing is drawn, yet the menu is still exported on the bus. A click on an
// item reaches the one click callback with the item's id. Main thread only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/platform/error.hpp"

typedef struct _GtkWidget GtkWidget;

namespace brelvano::platform {

struct TrayMenuEntry {
  enum class Kind : std::uint8_t { Item, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;  // what a click reports (items); how the setters name it (items and submenus)
  std::string text;
  bool enabled = true;
  std::vector<TrayMenuEntry> children;  // a submenu's items

  static TrayMenuEntry item(std::string id, std::string text, bool enabled) {
    return {Kind::Item, std::move(id), std::move(text), enabled, {}};
  }
  static TrayMenuEntry separator() { return {Kind::Separator, {}, {}, true, {}}; }
  static TrayMenuEntry submenu(std::string id, std::string text, bool enabled, std::vector<TrayMenuEntry> children) {
    return {Kind::Submenu, std::move(id), std::move(text), enabled, std::move(children)};
  }
  bool operator==(const TrayMenuEntry&) const = default;
};

struct TrayIndicatorOptions {
  std::string id;                  // the indicator's id, also its D-Bus object path's part
  std::string title;               // what hosts show for it (it has no tooltip of its own)
  std::vector<std::uint8_t> icon_png;  // the icon as a PNG file's bytes
  std::string icon_name;           // the icon file's name without ".png"
  std::filesystem::path icon_folder;  // empty: the user's runtime folder
};

// Called on the main thread with the id of the chosen item.
using TrayClick = std::function<void(const std::string& id)>;

class TrayIndicator {
 public:
  virtual ~TrayIndicator() = default;
  // NotFound("tray item {id}") for an id the menu does not hold.
  virtual Result<> set_text(std::string_view id, std::string_view text) = 0;
  virtual Result<> set_enabled(std::string_view id, bool enabled) = 0;
  // Empties the submenu `id` and fills it with new items made from `entries`.
  virtual Result<> set_submenu_entries(std::string_view id, std::span<const TrayMenuEntry> entries) = 0;
  // The GtkMenu as built, for whoever must read it back (tests); null for a menu without widgets.
  [[nodiscard]] virtual GtkWidget* menu_widget() const { return nullptr; }
};

// Writes the icon file (0600, replaced atomically), builds the menu from `entries` and the
// indicator around it, active at once. NotMainThread off the main thread; Os when the icon
// cannot be written or the indicator cannot be made; InvalidArgument for an entry without an
// id, or two with the same one.
Result<std::unique_ptr<TrayIndicator>> create_tray_indicator(const TrayIndicatorOptions& options,
                                                             std::span<const TrayMenuEntry> entries,
                                                             TrayClick click);

// Whether anything would show the status item now: a StatusNotifier watcher on the session
// bus, or an XEmbed system tray on the display's screen. Main thread only (false off it).
bool tray_host_present();

// `bytes` as "<folder>/<name>", readable and writable by the user alone: written to a
// temporary file of this process first, then renamed over the target. The folder must exist.
Result<> write_private_file(const std::filesystem::path& folder, std::string_view name,
                            std::span<const std::uint8_t> bytes);

}  // namespace brelvano::platform
