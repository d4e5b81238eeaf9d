#pragma once
// What the combo command bodies share with their tests beyond library.hpp: the name rule,
// and the bodies with the clock and the launcher they use given explicitly.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brelvano/app/command_context.hpp"
#include "brelvano/core/template.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/combos/app_launch.hpp"

namespace brelvano::app::commands {

inline constexpr std::size_t kMaxComboNameChars = 100;

// The name without white space at its ends, or invalidArgument: "combo name must not be
// empty", or "combo name must be at most 100 characters, without control characters".
std::expected<std::string, CommandError> validate_combo_name(std::string_view name);

// 1 to 64 bytes of A-Z, a-z, 0-9, "-" and "_".
bool is_valid_combo_id(std::string_view id);

// save_combo with the clock that generated ids read.
CommandReply save_combo(CommandContext& ctx, const std::string& name, std::optional<std::string> id,
                        const analytics::WallClock& clock);

// open_app with the launcher that looks the application up and starts it.
CommandReply open_app(CommandContext& ctx, const core::AppIdentity& app, AppLauncher& launcher);

}  // namespace brelvano::app::commands
