#pragma once

// What Studio learns about the program at boot, and the marker file that
// records a finished onboarding ("onboarding_done" in the settings folder:
// only its existence counts).

#include <chrono>
#include <expected>
#include <string>
#include <string_view>

#include "brelvano/app/storage.hpp"

namespace brelvano::app {

inline constexpr const char* kOnboardingMarkerFile = "onboarding_done";

// {"version":…,"platform":"linux","firstRun":…}, compact, in this order.
std::string app_info_json(std::string_view version, bool first_run);

// Whether the marker exists (a directory of that name counts; any failure of
// the lookup reads as not done). Under the storage lock.
bool onboarding_marker_exists(const Storage& storage);

// Writes the completion time as whole seconds since 1970 ("0" for a clock set
// before it), atomically, under the storage lock.
std::expected<void, IoError> write_onboarding_marker(
    const Storage& storage, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

}  // namespace brelvano::app
