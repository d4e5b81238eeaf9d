#include "commands/system_usage.hpp"

#include <mutex>

namespace brelvano::app {
namespace {
std::mutex g_observer_lock;
std::function<void(SystemFeature)>* g_observer = new std::function<void(SystemFeature)>();
}  // namespace

void track_system_feature(SystemFeature feature) {
  {
    const std::scoped_lock lock(g_observer_lock);
    if (*g_observer) (*g_observer)(feature);
  }
}

void observe_system_features_for_testing(std::function<void(SystemFeature)> observer) {
  const std::scoped_lock lock(g_observer_lock);
  *g_observer = std::move(observer);
}

}  // namespace brelvano::app
