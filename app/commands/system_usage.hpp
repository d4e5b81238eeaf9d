#pragma once

// The usage features the system commands record (feature_used, no hot key).

#include <functional>

namespace brelvano::app {

enum class SystemFeature { ThemeChanged, AutoFit, HideApp, HideWindow };

// Hands the event to the usage queue, which drops it while sending is off.
void track_system_feature(SystemFeature feature);

// Test seam: sees every feature recorded from here on; an empty function stops it.
void observe_system_features_for_testing(std::function<void(SystemFeature)> observer);

}  // namespace brelvano::app
