#pragma once

// The registry's side of a combo's shortcut change: the body of the combos' reregister step.

#include <expected>
#include <optional>
#include <string>

#include "brelvano/app/command_error.hpp"
#include "brelvano/app/shell.hpp"

namespace brelvano::app {

// Gives the combo `combo_id` the shortcut `accelerator` (none: no shortcut) in the live
// registrations; every other key stays as registered. A key another binding holds is
// "hotkey {} is already used ({})" and changes nothing. When the desktop refuses the new key,
// the registrations go back to what they were, so the combo's old key keeps working, and the
// refusal comes back as invalidArgument. The caller holds hotkey_rebuild_lock.
std::expected<void, CommandError> reregister_combo_hotkeys_in_registry(const AppHandle& app,
                                                                      const std::string& combo_id,
                                                                      const std::optional<std::string>& accelerator);

}  // namespace brelvano::app
