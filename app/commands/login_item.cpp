/*
 * Reads and changes the autostart entry, and brings it in line with a wanted setting. Switching
 * goes through the plug-in, while the state is read straight from the entry's file.
 * sync_login_item queries, switches if needed and queries again, so its answer reflects the file
 * and not the request.
 */
#include "commands/login_item.hpp"

#include "brelvano/app/logging.hpp"
#include "brelvano/app/plugins.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace brelvano::app {
namespace {

inline constexpr LogTarget kSystemLog{"brelvano_app_lib::commands::system"};

// The trailing "\r" goes too, so files with CRLF line ends read the same.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool autostart_entry_enabled(std::string_view text) {
  bool in_entry = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const auto line = trim_ascii(text.substr(0, end));
    // Moved on before the `continue`s below, so each pass uses up a line and the loop ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.starts_with('[')) {
      // Any other group header switches this off again, so keys of other groups are ignored.
      in_entry = line == "[Desktop Entry]";
      continue;
    }
    if (!in_entry) continue;
    // Splits at the first "=": "Hidden = true" gives "Hidden" and "true". The comparison is exact,
    // so "True" does not match.
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const auto key = trim_ascii(line.substr(0, equals));
    const auto value = trim_ascii(line.substr(equals + 1));
    if (key == "Hidden" && value == "true") return false;
    if (key == "X-GNOME-Autostart-enabled" && value == "false") return false;
  }
  return true;
}

std::expected<bool, SystemError> AutostartLoginItem::query() {
  std::ifstream file(plugin_.entry_path(), std::ios::binary);
  if (!file) {
    // Saved at once, before another call can overwrite it. A missing file means off, not an error.
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR) return false;
    return std::unexpected(SystemError(SystemErrorKind::login_item_unread, std::strerror(error)));
  }
  std::ostringstream text;
  text << file.rdbuf();
  return autostart_entry_enabled(text.str());
}

std::expected<void, SystemError> AutostartLoginItem::enable() {
  if (auto done = plugin_.enable(); !done) {
    return std::unexpected(SystemError(SystemErrorKind::login_item_refused, std::move(done.error().message)));
  }
  return {};
}

std::expected<void, SystemError> AutostartLoginItem::disable() {
  if (auto done = plugin_.disable(); !done) {
    return std::unexpected(SystemError(SystemErrorKind::login_item_refused, std::move(done.error().message)));
  }
  return {};
}

bool sync_login_item(LoginItem& item, bool wanted) {
  // A failed query counts as off, so with `wanted` false nothing is changed.
  const bool current = item.query().value_or(false);
  if (current != wanted) {
    const auto changed = wanted ? item.enable() : item.disable();
    if (!changed) kSystemLog.warn("launch at login ({}): {}", wanted ? "true" : "false", changed.error());
  }
  return item.query().value_or(current);
}

}  // namespace brelvano::app
