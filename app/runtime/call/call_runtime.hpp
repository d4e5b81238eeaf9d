#pragma once

// The call runtime: what the call-detect thread shares with the rest of the
// program. The published call state (Studio, the menu-bar menu and the
// canvas-render thread read it), the grace period, the standby state's name,
// the wake sender into the thread and the size a standby Presenter was opened
// at. Each member has its own lock, held only for a copy or a store.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "brelvano/app/app_state.hpp"
#include "brelvano/app/logging.hpp"
#include "brelvano/core/channel.hpp"

// X11's headers define None, one of core's match strengths; this header is read after them
// in the Presenter's files.
#pragma push_macro("None")
#undef None
#include "brelvano/core/call_apps.hpp"
#pragma pop_macro("None")

namespace brelvano::app {

inline constexpr LogTarget kCallLog{"brelvano_app_lib::runtime::call"};

using core::DetectedApp;

// What revealed the call.
enum class CallSource : std::uint8_t { Mic, Window, Both };

// Microphone and window flags: both give Both, one alone its own.
CallSource call_source_of(bool microphone, bool window);
std::string_view call_source_name(CallSource source);  // "mic", "window", "both"

struct CallState {
  std::optional<DetectedApp> app;
  bool inCall = false;
  std::optional<CallSource> source;
  bool presenterReady = false;
  friend bool operator==(const CallState&, const CallState&) = default;
};

// {"inCall":…,"app":null|{"name":…,"bundleId":…,"exe":…},"source":…,"presenterReady":…}, compact, in this order.
std::string call_state_json(const CallState& state);

// The log forms: Some("Zoom") or None, Some(Mic) or None.
std::string app_name_debug(const std::optional<DetectedApp>& app);
std::string call_source_debug(const std::optional<CallSource>& source);

inline constexpr double kStandbyGracePeriodSecs = 30.0;

struct CallRuntime {
  // The standby size's lock: the session start that adopts the standby window takes the
  // size under it and leaves it absent.
  std::mutex lock;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> standby_size;

  Guarded<CallState, std::mutex> published;
  Guarded<double, std::mutex> grace_period{kStandbyGracePeriodSecs};
  Guarded<std::string, std::mutex> standby_state_name{std::string("noCall")};
  Guarded<std::optional<core::Sender<Wake>>, std::mutex> wake_sender;
};

// The published state, copied under its lock; the initial state when there is no runtime.
CallState snapshot_call_state(const CallRuntime* runtime);

}  // namespace brelvano::app
