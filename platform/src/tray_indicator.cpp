/*
 * Shows a status item with a GTK menu built from a list of entries. create_tray_indicator works in
 * a fixed order: the menu, the icon file, then the indicator, which is given the finished menu and
 * looks for its icon by name in a folder. A map from id to menu item lets later calls change a
 * text, a sensitivity or the entries of a submenu. A click goes from the item's activate signal,
 * with the id stored on the item, to the caller's TrayClick.
 */
#include "brelvano/platform/tray_indicator.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "log.hpp"
#include "main_thread_check.hpp"

namespace brelvano::platform {
namespace {

constexpr const char* kLogTray = "brelvano_platform::tray";
constexpr const char* kIdKey = "brelvano-tray-id";

PlatformError errno_error(std::string_view what) { return PlatformError::os(fmt::format("{}: {}", what, std::strerror(errno))); }

class GtkTrayIndicator final : public TrayIndicator {
 public:
  explicit GtkTrayIndicator(TrayClick click) : click_(std::move(click)) {}
  // Not copyable: the menu items' handlers hold this object's address, and a copy would release
  // the same menu and indicator twice.
  GtkTrayIndicator(const GtkTrayIndicator&) = delete;
  GtkTrayIndicator& operator=(const GtkTrayIndicator&) = delete;

  ~GtkTrayIndicator() override {
    // The program keeps its menu for the life of the process; one dropped anywhere but the
    // main thread is left alive rather than torn down under GTK's feet.
    if (!on_main_thread()) {
      log_target(kLogTray)->warn("tray indicator dropped off the main thread; leaking it");
      return;
    }
    if (indicator_ != nullptr) g_object_unref(indicator_);
    if (menu_ != nullptr) {
      // Destroying the menu takes its items and their handlers down; the unref then gives back the
      // reference taken in build_menu.
      gtk_widget_destroy(menu_);
      g_object_unref(menu_);
    }
  }

  Result<> build_menu(std::span<const TrayMenuEntry> entries) {
    menu_ = gtk_menu_new();
    // A new menu has only a floating reference and no parent to take it, so the object takes it
    // and holds it until the destructor.
    g_object_ref_sink(menu_);
    for (const auto& entry : entries) {
      if (auto added = append(GTK_MENU_SHELL(menu_), entry); !added) return added;
    }
    return {};
  }

  Result<> make_indicator(const TrayIndicatorOptions& options) {
    const std::string folder = options.icon_folder.string();
    indicator_ = app_indicator_new_with_path(options.id.c_str(), options.icon_name.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS, folder.c_str());
    if (indicator_ == nullptr) return std::unexpected(PlatformError::os("the status item could not be created"));
    app_indicator_set_title(indicator_, options.title.c_str());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    // A new indicator is passive, which keeps it hidden, so it is switched on only once its title
    // and menu are set.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Result<> set_text(std::string_view id, std::string_view text) override {
    if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
    GtkWidget* item = find(id);
    if (item == nullptr) return std::unexpected(not_found(id));
    const std::string label(text);
    // A null label is tested first because comparing a string with null is undefined. An unchanged
    // text sets nothing.
    if (const char* now = gtk_menu_item_get_label(GTK_MENU_ITEM(item)); now == nullptr || label != now) {
      gtk_menu_item_set_label(GTK_MENU_ITEM(item), label.c_str());
    }
    return {};
  }

  Result<> set_enabled(std::string_view id, bool enabled) override {
    if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
    GtkWidget* item = find(id);
    if (item == nullptr) return std::unexpected(not_found(id));
    // Reads the item's own flag, not the effective state that also depends on its parents.
    if ((gtk_widget_get_sensitive(item) != FALSE) != enabled) gtk_widget_set_sensitive(item, enabled ? TRUE : FALSE);
    return {};
  }

  Result<> set_submenu_entries(std::string_view id, std::span<const TrayMenuEntry> entries) override {
    if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
    GtkWidget* parent = find(id);
    GtkWidget* submenu = parent != nullptr ? gtk_menu_item_get_submenu(GTK_MENU_ITEM(parent)) : nullptr;
    // An unknown id and a plain item without a submenu give the same error.
    if (submenu == nullptr) return std::unexpected(not_found(id));
    // Checked before anything is removed, so a nested submenu leaves the old entries in place. An
    // empty or repeated id shows up only in append, after the old entries are gone.
    for (const auto& entry : entries) {
      if (entry.kind == TrayMenuEntry::Kind::Submenu) {
        return std::unexpected(PlatformError::invalid_argument("a submenu inside a submenu"));
      }
    }
    // The list is a copy, so children can be destroyed while it is walked; only the list itself is
    // freed afterwards.
    GList* children = gtk_container_get_children(GTK_CONTAINER(submenu));
    for (GList* at = children; at != nullptr; at = at->next) {
      auto* child = static_cast<GtkWidget*>(at->data);
      if (const auto* child_id = static_cast<const char*>(g_object_get_data(G_OBJECT(child), kIdKey))) {
        // Erased before the widget goes, because the id string belongs to it. This also frees the
        // id for the new entries; separators carry none.
        items_.erase(std::string(child_id));
      }
      gtk_widget_destroy(child);
    }
    g_list_free(children);
    for (const auto& entry : entries) {
      if (auto added = append(GTK_MENU_SHELL(submenu), entry); !added) return added;
    }
    return {};
  }

  GtkWidget* menu_widget() const override { return menu_; }

