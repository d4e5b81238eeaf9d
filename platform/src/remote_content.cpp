// The remote's content: titles, symbols, tooltips, accessibility attributes, layout and
// style of its buttons from a RemoteView, and the items of its "More" menu.

#include <cmath>
#include <fmt/format.h>

#include "brelvano/platform/remote_content.hpp"

namespace brelvano::platform {
namespace {

using core::LayoutKind;
namespace colors = remote_colors;

// Turns a RemoteView into a stored RemoteContent model that drawing code can read without going
// back to the view. new_remote_content must run first because it gives the buttons their tags;
// apply_remote_view then fills in text, symbols, layout and state, and has restyle_remote_control
// choose the colours. Hover and press flags sit in the same model, so restyling can also run alone
// when only a flag has changed. Button tags 0 to 4 and menu tags 1 to 5 both end up as
// RemoteAction indexes 0 to 4, which the name tables use as subscripts.
constexpr std::array<std::string_view, 5> kButtonNames = {"nextLayout", "drawTools", "blurWindow", "sharing",
                                                          "openStudio"};
constexpr std::array<std::string_view, 5> kMenuNames = {"undoInk", "focusNext", "focusPrevious", "stopSession",
                                                        "hideRemote"};
constexpr std::array<std::string_view, 5> kButtonDebug = {"NextLayout", "DrawTools", "BlurWindow", "Sharing",
                                                          "OpenStudio"};
constexpr std::array<std::string_view, 5> kMenuDebug = {"UndoInk", "FocusNext", "FocusPrevious", "StopSession",
                                                        "HideRemote"};

// Indexed by button tag, as x, y, width, height. The rows share their outer edges: three 64-wide
// buttons with gaps of 8 end at 156 + 64 = 220, and the wide ones at 12 + 208 = 220.
// apply_remote_view repeats the widths and heights as plain numbers when it lays out labels, so a
// size changed here has to change there too.
constexpr std::array<RemoteFrame, 5> kButtonFrames = {
    RemoteFrame{12, 36, 64, 58}, RemoteFrame{84, 36, 64, 58}, RemoteFrame{156, 36, 64, 58},
    RemoteFrame{12, 104, 208, 40}, RemoteFrame{12, 152, 208, 32}};

// Halves away from zero.
double round_point(double v) noexcept { return std::round(v); }

// Covers both ways of having no target: no view applied yet, or a view without one.
bool has_target(const std::optional<RemoteView>& view) noexcept { return view && view->target.has_value(); }

}  // namespace

// The range test comes before the lookup because subscripting the array is unchecked. The returned
// view refers to a string literal, so it stays valid for the life of the program.
std::string_view remote_action_name(RemoteAction action) noexcept {
  if (action.index >= 5) return {};
  return action.kind == RemoteAction::Kind::Button ? kButtonNames[action.index] : kMenuNames[action.index];
}

std::string remote_action_debug(RemoteAction action) {
  if (action.index >= 5) return "Unknown";
  return action.kind == RemoteAction::Kind::Button ? fmt::format("Button({})", kButtonDebug[action.index])
                                                   : fmt::format("Menu({})", kMenuDebug[action.index]);
}

// Positions are relative to the panel. add_control uses the whole frame, while hit tests and
// drawing use just the width and height, as they work in the control's own coordinates.
std::optional<RemoteFrame> remote_control_frame(std::uint8_t tag) noexcept {
  if (tag < kButtonFrames.size()) return kButtonFrames[tag];
  if (tag == kTagMore) return RemoteFrame{196, 7, 28, 22};
  if (tag == kTagHeader) return RemoteFrame{0, 0, 194, 36};
  return std::nullopt;
}

std::string_view remote_layout_short_name(LayoutKind layout) noexcept {
  switch (layout) {
    case LayoutKind::AutoGrid: return "Grid";
    case LayoutKind::FocusFilmstrip: return "Focus";
    case LayoutKind::FollowActive: return "Follow";
    case LayoutKind::Freeform: return "Free";
  }
  // Reached only by a value outside the four enumerators. The switch has no default, so a compiler
  // with switch warnings on can point out a newly added layout.
  return "Grid";
}

// A closed cycle of four: starting from Freeform it wraps to AutoGrid, and four steps lead back to
// the start. The layout button's tooltip uses it to name what comes next.
LayoutKind next_remote_layout(LayoutKind layout) noexcept {
  switch (layout) {
    case LayoutKind::AutoGrid: return LayoutKind::FocusFilmstrip;
    case LayoutKind::FocusFilmstrip: return LayoutKind::FollowActive;
    case LayoutKind::FollowActive: return LayoutKind::Freeform;
    case LayoutKind::Freeform: return LayoutKind::AutoGrid;
  }
  return LayoutKind::AutoGrid;
}

// The title doubles as the accessible name of the button. Only tag 3 depends on the view, so its
// label is the one that gets measured again when sharing starts or pauses.
std::string remote_button_title(std::uint8_t tag, const RemoteView& view) {
  switch (tag) {
    case 0: return "Layout";
    case 1: return "Draw";
    case 2: return "Blur";
    case 3: return view.live ? "Pause sharing" : "Go Live";
    case 4: return "Open Studio";
    default: return {};
  }
}

// Candidates in order of preference: apply_remote_view takes the first that symbol_exists accepts,
// so later names matter only when earlier ones are unavailable. Tag 4 gets none, in line with its
// has_image_view being false.
std::vector<std::string_view> remote_button_symbols(std::uint8_t tag, const RemoteView& view) {
  switch (tag) {
    case 0:
      switch (view.layout) {
        case LayoutKind::AutoGrid: return {"square.grid.2x2", "square.grid.2x2.fill"};
        case LayoutKind::FocusFilmstrip:
          return {"rectangle.bottomthird.inset.filled", "rectangle.split.3x1", "rectangle"};
        case LayoutKind::FollowActive: return {"scope", "viewfinder"};
        case LayoutKind::Freeform: return {"square.on.square", "rectangle.on.rectangle"};
      }
      return {};
    case 1: return {"pencil", "pencil.tip"};
    case 2: return {"drop.halffull", "drop", "eye.slash"};
    case 3:
      if (view.live) return {"pause.fill", "pause"};
      return {"dot.radiowaves.left.and.right", "antenna.radiowaves.left.and.right", "record.circle"};
    default: return {};
  }
}

// Side of the square the symbol is drawn in, which is smaller than its image frame; draw_control
// centres it there. Tag 4 has no symbol and gets 0.
double remote_symbol_size(std::uint8_t tag) noexcept { return tag <= 2 ? 18.0 : (tag == 3 ? 14.0 : 0.0); }

std::string remote_button_tooltip(std::uint8_t tag, const RemoteView& view) {
  switch (tag) {
    case 0:
      // Shows the current layout and the one after it, so AutoGrid reads "Grid → Focus" and
      // Freeform reads "Free → Grid".
      return fmt::format("{} → {}", remote_layout_short_name(view.layout),
                         remote_layout_short_name(next_remote_layout(view.layout)));
    case 1: return view.draw_tools ? "Hide the drawing toolbars" : "Show the drawing toolbars on your shared windows";
    case 2:
      // Has to come before the next line, which dereferences the target.
      if (!view.target) return "No shared window to blur";
      return fmt::format("{} {}", view.target_blurred ? "Unblur" : "Blur", *view.target);
    case 3:
      if (view.live) return "Viewers see your windows. Pause to show the holding card.";
      // Tested after live, so a nudge has no effect on the text while sharing is running.
      if (view.nudge) return "You're in a call and viewers see the holding card.";
      return "Viewers see the holding card. Go Live to show your windows.";
    case 4: return "Bring Brelvano Studio to the front";
    default: return {};
  }
}

RemoteContent new_remote_content() {
  RemoteContent content;
  for (std::uint8_t tag = 0; tag < 5; ++tag) {
    // The tag equals the position in the array. remote_button looks buttons up by position and
    // apply_remote_view by the stored tag, so the two must stay equal.
    auto& button = content.buttons[tag];
    button.tag = tag;
    button.has_image_view = tag != 4;
    button.role = RemoteRole::Button;
  }
  return content;
}

// Gives null for a tag of 5 or more, which callers use to tell buttons from other controls. The
// pointer leads into content and lasts no longer than it.
RemoteButtonModel* remote_button(RemoteContent& content, std::uint8_t tag) noexcept {
  return tag < content.buttons.size() ? &content.buttons[tag] : nullptr;
}

// Brings the model in line with the view and tells whether it did any work, so a false result
// means that nothing needs redrawing. Both callbacks are used during the call and not kept.
bool apply_remote_view(RemoteContent& content, const RemoteView& view, bool reduce_motion,
                       const RemoteTextMeasure& measure, const std::function<bool(std::string_view)>& symbol_exists) {
  // The first call gets past this test because last_view is still empty. The motion setting is
  // compared too, since it decides the pulse although it is not part of the view.
  if (content.last_view && *content.last_view == view && content.reduce_motion == reduce_motion) return false;
  // Both old values must be read here, before last_view and, near the end, reduce_motion are
  // overwritten.
  const bool nudge_before = content.last_view ? content.last_view->nudge : false;
  const bool motion_changed = content.reduce_motion != reduce_motion;
  // Stored ahead of the loop because restyle_remote_control takes its colours from last_view;
  // stored later, the buttons would be styled for the previous view.
  content.last_view = view;
  const bool target = view.target.has_value();

  for (auto& button : content.buttons) {
    const std::uint8_t tag = button.tag;
    bool changed = false;
    if (auto title = remote_button_title(tag, view); title != button.title) {
      button.title = std::move(title);
      changed = true;
    }
    if (button.has_image_view) {
      // Stays empty when no candidate exists. The image is then hidden, and a wide button centres
      // its label alone.
      std::optional<std::string> found;
      for (const auto name : remote_button_symbols(tag, view)) {
        if (symbol_exists(name)) {
          found = std::string(name);
          break;
        }
      }
      if (found != button.symbol) {
        button.symbol = std::move(found);
        changed = true;
      }
    }
    if (changed) {
      const bool wide = tag >= 3;
      // Size and weight must match what draw_control passes to draw_text, or the label would be
      // placed by the measurements of a different font.
      const auto [lw, lh] = measure(button.title, tag <= 2 ? 11.0 : 13.0,
                                    tag == 3 ? RemoteFontWeight::Semibold : RemoteFontWeight::Medium);
      if (wide) {
        const double h = tag == 3 ? 40.0 : 32.0;
        const bool shows_image = button.has_image_view && button.symbol.has_value();
        const double icon = shows_image ? 18.0 : 0.0;
        const double gap = shows_image ? 6.0 : 0.0;
        // Centres icon, gap and label as one group in the 208-wide button. With an icon and a
        // label 90 wide, (208 - 18 - 6 - 90) / 2 = 47, so the icon starts at 47 and the label at
        // 71; without an icon the label starts at 59.
        const double x0 = round_point((208.0 - icon - gap - lw) / 2.0);
        button.image_hidden = !shows_image;
        button.image_frame = {x0, round_point((h - 18.0) / 2.0), 18, 18};
        button.label_frame = {x0 + icon + gap, round_point((h - lh) / 2.0), lw, lh};
      } else {
        button.image_hidden = !button.symbol.has_value();
        button.image_frame = {0, 8, 64, 24};
        // The label has a band 15 high that starts at 36. A text height of 13 gives 1 + 36 = 37.
        // The width is fixed at 60 because draw_text centres the text inside it.
        button.label_frame = {2, round_point((15.0 - lh) / 2.0) + 36.0, 60, lh};
      }
    }
    // From here on the work is done whether or not the title or symbol changed, because a new
    // target name or blur state can leave both as they were.
    button.tooltip = remote_button_tooltip(tag, view);
    button.enabled = !(tag == 2 && !target);
    if (tag == 1 || tag == 2) {
      button.role = RemoteRole::CheckBox;
      // Needs a target as well as the blurred flag, so a flag left set without a target still
      // reads as unchecked.
      button.value = tag == 1 ? (view.draw_tools ? 1 : 0) : (target && view.target_blurred ? 1 : 0);
    } else {
      button.role = RemoteRole::Button;
      button.value = 0;
    }
    restyle_remote_control(content, tag);
  }

  content.status_text = view.live ? "Live" : "Paused";
  const auto [sw, sh] = measure(content.status_text, 12.0, RemoteFontWeight::Semibold);
  (void)sw;
  // Only the height is measured, for vertical centring in the 36-high header: a height of 15 gives
  // 10.5, which rounds to 11.
  content.status_frame = {29, round_point((36.0 - sh) / 2.0), 145, sh};
  content.dot = view.live ? colors::kDotLive : colors::kDotPaused;
  content.ring_border = remote_palette(view.accent).border;
  // Ring and pulse are touched only when the nudge or the motion setting changes, so other updates
  // leave a running pulse alone. Reduced motion keeps the ring but stops its pulse.
  if (view.nudge != nudge_before || motion_changed) {
    content.ring_visible = view.nudge;
    content.pulse = view.nudge && !reduce_motion;
  }
  content.reduce_motion = reduce_motion;
  restyle_remote_control(content, kTagMore);
  ++content.applied_changes;
  return true;
}

// Works out the colours from the flags and last_view, with pressed taking priority over hovered.
// It changes the model only; the caller has to queue the redraw.
void restyle_remote_control(RemoteContent& content, std::uint8_t tag) {
  if (tag == kTagMore) {
    content.more_background = content.more_pressed   ? std::optional(colors::kPressed)
                              : content.more_hovered ? std::optional(colors::kNeutralHover)
                                                     : std::nullopt;
    return;
  }
  auto* button = remote_button(content, tag);
  if (button == nullptr) return;
  const RemoteView view = content.last_view.value_or(RemoteView{});
  const bool disabled = tag == 2 && !has_target(content.last_view);
  // The flags may still be set from before the target went away, so a disabled button ignores them
  // instead of looking hovered.
  const bool h = disabled ? false : button->hovered;
  const bool p = disabled ? false : button->pressed;
  const auto palette = remote_palette(view.accent);
  const auto neutral = [&] {
    return RemoteButtonStyle{p ? colors::kPressed : h ? colors::kNeutralHover : colors::kNeutral, std::nullopt,
                             colors::kTextLight, 1.0};
  };
  const auto accent = [&](bool bordered) {
    // The palette fill shifts by 0.12 on hover and 0.24 when pressed, and by nothing otherwise.
    const Rgba fill = mix_away_from_text(palette.fill, palette.text, p ? 0.24 : h ? 0.12 : 0.0);
    return RemoteButtonStyle{fill, bordered ? std::optional(palette.border) : std::nullopt, palette.text, 1.0};
  };
  RemoteButtonStyle style;
  switch (tag) {
    case 0: style = neutral(); break;
    case 1: style = view.draw_tools ? accent(true) : neutral(); break;
    case 2: style = (view.target && view.target_blurred) ? accent(true) : neutral(); break;
    case 3:
      style = view.live ? RemoteButtonStyle{p ? colors::kPressed : h ? colors::kLiveHover : colors::kLiveIdle,
                                            std::nullopt, colors::kTextLight, 1.0}
                        : accent(false);
      break;
    case 4:
      style = {p ? std::optional(colors::kPressed) : h ? std::optional(colors::kNeutral) : std::nullopt,
               colors::kOutlineBorder, colors::kTextLight, 1.0};
      break;
    default: break;
  }
  // Drawing multiplies this into the alpha of background, border and content, so an opaque colour
  // ends up at 0.38.
  if (disabled) style.alpha = 0.38;
  button->style = style;
}

// Moving the focus needs at least two sources, so both focus items are disabled at a count of 0 or
// 1. Separators carry tag 0, which remote_menu_action rejects.
std::vector<RemoteMenuItem> remote_menu_items(const RemoteView& view) {
  const bool several = view.source_count > 1;
  return {
      {false, "Undo drawing", 1, true, "Remove your last drawing stroke."},
      {true, {}, 0, true, {}},
      {false, "Focus next window", 2, several, {}},
      {false, "Focus previous window", 3, several, {}},
      {true, {}, 0, true, {}},
      {false, "End share", 4, true, "Stop capturing and close the Brelvano Presenter window."},
      {false, "Hide remote", 5, true, "Hide this remote until you next switch away from Brelvano Studio."},
  };
}

// Menu tags start at 1, so 4 becomes index 3, "stopSession". A widget with no tag attached reads
// as 0 and yields no action.
std::optional<RemoteAction> remote_menu_action(std::int64_t tag) noexcept {
  if (tag < 1 || tag > 5) return std::nullopt;
  return RemoteAction{RemoteAction::Kind::Menu, static_cast<std::uint8_t>(tag - 1)};
}

std::optional<RemoteAction> remote_button_action(std::int64_t tag) noexcept {
  // The range is tested on the wide type: after the cast to eight bits, 256 would pass for button
  // 0.
  if (tag < 0 || tag > 4) return std::nullopt;
  return RemoteAction{RemoteAction::Kind::Button, static_cast<std::uint8_t>(tag)};
}

}  // namespace brelvano::platform
