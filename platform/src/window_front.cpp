/*
 * Asks the window server to activate a window, then reads back the active window to learn what
 * really happened. The result is the window itself, or only its app with a reason; a window that
 * no longer exists is an error instead.
 */
#include "brelvano/platform/window_front.hpp"

#include "log.hpp"

namespace brelvano::platform {
namespace {

constexpr const char* kLogWindowFront = "brelvano_platform::window_front::imp";
// Seven waits of 100 ms follow the first read, so the answer takes at most about 700 ms of
// sleeping.
constexpr int kReadBacks = 7;
constexpr auto kReadBackStep = std::chrono::milliseconds(100);

const char* reason_name(AppOnlyReason reason) {
  switch (reason) {
    case AppOnlyReason::NotTrusted: return "NotTrusted";
    case AppOnlyReason::NoMatch: return "NoMatch";
    case AppOnlyReason::Refused: return "Refused";
  }
  return "NoMatch";
}

}  // namespace

std::string FrontOutcome::debug_string() const {
  if (kind == Kind::Window) return "Window";
  return std::string("AppOnly(") + reason_name(reason) + ")";
}

std::expected<FrontOutcome, WindowFrontError> front_window(capture::WindowServer& server,
                                                           capture::WindowId window,
                                                           const Sleeper& sleep) {
  // A pid X cannot tell (0) is still a live window.
  const auto described = server.find_window(window);
  if (!described) return std::unexpected(WindowFrontError::gone());
  const bool trusted = accessibility_trusted();

  if (auto activated = server.activate_window(window); !activated) {
    if (activated.error().kind == capture::CaptureError::Kind::WindowNotFound) {
      return std::unexpected(WindowFrontError::gone());
    }
    // Any other refusal is only logged; the read-back below decides.
    log_target(kLogWindowFront)->info("window_front: activation refused: {}", activated.error().debug_string());
  }
  // Without trust the activation is still requested, but its effect is not checked.
  if (!trusted) return FrontOutcome::app_only(AppOnlyReason::NotTrusted);

  std::optional<capture::WindowId> active = server.active_window();
  for (int attempt = 0; active != window && attempt < kReadBacks; ++attempt) {
    sleep(kReadBackStep);
    active = server.active_window();
  }
  if (active == window) return FrontOutcome::window();
  const std::int32_t pid = described->owner_pid;
  // An unknown pid is left out, since two zeros would pass for the same app. If another window of
  // the same pid is active the reason is NoMatch, otherwise Refused.
  if (active && pid > 0) {
    if (const auto other = server.find_window(*active); other && other->owner_pid == pid) {
      return FrontOutcome::app_only(AppOnlyReason::NoMatch);
    }
  }
  return FrontOutcome::app_only(AppOnlyReason::Refused);
}

}  // namespace brelvano::platform
