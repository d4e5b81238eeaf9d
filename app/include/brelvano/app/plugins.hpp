#pragma once

// The shell's three plug-ins, registered in this order: global shortcuts,
// launch at login, updater. Each is a small holder of its configuration and
// of the platform code that later does the work.

#include "brelvano/app/shell.hpp"
#include "brelvano/app/startup_error.hpp"
#include "brelvano/app/storage.hpp"
#include "brelvano/platform/global_shortcuts.hpp"

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace brelvano::app {

// Global shortcuts: built with nothing registered; the hot keys are registered at run time,
// keyed by their canonical text. The key grabs themselves are the platform's facility,
// installed on the main thread before the first registration.
class GlobalShortcutsPlugin final : public ShellPlugin {
 public:
  using Handler = platform::ShortcutHandler;

  [[nodiscard]] std::string_view name() const override { return "global-shortcut"; }

  void set_backend(std::unique_ptr<platform::GlobalShortcuts> backend);
  [[nodiscard]] bool has_backend() const;
  // Main thread. shortcuts_unavailable without a backend, shortcut_taken when the shortcut
  // is registered already, shortcut_refused with the system's text. The handler is kept
  // while the shortcut stays registered and called on every press and release.
  std::expected<void, StartupError> register_shortcut(const platform::Shortcut& shortcut, Handler handler);
  // Main thread. The handler is dropped once the system has let the keys go.
  std::expected<void, StartupError> unregister_shortcut(const platform::Shortcut& shortcut);
  // Main thread. While suspended the registered keys reach the focused window instead, and
  // lifting it takes them again (GlobalShortcuts::set_suspended). True when the state
  // changed; a backend set later starts unsuspended.
  bool set_suspended(bool suspended);
  // Canonical texts, in text order.
  [[nodiscard]] std::vector<std::string> registered() const;

 private:
  mutable std::mutex mutex_;
  std::unique_ptr<platform::GlobalShortcuts> backend_;
  std::set<std::string> registered_;
  bool suspended_ = false;
};

// Launch at login in launch-agent mode: on this desktop a per-user XDG
// autostart entry, with no extra start arguments.
class AutostartPlugin final : public ShellPlugin {
 public:
  // `autostart_folder` empty: "$XDG_CONFIG_HOME/autostart" (or ~/.config/autostart).
  // `program` empty: program_for(the running program).
  explicit AutostartPlugin(std::filesystem::path autostart_folder = {}, std::string program = {});
  [[nodiscard]] std::string_view name() const override { return "autostart"; }

  // What the entry starts for `running`: the launcher when it is a version of the per-user
  // tree (its own file would keep starting that version after an update), else itself;
  // "brelvano" when it is not known.
  [[nodiscard]] static std::string program_for(const std::filesystem::path& running);

  std::expected<void, IoError> enable();
  std::expected<void, IoError> disable();
  [[nodiscard]] bool is_enabled() const;
  [[nodiscard]] std::filesystem::path entry_path() const;
  [[nodiscard]] std::string entry_text() const;

 private:
  std::filesystem::path folder_;
  std::string program_;
};

// The updater: its endpoints, public key and signed-version requirement come
// from the compiled configuration; the check and install flow use them.
class UpdaterPlugin final : public ShellPlugin {
 public:
  [[nodiscard]] std::string_view name() const override { return "updater"; }
  void setup(Shell& shell) override;

  [[nodiscard]] const std::vector<std::string>& endpoints() const { return endpoints_; }
  [[nodiscard]] const std::string& pubkey() const { return pubkey_; }
  [[nodiscard]] bool require_signed_version() const { return require_signed_version_; }

 private:
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  bool require_signed_version_ = true;
};

// The plug-ins of the program in their registration order.
std::vector<std::unique_ptr<ShellPlugin>> default_plugins();

}  // namespace brelvano::app
