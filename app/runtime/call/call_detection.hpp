#pragma once

// From one poll's facts to a detection, and from detections over time to the
// tracked call (enter after 2 s, leave 10 s after the last detection). Pure:
// the loop hands in the facts, the time and the table.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "brelvano/platform/call_probes.hpp"
#include "runtime/call/call_runtime.hpp"

namespace brelvano::app {

inline constexpr double kCallEnterSecs = 1.999999999;
inline constexpr double kCallLeaveSecs = 9.999999999;

struct TrackedCall {
  bool inCall = false;
  std::optional<DetectedApp> app;
  std::optional<CallSource> source;
  std::uint64_t call_id = 0;
  std::optional<double> pending_start;
  double last_seen = 0.0;
};

struct Detection {
  std::optional<DetectedApp> app;
  bool microphone = false;
  bool window = false;
  friend bool operator==(const Detection&, const Detection&) = default;
};

struct PollFacts {
  platform::MicUsage microphone = platform::PerProcessInput{};
  bool camera = false;
  std::vector<platform::WindowProbeEntry> windows;
};

// `own_pid` never counts (a pid of 0 is never taken for it).
std::optional<Detection> build_detection(const PollFacts& facts, std::uint32_t own_pid, const TrackedCall& tracked,
                                         std::span<const core::CallAppEntry> table = core::call_app_table());

// The hysteresis: a detection (or none) at `now` applied to the tracked call.
void apply_detection(TrackedCall& tracked, const std::optional<Detection>& detection, double now);

}  // namespace brelvano::app
