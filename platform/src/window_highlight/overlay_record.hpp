#pragma once

// The overlay record of one shared window and the main thread's highlight state: the map
// of records, the suppression after a desktop switch, the menu handler, the window tools'
// event hook and the capture flags. Main thread only: nothing here is locked.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "brelvano/platform/highlight_layout.hpp"
#include "brelvano/platform/window_highlight.hpp"
#include "window_highlight/window_tools_part.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

// Xlib's display, without Xlib's macros in every file that includes this.
struct _XDisplay;

namespace brelvano::platform {

inline constexpr const char* kLogHighlight = "brelvano_platform::window_highlight::imp";
inline constexpr const char* kOutlineTitle = "Brelvano Highlight Outline";
inline constexpr const char* kTabTitle = "Brelvano Highlight Tab";

// What the tab last showed.
struct AppliedContent {
  std::string title;
  std::string badge;
  core::Rgba color;
  bool focused = false;
  bool blurred = false;
  bool resized = false;
  bool operator==(const AppliedContent&) const = default;
};

// The tab's drawing: the texts, their colours and places, the icon.
struct TabLook {
  std::string title;
  std::string badge;
  core::Rgba background;
  core::Rgba label;
  float lead = 8.0f;
  float title_y = 0.0f;
  float badge_x = 0.0f;
  float badge_y = 0.0f;
  CornerSet corners;
};

struct WindowOverlays {
  WindowOverlays() = default;
  WindowOverlays(const WindowOverlays&) = delete;
  WindowOverlays& operator=(const WindowOverlays&) = delete;
  ~WindowOverlays();

  std::uint64_t key = 0;
  std::uint64_t window_number = 0;
  std::optional<AppliedContent> applied;
  std::optional<WindowToolsPart> tools;

  GtkWidget* outline = nullptr;  // "Brelvano Highlight Outline": takes no input
  GtkWidget* tab = nullptr;      // "Brelvano Highlight Tab": opens the action menu
  bool composited = false;       // the panels were made for a compositing manager (ARGB)
  core::Rgba outline_color;
  TabLook look;
  std::int32_t icon_pid = 0;
  GdkPixbuf* icon = nullptr;  // 14 × 14, none without an icon

  PanelSize tab_size{100.0f, kTabHeight};
  std::optional<core::Rect> window_frame;
  std::optional<core::Rect> tab_frame;
  std::optional<core::Rect> outline_frame;
  std::int32_t level = 0;
  bool ordered_in = false;
  bool show_highlight = true;
  // The tab's menu flags, as the last restyle stored them.
  bool focused = false;
  bool blurred = false;
  bool resized = false;
  bool menu_open = false;
  bool watching = false;
};

using Clock = std::chrono::steady_clock;

struct HighlightMainState {
  std::map<std::uint64_t, std::unique_ptr<WindowOverlays>> records;
  bool borrowed = false;
  std::optional<Clock::time_point> suppression;
  std::shared_ptr<HighlightMenuHandler> menu_handler;
  std::shared_ptr<OverlayToolEventHook> tool_hook;
  bool highlight_capturable = false;
  bool remote_capturable = false;
  std::function<void(SharingType)> remote_sharing;
  std::uint64_t compositing_listener = 0;
  std::optional<bool> composited;
  // The last targets, re-synced once the suppression has passed.
  std::vector<HighlightTarget> last_targets;
  unsigned resync_source = 0;
  std::function<std::optional<std::uint32_t>()> frontmost_pid;
  bool observing = false;
};

// The main thread's state; created on first use, never freed.
HighlightMainState& highlight_main_state();

// Holds the record map for one sync, observer callback or tools update; a second borrow
// while one is held is a programming error and stops the program.
class RecordsBorrow {
 public:
  RecordsBorrow();
  ~RecordsBorrow();
  RecordsBorrow(const RecordsBorrow&) = delete;
  RecordsBorrow& operator=(const RecordsBorrow&) = delete;
  std::map<std::uint64_t, std::unique_ptr<WindowOverlays>>& records() { return highlight_main_state().records; }
};

// Whether the suppression lasts at `now`; a deadline found past is cleared.
bool suppressed_now(Clock::time_point now);

// The panels of a new record (or again after the compositing manager changed).
void create_overlay_panels(WindowOverlays& record, bool composited);
void destroy_overlay_panels(WindowOverlays& record);

// Restyles the tab for `content`; whether the tab's size changed is left to the layout.
void restyle_tab(WindowOverlays& record, const AppliedContent& content, bool has_icon);
void set_tab_icon(WindowOverlays& record, const capture::Thumbnail& icon);

void layout_highlight_panels(WindowOverlays& record, const core::Rect& window, std::span<const core::Rect> screens);
void order_window_overlays(WindowOverlays& record);
void hide_window_overlays(WindowOverlays& record);
OverlayNumbers collect_overlay_numbers(const WindowOverlays& record);
void publish_all_overlay_numbers(const std::map<std::uint64_t, std::unique_ptr<WindowOverlays>>& records);

// Moves and sizes a panel to a desktop rectangle.
void set_panel_frame(GtkWidget* panel, const core::Rect& frame);
// Stacks `window` directly above `sibling`, or on top of everything when `sibling` is 0.
void restack_above(::_XDisplay* display, unsigned long window, unsigned long sibling);
// The desktop's origin (the primary monitor's corner) in GDK's root coordinates.
void desktop_origin(int& x, int& y);
// Without a compositing manager the panels are cut to their ring and their rounded tab.
void shape_outline(WindowOverlays& record, int w, int h);
void shape_tab(WindowOverlays& record, int w, int h);

// The frame's title bar height above the client (its _NET_FRAME_EXTENTS top); 0 without one.
float title_bar_height(std::uint64_t client);

// The X window number of a panel; 0 when it has none yet.
std::uint64_t panel_number(GtkWidget* panel);

// Opens the tab's menu for the press `event` on `record`'s tab.
void open_highlight_menu(WindowOverlays& record, void* button_event);

}  // namespace brelvano::platform
