/*
 * Turns a SystemFeature into a feature-used event for the usage queue, after showing it to an
 * optional observer. One mutex guards the observer.
 */
#include "commands/system_usage.hpp"

#include "runtime/analytics/usage_event.hpp"
#include "runtime/analytics/usage_queue.hpp"

#include <mutex>

namespace brelvano::app {
namespace {
std::mutex g_observer_lock;
std::function<void(SystemFeature)>* g_observer = new std::function<void(SystemFeature)>();

// A new SystemFeature needs its own case here, or it is reported as ThemeChanged.
analytics::FeatureName feature_name(SystemFeature feature) {
  switch (feature) {
    case SystemFeature::ThemeChanged: return analytics::FeatureName::ThemeChanged;
    case SystemFeature::AutoFit: return analytics::FeatureName::AutoFit;
    case SystemFeature::HideApp: return analytics::FeatureName::HideApp;
    case SystemFeature::HideWindow: return analytics::FeatureName::HideWindow;
  }
  return analytics::FeatureName::ThemeChanged;
}
}  // namespace

void track_system_feature(SystemFeature feature) {
  {
    const std::scoped_lock lock(g_observer_lock);
    // Runs under the lock, so an observer must not call back into either function below: the mutex
    // is not recursive.
    if (*g_observer) (*g_observer)(feature);
  }
  analytics::track_usage_event(analytics::feature_used(feature_name(feature)));
}

void observe_system_features_for_testing(std::function<void(SystemFeature)> observer) {
  const std::scoped_lock lock(g_observer_lock);
  *g_observer = std::move(observer);
}

}  // namespace brelvano::app
