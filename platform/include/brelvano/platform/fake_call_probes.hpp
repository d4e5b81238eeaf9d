#pragma once

// CallProbes for tests of the call-detect loop: each probe answers what the
// test set, counts its calls, and keeps the window cache as the real probe
// does (an entry per pid seen, pruned to them; a failed listing keeps it).

#include <unordered_set>

#include "brelvano/platform/call_probes.hpp"

namespace brelvano::platform {

class FakeCallProbes final : public CallProbes {
 public:
  MicUsage microphone = PerProcessInput{};
  bool camera = false;
  std::vector<WindowProbeEntry> windows;
  bool windows_fail = false;
  std::string probe_name = "PulseAudioSourceOutputs";

  int microphone_calls = 0;
  int camera_calls = 0;
  int window_calls = 0;

  MicUsage probe_microphone() override {
    ++microphone_calls;
    return microphone;
  }

  bool probe_camera() override {
    ++camera_calls;
    return camera;
  }

  std::vector<WindowProbeEntry> probe_windows(BundleIdCache& cache) override {
    ++window_calls;
    if (windows_fail) {
      return {};
    }
    std::unordered_set<std::uint32_t> seen;
    for (const WindowProbeEntry& w : windows) {
      seen.insert(w.pid);
      cache.try_emplace(w.pid, w.bundleId);
    }
    std::erase_if(cache, [&](const auto& item) { return !seen.contains(item.first); });
    return windows;
  }

  std::string microphone_probe_name() const override { return probe_name; }
};

}  // namespace brelvano::platform
