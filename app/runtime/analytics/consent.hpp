#pragma once

// The user's consent to usage statistics as Studio shows it, and the recording of a
// launch (and of an update since the last one).

#include <functional>
#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "brelvano/app/command_error.hpp"
#include "common_properties.hpp"
#include "usage_queue.hpp"

namespace brelvano::app {
struct AppState;
}

namespace brelvano::app::analytics {

// The regions where statistics are opt-in.
inline constexpr std::array<std::string_view, 47> kOptInRegions = {
    "AT", "BE", "BG", "HR", "CY", "CZ", "DK", "EE", "FI", "FR", "DE", "GR", "HU", "IE", "IT", "LV",
    "LT", "LU", "MT", "NL", "PL", "PT", "RO", "SK", "SI", "ES", "SE", "IS", "LI", "NO", "GB", "UK",
    "CH", "AX", "GF", "GP", "MQ", "RE", "YT", "MF", "IC", "EA", "EL", "GG", "JE", "IM", "GI"};

// Opt-in unless the region is a well-formed two-letter code outside the list.
bool opt_in_region(const std::optional<std::string>& region);

struct UsageEventDescription {
  std::string_view name;
  std::string_view description;
};
extern const std::array<UsageEventDescription, 11> kUsageEventDescriptions;
extern const std::string_view kUsageCommonText;

struct UsageStatsState {
  std::optional<bool> choice;
  bool sending = false;
  bool opt_in_region = true;
  bool notice_default = false;
  bool notice_due = true;
  bool configured = false;
};

// The state from the live settings (none without AppState), the user's locale and the slot.
UsageStatsState usage_stats_state(const AppState* state, const UsageQueue& queue, const LocaleProvider& locale);
// Compact, members in their declared order, then events and common.
std::string usage_stats_state_json(const UsageStatsState& state);

// Records "app_launched" once per process (until statistics are turned off) and
// "update_installed" when `running_version` is newer than the stored one, then stores it.
void track_app_launch(const AppState* state, std::string_view running_version, UsageQueue& queue,
                      const RecordingSources& sources);

// The bodies of set_usage_stats and reset_usage_stats_id over an explicit queue. Setting
// takes the settings-save permit for its whole run, writes only `usageStats`, then applies
// it: on records the launch when the build is configured, off forgets everything held
// (queue, feature set, usage_stats.json, the launch mark). `while_held` runs last, still
// under the permit: a reply built there shows this call's change and no later one's.
std::expected<void, CommandError> set_usage_consent(AppState& state, UsageQueue& queue, bool enabled,
                                                    std::string_view running_version, const RecordingSources& sources,
                                                    const std::function<void()>& while_held = {});
// Always empties the queue; with a file, gives it a new install id.
std::expected<void, CommandError> reset_install_id(AppState& state, UsageQueue& queue, EntropySource& entropy);

}  // namespace brelvano::app::analytics
