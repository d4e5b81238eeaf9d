#pragma once

// What the combo commands share with the hot-key registry: the one lock that keeps changes
// of the live shortcuts from interleaving, and the step that withdraws or moves a combo's
// shortcut, which the registry installs.

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "brelvano/app/command_error.hpp"
#include "brelvano/app/shell.hpp"

namespace brelvano::app {

// Process-wide. The full rebuild of the shortcuts holds it from before it reads the settings
// until the registrations are made; a combo's shortcut change and a combo's deletion hold it
// for their whole run. Taken before the storage lock, never inside another lock.
std::mutex& hotkey_rebuild_lock();

// Gives the combo `combo_id` the shortcut `accelerator` in the live registrations, or none
// (nullopt); the caller holds hotkey_rebuild_lock.
using ReregisterComboHotkeys = std::function<std::expected<void, CommandError>(
    const AppHandle& app, const std::string& combo_id, const std::optional<std::string>& accelerator)>;

// Set once by the hot-key registry at set-up; until then a combo has no live shortcut to
// withdraw and the step does nothing.
void install_reregister_combo_hotkeys(ReregisterComboHotkeys step);

// The installed step, or success when none is installed.
std::expected<void, CommandError> reregister_combo_hotkeys(const AppHandle& app, const std::string& combo_id,
                                                           const std::optional<std::string>& accelerator);

}  // namespace brelvano::app
