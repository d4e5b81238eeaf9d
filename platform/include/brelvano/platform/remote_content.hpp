#pragma once

// What the floating remote shows and how its controls behave, without any window: the
// actions its controls send, the view the runtime hands it, the palette derived from the
// accent colour, the titles, symbols and tooltips of its buttons, their layout and style,
// the "More" menu's items, the press/hover/leave machine of its buttons and the rule that
// keeps the panel on a screen. The panel (remote_panel.hpp) only draws this model and feeds
// it pointer events, so everything a user can see or trigger is readable here.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brelvano/core/color.hpp"
#include "brelvano/core/layout_types.hpp"

namespace brelvano::platform {

using core::Rgba;

enum class RemoteButtonAction : std::uint8_t { NextLayout, DrawTools, BlurWindow, Sharing, OpenStudio };
enum class RemoteMenuAction : std::uint8_t { UndoInk, FocusNext, FocusPrevious, StopSession, HideRemote };

// What a control asks for; it crosses to the action callback as (kind, index).
struct RemoteAction {
  enum class Kind : std::uint8_t { Button = 0, Menu = 1 };
  Kind kind = Kind::Button;
  std::uint8_t index = 0;
  friend bool operator==(const RemoteAction&, const RemoteAction&) = default;
};
// The name the runtime reports ("nextLayout" … "hideRemote"); empty for an index out of range.
std::string_view remote_action_name(RemoteAction action) noexcept;
// "Button(NextLayout)", "Menu(HideRemote)".
std::string remote_action_debug(RemoteAction action);

// The state the panel displays.
struct RemoteView {
  std::optional<std::string> target;  // short label of the window the Blur button acts on
  std::uint64_t source_count = 0;
  Rgba accent;
  bool live = false;
  bool draw_tools = false;
  bool target_blurred = false;
  bool nudge = false;
  core::LayoutKind layout = core::LayoutKind::AutoGrid;
  friend bool operator==(const RemoteView&, const RemoteView&) = default;
};

// --- Tags and geometry (points, top-left origin inside the 232 × 196 panel).
inline constexpr float kRemoteWidth = 232.0f;
inline constexpr float kRemoteHeight = 196.0f;
inline constexpr std::uint8_t kTagMore = 100;
inline constexpr std::uint8_t kTagHeader = 200;
inline constexpr std::array<std::uint8_t, 5> kActionTags = {0, 1, 2, 3, 4};

struct RemoteFrame {
  double x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const RemoteFrame&, const RemoteFrame&) = default;
};
// The frame of the header, the "More" button or an action button; none for another tag.
std::optional<RemoteFrame> remote_control_frame(std::uint8_t tag) noexcept;
inline constexpr RemoteFrame kNudgeRingFrame{9, 101, 214, 46};
inline constexpr RemoteFrame kStatusDotFrame{14, 14, 8, 8};

// --- Colours.
namespace remote_colors {
inline constexpr Rgba kTextLight{236, 237, 240, 255};
inline constexpr Rgba kTextDark{16, 17, 20, 255};
inline constexpr Rgba kPressed{18, 19, 22, 255};
inline constexpr Rgba kNeutral{39, 42, 49, 255};
inline constexpr Rgba kNeutralHover{49, 52, 60, 255};
inline constexpr Rgba kLiveIdle{51, 54, 62, 255};
inline constexpr Rgba kLiveHover{61, 64, 73, 255};
inline constexpr Rgba kOutlineBorder{108, 115, 132, 255};
inline constexpr Rgba kPanelBackground{23, 24, 28, 255};
inline constexpr Rgba kPanelBorder{58, 62, 71, 255};
inline constexpr Rgba kGrip{185, 189, 196, 255};
inline constexpr Rgba kDotLive{255, 90, 82, 255};
inline constexpr Rgba kDotPaused{185, 189, 196, 255};
}  // namespace remote_colors

double relative_luminance(Rgba colour) noexcept;
double contrast_ratio(double luminance_a, double luminance_b) noexcept;

struct RemotePalette {
  Rgba fill;
  Rgba text;
  Rgba border;
  friend bool operator==(const RemotePalette&, const RemotePalette&) = default;
};
RemotePalette remote_palette(Rgba accent) noexcept;
Rgba mix_away_from_text(Rgba colour, Rgba text, double amount) noexcept;
Rgba readable_variant(Rgba colour, std::span<const Rgba> references, bool darken, double minimum_ratio) noexcept;

// --- Titles, symbols, tooltips.
std::string remote_button_title(std::uint8_t tag, const RemoteView& view);
// The symbol names the button tries in order (none for Open Studio), and their size.
std::vector<std::string_view> remote_button_symbols(std::uint8_t tag, const RemoteView& view);
double remote_symbol_size(std::uint8_t tag) noexcept;
std::string remote_button_tooltip(std::uint8_t tag, const RemoteView& view);
std::string_view remote_layout_short_name(core::LayoutKind layout) noexcept;
core::LayoutKind next_remote_layout(core::LayoutKind layout) noexcept;

// --- The plain attribute model the panel draws and reports to accessibility.
enum class RemoteRole : std::uint8_t { Button, CheckBox, MenuButton };

