#pragma once

// The live global shortcuts: the built-in actions of the `hotkeys` setting and one per saved
// combo, registered with the desktop and kept in the runtime's map from canonical text to
// action, which the press handler reads. A rebuild makes the registrations match the settings
// and combos; a combo's shortcut change hands its own list to register_hotkeys.

#include <expected>
#include <string>
#include <vector>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/command_error.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/core/settings.hpp"
#include "brelvano/core/template.hpp"

namespace brelvano::app {

inline constexpr const char* kHotkeysLogTarget = "brelvano_app_lib::runtime::hotkeys";

// One wanted shortcut: the accelerator as stored (before parsing) or its canonical text.
struct HotkeyBinding {
  std::string accelerator;
  HotkeyAction action;
  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// Every wanted binding in order: undo, clearInk, pause, nextLayout, openPicker, focusActive,
// toggleRemote, the focusSource entries (entry i is FocusSource(i)), then each combo's
// hot key in file order. Texts as stored, empty ones included.
std::vector<HotkeyBinding> wanted_hotkey_bindings(const core::Hotkeys& hotkeys,
                                                  const std::vector<core::SessionTemplate>& combos);

// The bindings that may be registered (canonical texts) and the problems of the others in
// binding order: "invalid hotkey \"{}\": {}" and "{} is used twice ({} and {})". Empty texts
// are skipped silently.
struct AcceptedHotkeys {
  std::vector<HotkeyBinding> bindings;
  std::vector<std::string> problems;
};
AcceptedHotkeys accept_hotkey_bindings(const std::vector<HotkeyBinding>& wanted);

// Makes the desktop's registrations and the runtime's map equal to `bindings` (canonical
// texts): unregisters what is no longer wanted, registers only what is new, and keeps the
// action of a key that stays. Returns "{} could not be registered ({})" per binding that
// failed, in list order. Each registration runs on the main thread while the caller waits
// (at once when the caller is the main thread). Call with no lock of AppState held.
std::vector<std::string> register_hotkeys(const AppHandle& app, const std::vector<HotkeyBinding>& bindings);

// The full rebuild from the live settings and the saved combos under hotkey_rebuild_lock.
// Nothing when every shortcut is registered; otherwise the problems go to the log and a warn
// toast, and come back as invalidArgument "Some hotkeys are unavailable: {}". Nothing to do
// before AppState exists.
std::expected<void, CommandError> rebuild_hotkeys(const AppHandle& app);

// Gives the plug-in the desktop's key grabs when it has none yet; the main thread, before
// the first rebuild. A desktop without X11 keeps the plug-in without them: every shortcut
// then fails to register with "global shortcuts are not available on this system".
void install_desktop_shortcuts(const AppHandle& app);

}  // namespace brelvano::app
