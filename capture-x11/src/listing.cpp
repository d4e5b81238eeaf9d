/*
 * Decides which windows a listing offers and in what state. Each client first passes rules that do
 * not depend on the desktop shown, then is classified by visibility, and off-screen ones stay only
 * if their application counts as regular. The functions work on the facts passed in and keep no
 * state, so the same scene gives the same list.
 */
#include "brelvano/capture_x11/listing.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "brelvano/capture/test_pattern.hpp"
#include "text.hpp"

namespace brelvano::capture_x11 {
namespace {

// The macOS system tables stay as data beside the panels, docks and desktop
// shells of Linux desktops (their WM_CLASS names).
constexpr std::array<std::string_view, 18> kSystemBundleIds = {
    "com.apple.dock",
    "com.apple.WindowManager",
    "com.apple.controlcenter",
    "com.apple.notificationcenterui",
    "com.apple.systemuiserver",
    "com.apple.Spotlight",
    "com.apple.wallpaper.agent",
    "com.apple.loginwindow",
    "com.apple.TextInputMenuAgent",
    "com.apple.TextInputSwitcher",
    "com.apple.screencaptureui",
    "com.apple.screenshot.launcher",
    "com.apple.universalcontrol",
    "com.apple.CoreLocationAgent",
    "com.apple.UserNotificationCenter",
    "com.apple.AirPlayUIAgent",
    "com.apple.Siri",
    "com.apple.ScreenContinuity",
};
// The array size must equal the number of names: a spare slot would be an empty view and match an
// application whose name is empty.
constexpr std::array<std::string_view, 8> kSystemAppNames = {
    "Dock",       "Window Server",  "WindowManager",  "Wallpaper",
    "Spotlight",  "Control Center", "SystemUIServer", "Notification Center",
};
// Names are compared with case, hence both spellings of many entries.
constexpr std::array<std::string_view, 16> kLinuxShellNames = {
    "Xfce4-panel", "xfce4-panel", "Plank",   "plank",     "Tint2",       "tint2",
    "Lxpanel",     "lxpanel",     "Polybar", "polybar",   "Conky",       "conky",
    "gnome-shell", "Gnome-shell", "plasmashell", "Xfdesktop",
};

}  // namespace

std::int32_t window_layer(WindowType type, bool override_redirect) noexcept {
  switch (type) {
    case WindowType::None:
      // Without a declared type, override-redirect is the only clue: such windows bypass the
      // window manager, as menus do.
      return override_redirect ? kLayerMenu : kLayerNormal;
    case WindowType::Normal:
    case WindowType::Dialog:
      return kLayerNormal;
    case WindowType::Menu:
    case WindowType::DropdownMenu:
    case WindowType::PopupMenu:
    case WindowType::Combo:
    case WindowType::Dnd:
      return kLayerMenu;
    case WindowType::Tooltip:
      return kLayerTooltip;
    case WindowType::Notification:
    case WindowType::Dock:
    case WindowType::Desktop:
      return kLayerSystem;
    case WindowType::Utility:
    case WindowType::Toolbar:
    case WindowType::Splash:
      return kLayerUtility;
  }
  // Reached only by a value that no case names.
  return kLayerNormal;
}

// Either the id or the name is enough for a match, so a window without an id can still be
// recognised.
bool is_system_application(const std::optional<std::string>& app_id, std::string_view app_name) {
  if (app_id && std::find(kSystemBundleIds.begin(), kSystemBundleIds.end(), *app_id) !=
                    kSystemBundleIds.end()) {
    return true;
  }
  return std::find(kSystemAppNames.begin(), kSystemAppNames.end(), app_name) !=
             kSystemAppNames.end() ||
         std::find(kLinuxShellNames.begin(), kLinuxShellNames.end(), app_name) !=
             kLinuxShellNames.end();
}

// Each rule can reject alone, so their order does not affect the result.
bool passes_static_rules(const ClientFacts& c, const ListingScene& scene) {
  // A pid of 0 means unknown and must not match an unset own_pid.
  if (c.pid != 0 && c.pid == scene.own_pid) {
    return false;
  }
  // The test-pattern ids belong to the synthetic windows alone.
  if (capture::is_test_pattern_id(c.id)) {
    return false;
  }
  if (c.layer != kLayerNormal) {
    return false;
  }
  if (is_system_application(c.app_id, c.app_name)) {
    return false;
  }
  // Written as a negated comparison so that a NaN size is rejected too; the same holds for alpha
  // below. A side of exactly 48 passes.
  if (!(c.frame.w >= 48.0f) || !(c.frame.h >= 48.0f)) {
    return false;
  }
  if (!(c.alpha > 0.01f)) {
    return false;
  }
  if (is_blank(c.title)) {
    return false;
  }
  // With no monitors known the check is skipped, since it would otherwise empty the whole list.
  if (!scene.monitors.empty()) {
    const auto& f = c.frame;
    const bool overlaps = std::any_of(scene.monitors.begin(), scene.monitors.end(), [&](auto& d) {
      // Strict comparisons mean that touching edges do not overlap: a window at x = -100 with
      // width 100 ends at 0 and misses a monitor that starts there.
      return f.x < d.x + d.w && d.x < f.x + f.w && f.y < d.y + d.h && d.y < f.y + f.h;
    });
    if (!overlaps) {
      return false;
    }
  }
  return true;
}

// An unknown desktop on either side counts as current, so missing information never moves a window
// elsewhere. The all-ones value marks a window shown on every desktop.
bool on_current_desktop(const ClientFacts& c, std::optional<std::uint32_t> current) {
  if (!current || !c.desktop) {
    return true;
  }
  return *c.desktop == *current || *c.desktop == 0xFFFFFFFFu;
}

// The desktop is tested before the hidden flag, so a minimised window on another desktop is
// reported as OtherSpace.
WindowProbe classify_client(const ClientFacts& c, std::optional<std::uint32_t> current) {
  const bool here = on_current_desktop(c, current);
  if (c.viewable && !c.hidden && here) {
    return WindowProbe::OnScreen;
  }
  if (!here) {
    return WindowProbe::OtherSpace;
  }
  if (c.hidden) {
    return WindowProbe::MinimizedOrUnknown;
  }
  // Unmapped on this desktop without being iconified: a window coming back from
  // another desktop is moved before it is mapped again, and a minimising window
  // manager may unmap before it sets the state. Neither is minimised; the next
  // look decides.
  return WindowProbe::OffScreen;
}

std::vector<WindowInfo> build_window_list(const ListingScene& scene) {
  // An application counts as regular when it owns a normal window that shows
  // in task bars; windows without a known pid answer for themselves.
  std::unordered_map<std::int32_t, bool> regular;
  // This needs a pass of its own, because the regular window may come after others of its process.
  // Windows that fail the static rules below still count here.
  for (const auto& c : scene.clients) {
    if (c.pid != 0 && c.regular_window) {
      regular[c.pid] = true;
    }
  }
  std::vector<WindowInfo> out;
  for (const auto& c : scene.clients) {
    if (!passes_static_rules(c, scene)) {
      continue;
    }
    const WindowProbe state = classify_client(c, scene.current_desktop);
    WindowInfo info;
    if (state == WindowProbe::OnScreen) {
      info.is_on_screen = true;
      info.is_minimized = false;
    } else {
      // Visible windows skip this test; it keeps helper windows of background processes out of the
      // off-screen part.
      const bool is_regular = c.pid != 0 ? regular.contains(c.pid) : c.regular_window;
      if (!is_regular) {
        continue;
      }
      info.is_on_screen = false;
      // Windows on another desktop or merely unmapped are off screen but not minimised.
      info.is_minimized = state == WindowProbe::MinimizedOrUnknown;
    }
    info.id = c.id;
    info.pid = c.pid;
    info.app_name = c.app_name;
    info.app_id = c.app_id && !c.app_id->empty() ? c.app_id : std::nullopt;
    info.title = c.title;
    info.frame = c.frame;
    // Numbers follow the order of the input and leave no gaps: if the second of three clients is
    // dropped, the others get 0 and 1.
    info.z_order = static_cast<std::int32_t>(out.size());
    out.push_back(std::move(info));
  }
  return out;
}

}  // namespace brelvano::capture_x11