struct RemoteButtonStyle {
  std::optional<Rgba> background;  // none: nothing painted
  std::optional<Rgba> border;      // 1 point when present
  Rgba content = remote_colors::kTextLight;
  double alpha = 1.0;
  friend bool operator==(const RemoteButtonStyle&, const RemoteButtonStyle&) = default;
};

struct RemoteButtonModel {
  std::uint8_t tag = 0;
  std::string title;                // the label and the accessible name
  std::optional<std::string> symbol;  // the drawing shown, none before the first apply
  bool has_image_view = true;       // false for Open Studio
  RemoteFrame label_frame;
  RemoteFrame image_frame;
  bool image_hidden = false;
  std::string tooltip;              // also the accessible description
  bool enabled = true;
  RemoteRole role = RemoteRole::Button;
  int value = 0;                    // check boxes: 1 checked
  bool hovered = false;
  bool pressed = false;
  RemoteButtonStyle style;
};

// Measures a label's text: (width, height) in points for a size and weight.
enum class RemoteFontWeight : std::uint8_t { Medium, Semibold };
using RemoteTextMeasure = std::function<std::pair<double, double>(std::string_view text, double size,
                                                                  RemoteFontWeight weight)>;

struct RemoteContent {
  std::array<RemoteButtonModel, 5> buttons;
  bool more_hovered = false;
  bool more_pressed = false;
  std::optional<Rgba> more_background;
  std::string status_text;
  RemoteFrame status_frame{29, 0, 145, 0};
  Rgba dot = remote_colors::kDotPaused;
  Rgba ring_border;
  bool ring_visible = false;
  bool pulse = false;  // the ring's opacity pulses 0.2 ↔ 1.0
  bool reduce_motion = false;
  std::optional<RemoteView> last_view;  // none: never applied
  // How often an apply did any work: an unchanged view counts nothing.
  std::uint64_t applied_changes = 0;
};

RemoteContent new_remote_content();

// Applies `view`; false, touching nothing, when it equals the last applied view and reduce
// motion is unchanged. Labels are relaid out only when their title or symbol changed.
// `symbol_exists` answers whether a symbol name has a drawing.
bool apply_remote_view(RemoteContent& content, const RemoteView& view, bool reduce_motion,
                       const RemoteTextMeasure& measure,
                       const std::function<bool(std::string_view)>& symbol_exists);
// Recolours one control from its hover/press state and the last applied view.
void restyle_remote_control(RemoteContent& content, std::uint8_t tag);
RemoteButtonModel* remote_button(RemoteContent& content, std::uint8_t tag) noexcept;

// --- The "More" menu.
struct RemoteMenuItem {
  bool separator = false;
  std::string_view title;
  std::uint8_t tag = 0;  // 1…5; the menu action is tag − 1
  bool enabled = true;
  std::string_view tooltip;  // empty: none
};
std::vector<RemoteMenuItem> remote_menu_items(const RemoteView& view);
// Menu item tags 1…5 give Menu(tag − 1); others nothing.
std::optional<RemoteAction> remote_menu_action(std::int64_t tag) noexcept;
// Button tags 0…4 give Button(tag); others nothing.
std::optional<RemoteAction> remote_button_action(std::int64_t tag) noexcept;

// --- Press, hover and drag: one machine over every control of the panel.
struct RemotePoint {
  double x = 0, y = 0;
};
class RemotePressMachine {
 public:
  enum class Press : std::uint8_t { Nothing, OpenMenu, StartDrag, Pressed };
  // `has_target`: whether the last applied view has a Blur target.
  Press press(RemoteContent& content, std::uint8_t tag, RemotePoint in_window);
  // The pointer entered or left a control (a leave also drops its press).
  void enter(RemoteContent& content, std::uint8_t tag);
  void leave(RemoteContent& content, std::uint8_t tag);
  // The header's drag: the new window origin for a pointer now at `in_window` of the
  // window whose origin is `origin`; none without a drag.
  [[nodiscard]] std::optional<RemotePoint> drag_origin(RemotePoint origin, RemotePoint in_window) const;
  // The release: true in `ended_drag` when a drag ended (the caller clamps and reports);
  // the action to dispatch for a press released inside its control.
  struct Release {
    bool ended_drag = false;
    std::optional<RemoteAction> action;
  };
  Release release(RemoteContent& content, std::uint8_t tag, RemotePoint in_control);
  // Accessibility's press: the action of tags 0…4 (none for Blur without a target).
  [[nodiscard]] static std::optional<RemoteAction> perform_press(const RemoteContent& content, std::uint8_t tag);
  [[nodiscard]] bool dragging() const noexcept { return drag_start_.has_value(); }
  void cancel_drag() noexcept { drag_start_.reset(); }

 private:
  std::optional<RemotePoint> drag_start_;
};

// --- Keeping the panel on a screen (desktop coordinates, 32-bit floats).
core::Rect clamp_rect_onto_screens(const core::Rect& rect, std::span<const core::Rect> screens) noexcept;

}  // namespace brelvano::platform
