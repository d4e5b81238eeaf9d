#pragma once
// The shell commands ("plugin:<plug-in>|<command>") that Studio's window may call.
#include <array>
#include <string_view>

namespace brelvano::app {

inline constexpr std::size_t kGrantedPluginCommandCount = 92;

// Every granted key, in byte order.
const std::array<std::string_view, kGrantedPluginCommandCount>& granted_plugin_commands();

// True when the key is granted exactly (case-sensitive) to a caller in the window `label`
// showing the program's own pages. Every grant is for the window "main" and local pages.
bool plugin_command_allowed(std::string_view key, std::string_view window_label, bool local_origin);

}  // namespace brelvano::app
