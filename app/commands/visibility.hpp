#pragma once

// Hiding applications and windows from the source picker. The application
// lists live in the settings (they change through apply_settings, as edits of
// the live record); the hidden-window set lives in memory only.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "brelvano/core/settings.hpp"

namespace brelvano::app {

// The key `set_app_hidden` stores: white space trimmed, then the last path component.
std::string app_visibility_key(std::string_view app_id);

// Every entry for the key leaves both lists; then the key joins the list that
// gives the application the wanted visibility, unless its default already
// does. The lists come back normalised.
core::Settings with_app_visibility(core::Settings settings, std::string_view key, bool hidden);

// Every entry that names the application leaves both lists (its default visibility again).
core::Settings with_app_visibility_reset(core::Settings settings, std::string_view app_id);

// Adds or removes the window; true when `hidden` added an id that was not there.
bool update_hidden_windows(std::set<std::uint64_t>& windows, std::uint64_t window, bool hidden);

}  // namespace brelvano::app
