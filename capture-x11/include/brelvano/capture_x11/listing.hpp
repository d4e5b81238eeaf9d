#pragma once

// Which client windows are capturable, and how they are listed: the rules of
// the window listing as pure functions over what was read from the X server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/capture/types.hpp"

namespace brelvano::capture_x11 {

using capture::WindowFrame;
using capture::WindowId;
using capture::WindowInfo;

// _NET_WM_WINDOW_TYPE, the first type the program knows.
enum class WindowType {
  None,
  Normal,
  Dialog,
  Utility,
  Toolbar,
  Splash,
  Menu,
  DropdownMenu,
  PopupMenu,
  Combo,
  Dnd,
  Tooltip,
  Notification,
  Dock,
  Desktop,
};

// Window layers, as listing, related windows and the active window use them.
inline constexpr std::int32_t kLayerNormal = 0;
inline constexpr std::int32_t kLayerUtility = 3;
inline constexpr std::int32_t kLayerTooltip = 25;
inline constexpr std::int32_t kLayerMenu = 101;
inline constexpr std::int32_t kLayerSystem = 1000;

// NORMAL, DIALOG or no type: 0 (an override-redirect window without a type is
// a menu: 101); menus, combo boxes and drag-and-drop windows: 101; TOOLTIP: 25;
// NOTIFICATION, DOCK and DESKTOP: 1000; UTILITY, TOOLBAR and SPLASH: 3.
std::int32_t window_layer(WindowType type, bool override_redirect) noexcept;

// How a window that is not on screen is seen.
enum class WindowProbe {
  OnScreen = 0,
  MinimizedOrUnknown = 1,  // _NET_WM_STATE_HIDDEN or WM_STATE Iconic
  OtherSpace = 2,          // on another desktop
  AppHidden = 3,           // does not occur on X11
  OffScreen = 4,           // unmapped on the current desktop but neither hidden nor iconic
  Gone = 5,                // no longer a client
};

// What the listing knows of one client window.
struct ClientFacts {
  WindowId id = 0;
  std::int32_t pid = 0;  // 0 when unknown
  std::string app_name;
  std::optional<std::string> app_id;
  std::string title;
  WindowFrame frame;  // desktop coordinates, client-side decorations removed
  std::int32_t layer = 0;
  float alpha = 1.0f;
  bool viewable = false;  // mapped, with mapped ancestors
  bool hidden = false;    // _NET_WM_STATE_HIDDEN or WM_STATE Iconic
  std::optional<std::uint32_t> desktop;  // _NET_WM_DESKTOP; 0xFFFFFFFF is every desktop
  bool regular_window = false;  // NORMAL (or untyped) and not SKIP_TASKBAR
};

struct ListingScene {
  std::vector<ClientFacts> clients;  // front to back
  std::vector<WindowFrame> monitors;
  std::optional<std::uint32_t> current_desktop;  // none without EWMH desktops
  std::int32_t own_pid = 0;
};

// Windows of these applications (identifiers and names, exact) are never listed.
bool is_system_application(const std::optional<std::string>& app_id, std::string_view app_name);

// The static rules in order: not the program's own, not a test-pattern id,
// layer 0, not a system application, at least 48 x 48, alpha above 0.01, a
// title that is not blank, on some monitor (when monitors were read).
bool passes_static_rules(const ClientFacts& client, const ListingScene& scene);

// Whether the window is on the current desktop (or every desktop); true when
// the window manager has no desktops.
bool on_current_desktop(const ClientFacts& client, std::optional<std::uint32_t> current);

// OnScreen, OtherSpace, MinimizedOrUnknown or OffScreen.
WindowProbe classify_client(const ClientFacts& client, std::optional<std::uint32_t> current);

// The capturable windows, front to back, zOrder 0 frontmost. A window that is
// not on screen is listed only for an application that owns a regular window,
// and only when minimised or on another desktop.
std::vector<WindowInfo> build_window_list(const ListingScene& scene);

}  // namespace brelvano::capture_x11
