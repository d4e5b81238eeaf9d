/*
 * Supplies the shell's standard plugins: global shortcuts, start at login and the updater's
 * settings. The shortcuts plugin is created without a backend and refuses registrations until
 * set_backend gives it one; from then on its lock keeps the backend and the set of registered
 * texts in step. Autostart keeps its state on disk alone, as a desktop entry that is written or
 * removed. The updater plugin copies its values out of the compiled configuration during setup.
 */
#include "brelvano/app/plugins.hpp"

#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/settings_folder.hpp"
#include "runtime/updater/install_tree.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fmt/format.h>

namespace brelvano::app {

// A new backend starts with nothing grabbed and not suspended, so the records of the old one are
// dropped. Shortcuts are not carried over: the caller has to register them again.
void GlobalShortcutsPlugin::set_backend(std::unique_ptr<platform::GlobalShortcuts> backend) {
  const std::scoped_lock lock(mutex_);
  backend_ = std::move(backend);
  registered_.clear();
  suspended_ = false;
}

bool GlobalShortcutsPlugin::has_backend() const {
  const std::scoped_lock lock(mutex_);
  return backend_ != nullptr;
}

std::expected<void, StartupError> GlobalShortcutsPlugin::register_shortcut(const platform::Shortcut& shortcut,
                                                                           Handler handler) {
  const std::string text = platform::shortcut_text(shortcut);
  // Held from the check to the insert, so that two threads cannot both find the same shortcut
  // free.
  const std::scoped_lock lock(mutex_);
  if (!backend_) return std::unexpected(StartupError(StartupErrorKind::shortcuts_unavailable));
  if (registered_.contains(text)) return std::unexpected(StartupError(StartupErrorKind::shortcut_taken, text));
  if (auto grabbed = backend_->register_shortcut(shortcut, std::move(handler)); !grabbed) {
    return std::unexpected(StartupError(StartupErrorKind::shortcut_refused, grabbed.error()));
  }
  // Recorded only once the backend has accepted it, so a refused shortcut can be tried again.
  registered_.insert(text);
  return {};
}

std::expected<void, StartupError> GlobalShortcutsPlugin::unregister_shortcut(const platform::Shortcut& shortcut) {
  const std::string text = platform::shortcut_text(shortcut);
  const std::scoped_lock lock(mutex_);
  if (!backend_) return std::unexpected(StartupError(StartupErrorKind::shortcuts_unavailable));
  if (auto released = backend_->unregister_shortcut(shortcut); !released) {
    return std::unexpected(StartupError(StartupErrorKind::shortcut_refused, released.error()));
  }
  // Reached only when the backend let go. After a refusal the text stays, and registering the
  // shortcut again still reports it as taken.
  registered_.erase(text);
  return {};
}

// Returns whether the state changed, so a repeated call is harmless and does not reach the
// backend. Without a backend the state is still noted, but set_backend resets it.
bool GlobalShortcutsPlugin::set_suspended(bool suspended) {
  const std::scoped_lock lock(mutex_);
  if (suspended == suspended_) return false;
  suspended_ = suspended;
  if (backend_) backend_->set_suspended(suspended);
  return true;
}

std::vector<std::string> GlobalShortcutsPlugin::registered() const {
  const std::scoped_lock lock(mutex_);
  return {registered_.begin(), registered_.end()};
}

namespace {
// The autostart folder sits beside the settings folder: settings in /home/u/.config/app would give
// /home/u/.config/autostart. If no settings folder can be resolved, the path is empty.
std::filesystem::path default_autostart_folder() {
  const auto folder = resolve_settings_folder(folder_environment_from_process());
  if (!folder) return {};
  return folder->parent_path() / "autostart";
}

// The Exec line, quoted as the Desktop Entry Specification asks: the path in
// double quotes with '"', '`', '$' and '\\' escaped by a backslash, '%' doubled
// (a lone one starts a field code); then the value's own escaping doubles
// every backslash. Line ends cannot be kept in a value and are dropped.
std::string quoted_exec(const std::string& program) {
  std::string out = "\"";
  for (const char c : program) {
    if (c == '\n' || c == '\r') continue;
    // Two backslashes go in front, one for the quoting and one from the value's own doubling: a$b
    // is written as a\\$b.
    if (c == '"' || c == '`' || c == '$') out += "\\\\";
    // Three are added and the character itself follows, so one backslash in the path becomes four
    // in the file.
    if (c == '\\') out += "\\\\\\";
    if (c == '%') out += '%';
    out += c;
  }
  return out + "\"";
}

}  // namespace

// From the per-user tree the entry starts the launcher: the program's own file belongs to
// one version and would keep starting it after an update.
std::string AutostartPlugin::program_for(const std::filesystem::path& running) {
  // Without a known path the entry holds the bare name, which the desktop looks up in PATH.
  if (running.empty()) return "brelvano";
  if (const auto launcher = updater::installed_launcher(running)) return launcher->string();
  return running.string();
}

// An empty argument stands for the default: the folder beside the settings, and the program found
// from the running one.
AutostartPlugin::AutostartPlugin(std::filesystem::path autostart_folder, std::string program)
    : folder_(autostart_folder.empty() ? default_autostart_folder() : std::move(autostart_folder)),
      program_(program.empty() ? program_for(updater::running_program_path()) : std::move(program)) {}

std::filesystem::path AutostartPlugin::entry_path() const {
  return folder_ / fmt::format("{}.desktop", kBundleIdentifier);
}

std::string AutostartPlugin::entry_text() const {
  return fmt::format(
      "[Desktop Entry]\nType=Application\nName=Brelvano\nExec={}\nTerminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      quoted_exec(program_));
}

// The folder may not exist yet on a fresh account; one that is already there is no error. Enabling
// again writes the entry anew with the current program_.
std::expected<void, IoError> AutostartPlugin::enable() {
  std::error_code error;
  std::filesystem::create_directories(folder_, error);
  if (error) return std::unexpected(IoError{error, error.message()});
  return write_file_atomically(folder_, entry_path().filename().string(), std::string_view(entry_text()));
}

std::expected<void, IoError> AutostartPlugin::disable() {
  // An entry that is already gone counts as disabled, so ENOENT is a success.
  if (::unlink(entry_path().c_str()) != 0 && errno != ENOENT) {
    return std::unexpected(io_error_from_errno(errno));
  }
  return {};
}

// Only the file's presence counts; its contents are not read.
bool AutostartPlugin::is_enabled() const { return std::filesystem::exists(entry_path()); }

void UpdaterPlugin::setup(Shell& shell) {
  const auto* settings = shell.config().plugin("updater");
  // Cleared first so that a second setup does not add the same endpoints again. Entries that are
  // not strings are skipped.
  endpoints_.clear();
  if (const auto* list = config_array(settings, "endpoints")) {
    for (const auto& entry : *list) {
      if (entry.is_string()) endpoints_.push_back(entry.get<std::string>());
    }
  }
  pubkey_ = config_string(settings, "pubkey").value_or("");
  // Signatures are always checked; the setting can only ask for more.
  require_signed_version_ = config_bool(settings, "requireSignedVersion").value_or(true);
}

std::vector<std::unique_ptr<ShellPlugin>> default_plugins() {
  std::vector<std::unique_ptr<ShellPlugin>> plugins;
  plugins.push_back(std::make_unique<GlobalShortcutsPlugin>());
  plugins.push_back(std::make_unique<AutostartPlugin>());
  plugins.push_back(std::make_unique<UpdaterPlugin>());
  return plugins;
}

}  // namespace brelvano::app
