#pragma once

// The login item behind the setting launchAtLogin: the launch-at-login
// plug-in's three operations, and the one job that brings the item in line
// with a wanted value.

#include <expected>
#include <filesystem>
#include <string>

#include "commands/system_error.hpp"

namespace brelvano::app {

class AutostartPlugin;

class LoginItem {
 public:
  virtual ~LoginItem() = default;
  // login_item_unread, login_item_refused: with the system's text.
  virtual std::expected<bool, SystemError> query() = 0;
  virtual std::expected<void, SystemError> enable() = 0;
  virtual std::expected<void, SystemError> disable() = 0;
};

// The XDG autostart entry of the plug-in. It counts as enabled when the file
// exists and says neither Hidden=true nor X-GNOME-Autostart-enabled=false.
class AutostartLoginItem final : public LoginItem {
 public:
  explicit AutostartLoginItem(AutostartPlugin& plugin) : plugin_(plugin) {}
  std::expected<bool, SystemError> query() override;
  std::expected<void, SystemError> enable() override;
  std::expected<void, SystemError> disable() override;

 private:
  AutostartPlugin& plugin_;
};

// Whether an autostart entry's text leaves it switched on.
bool autostart_entry_enabled(std::string_view text);

// `sync_login_item`: queries, changes the item when it differs from `wanted`
// (a refusal is logged "launch at login ({}): {}"), and answers the state the
// second query reports, or the first one's when that fails. Blocking.
bool sync_login_item(LoginItem& item, bool wanted);

}  // namespace brelvano::app