 private:
  static PlatformError not_found(std::string_view id) { return PlatformError::not_found(fmt::format("tray item {}", id)); }

  GtkWidget* find(std::string_view id) const {
    const auto found = items_.find(std::string(id));
    return found == items_.end() ? nullptr : found->second;
  }

  Result<> append(GtkMenuShell* shell, const TrayMenuEntry& entry) {
    if (entry.kind == TrayMenuEntry::Kind::Separator) {
      GtkWidget* separator = gtk_separator_menu_item_new();
      gtk_widget_show(separator);
      gtk_menu_shell_append(shell, separator);
      return {};
    }
    if (entry.id.empty()) return std::unexpected(PlatformError::invalid_argument("a tray item without an id"));
    // One map serves the whole menu, so an id used at the top level cannot be used again inside a
    // submenu.
    if (items_.contains(entry.id)) {
      return std::unexpected(PlatformError::invalid_argument(fmt::format("two tray items {}", entry.id)));
    }
    GtkWidget* item = gtk_menu_item_new_with_label(entry.text.c_str());
    g_object_set_data_full(G_OBJECT(item), kIdKey, g_strdup(entry.id.c_str()), g_free);
    gtk_widget_set_sensitive(item, entry.enabled ? TRUE : FALSE);
    if (entry.kind == TrayMenuEntry::Kind::Submenu) {
      GtkWidget* submenu = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), submenu);
      // Registered before its children, so a child that repeats the parent's id is refused.
      items_.emplace(entry.id, item);
      for (const auto& child : entry.children) {
        if (child.kind == TrayMenuEntry::Kind::Submenu) {
          return std::unexpected(PlatformError::invalid_argument("a submenu inside a submenu"));
        }
        if (auto added = append(GTK_MENU_SHELL(submenu), child); !added) return added;
      }
    } else {
      // Opening a submenu activates its parent item too; only plain items report clicks.
      g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* activated, gpointer data) {
                         const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(activated), kIdKey));
                         auto& self = *static_cast<GtkTrayIndicator*>(data);
                         // The id goes out as a string of its own, so it holds even if the
                         // callback replaces the submenu this item sits in.
                         if (id != nullptr && self.click_) self.click_(std::string(id));
                       }),
                       this);
      items_.emplace(entry.id, item);
    }
    gtk_widget_show(item);
    gtk_menu_shell_append(shell, item);
    return {};
  }

  TrayClick click_;
  GtkWidget* menu_ = nullptr;
  AppIndicator* indicator_ = nullptr;
  // Borrowed pointers: the menu shells own the items, so an entry must leave the map when its
  // widget is destroyed.
  std::map<std::string, GtkWidget*, std::less<>> items_;
};

}  // namespace

// Writes to a temporary file in the same folder and renames it over the target, so a reader finds
// the old file or the whole new one. For the name "a.png" and process 4711 the temporary file is
// "a.png.4711.tmp".
Result<> write_private_file(const std::filesystem::path& folder, std::string_view name,
                            std::span<const std::uint8_t> bytes) {
  const auto target = folder / std::string(name);
  // Each process writes its own temporary file: several programs of this user may start at once.
  const auto temporary = folder / fmt::format("{}.{}.tmp", name, ::getpid());
  (void)::unlink(temporary.c_str());
  // O_EXCL fails on an existing file, which is why a leftover from an earlier process with the
  // same pid is unlinked first. Mode 0600 keeps other users out.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(errno_error(temporary.string()));
  std::size_t written = 0;
  // A write may take only a part: if 4096 of 5000 bytes go out, the next round sends the remaining
  // 904. An interrupted call is repeated from the same offset.
  while (written < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Built before close and unlink, which could overwrite errno.
      auto failure = errno_error(temporary.string());
      ::close(fd);
      (void)::unlink(temporary.c_str());
      return std::unexpected(std::move(failure));
    }
    written += static_cast<std::size_t>(n);
  }
  // close can report a late write error, so the rename happens only after it succeeds.
  if (::close(fd) != 0 || ::rename(temporary.c_str(), target.c_str()) != 0) {
    auto failure = errno_error(target.string());
    (void)::unlink(temporary.c_str());
    return std::unexpected(std::move(failure));
  }
  return {};
}

Result<std::unique_ptr<TrayIndicator>> create_tray_indicator(const TrayIndicatorOptions& options,
                                                             std::span<const TrayMenuEntry> entries,
                                                             TrayClick click) {
  if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
  TrayIndicatorOptions resolved = options;
  if (resolved.icon_folder.empty()) resolved.icon_folder = g_get_user_runtime_dir();
  // From here on an error return destroys the indicator and with it whatever part of the menu was
  // built.
  auto indicator = std::make_unique<GtkTrayIndicator>(std::move(click));
  if (auto built = indicator->build_menu(entries); !built) return std::unexpected(built.error());
  // The file gets the extension while the indicator is given the bare name: "a" is written as
  // "a.png".
  if (auto written = write_private_file(resolved.icon_folder, resolved.icon_name + ".png", resolved.icon_png);
      !written) {
    return std::unexpected(written.error());
  }
  if (auto made = indicator->make_indicator(resolved); !made) return std::unexpected(made.error());
  log_target(kLogTray)->debug("tray: indicator {} with {} entries, icon in {}", resolved.id, entries.size(),
                              resolved.icon_folder.string());
  return std::unique_ptr<TrayIndicator>(std::move(indicator));
}

}  // namespace brelvano::platform
