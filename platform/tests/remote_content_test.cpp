/*
 * Checks what the floating remote shows and how it answers the pointer, without opening a window.
 * A view is applied to a content value, which then holds each button's text, style, frames and
 * state; the press machine changes the styles in that same value and reports actions. Text
 * measuring and symbol lookup are passed in as functions, so the layout numbers don't depend on
 * fonts. The palette, the menu and the clamping of the panel to a screen are tested as plain
 * functions.
 */
#include "brelvano/platform/remote_content.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <span>
#include <vector>
#include <string>

namespace brelvano::platform {
namespace {

using core::LayoutKind;
namespace colors = remote_colors;

std::pair<double, double> fixed_measure(std::string_view text, double size, RemoteFontWeight) {
  return {static_cast<double>(text.size()) * size * 0.5, size + 3.0};
}
// Claims a drawing for every symbol, so icons are shown unless a test passes its own function.
bool every_symbol(std::string_view) { return true; }

// Applies one view to fresh content, so no state is carried over from an earlier view.
RemoteContent applied(const RemoteView& view, bool reduce_motion = false) {
  auto content = new_remote_content();
  (void)apply_remote_view(content, view, reduce_motion, fixed_measure, every_symbol);
  return content;
}

TEST(RemotePalette, TextAndFillFollowTheAccentsContrast) {
  struct Case {
    Rgba accent;
    Rgba text;
    Rgba fill;
  };
  const std::array<Case, 3> cases = {{
      {{255, 255, 255, 255}, colors::kTextDark, {255, 255, 255, 255}},
      {{0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 0, 255}},
      // Alpha never reaches the palette.
      {{0, 0, 0, 10}, {255, 255, 255, 255}, {0, 0, 0, 255}},
  }};
  for (const auto& c : cases) {
    const auto palette = remote_palette(c.accent);
    EXPECT_EQ(palette.text, c.text) << int(c.accent.r);
    EXPECT_EQ(palette.fill, c.fill) << int(c.accent.r);
  }
  const double white_on_dark =
      contrast_ratio(relative_luminance({255, 255, 255, 255}), relative_luminance(colors::kTextDark));
  EXPECT_NEAR(white_on_dark, 18.9, 0.05);
  // The extremes of the ratio: (1 + 0.05) / (0 + 0.05) = 21, which no pair of colours can exceed.
  EXPECT_NEAR(contrast_ratio(1.0, 0.0), 21.0, 1e-9);
}

TEST(RemotePalette, ALowLuminanceAccentKeepsWhiteTextWhenDarkTextContrastsBetter) {
  // A mid grey: dark text contrasts better than white, yet its luminance is below 0.3.
  const Rgba grey{140, 140, 140, 255};
  const double l = relative_luminance(grey);
  ASSERT_LT(l, 0.3);
  // The luminance is about 0.26, giving roughly 3.4 to 1 against white and 5.6 to 1 against the
  // dark text. These two checks make sure the grey really is such a case before the palette is
  // judged.
  ASSERT_LT(contrast_ratio(l, 1.0), contrast_ratio(l, relative_luminance(colors::kTextDark)));
  const auto palette = remote_palette(grey);
  EXPECT_EQ(palette.text, (Rgba{255, 255, 255, 255}));
  EXPECT_GE(contrast_ratio(relative_luminance(palette.fill), 1.0), 7.0) << "the fill is darkened until it reads";
  const double lb = relative_luminance(palette.border);
  // The border is seen against both the panel and the neutral buttons, so it has to reach 3 to 1
  // on each of them.
  EXPECT_GE(contrast_ratio(lb, relative_luminance(colors::kPanelBackground)), 3.0);
  EXPECT_GE(contrast_ratio(lb, relative_luminance(colors::kNeutral)), 3.0);
}

TEST(RemotePalette, AnUnreachableRatioEndsInBlackOrWhite) {
  const std::array<Rgba, 2> greys = {{{128, 128, 128, 255}, {129, 129, 129, 255}}};
  // A ratio of 30 is above the possible 21, so the search runs to its end: black when darkening,
  // white when lightening. It must stop there and not loop.
  EXPECT_EQ(readable_variant({120, 60, 60, 255}, greys, true, 30.0), (Rgba{0, 0, 0, 255}));
  EXPECT_EQ(readable_variant({120, 60, 60, 255}, greys, false, 30.0), (Rgba{255, 255, 255, 255}));
}

TEST(RemotePalette, MixingMovesAwayFromTheText) {
  // With white text the colour moves towards black: half of 200, 100 and 50 is 100, 50 and 25.
  EXPECT_EQ(mix_away_from_text({200, 100, 50, 255}, {255, 255, 255, 255}, 0.5), (Rgba{100, 50, 25, 255}));
  // With dark text it moves towards white, and an amount above 1 stops at white instead of
  // overflowing a channel.
  EXPECT_EQ(mix_away_from_text({200, 100, 50, 255}, colors::kTextDark, 2.0), (Rgba{255, 255, 255, 255}));
}

TEST(RemoteContent, TitlesAndTooltipsFollowTheView) {
  struct Case {
    std::uint8_t tag;
    RemoteView view;
    std::string title;
    std::string tooltip;
  };
  RemoteView freeform;
  freeform.layout = LayoutKind::Freeform;
  RemoteView grid;
  RemoteView targeted;
  targeted.target = "Safari";
  RemoteView blurred = targeted;
  blurred.target_blurred = true;
  RemoteView live;
  live.live = true;
  RemoteView nudged;
  nudged.nudge = true;
  RemoteView tools;
  tools.draw_tools = true;
  // The tag is the index of the button. The layout tooltip names the current layout and the one a
  // press leads to; a default view is in Grid. The cases with a target show that its name goes
  // into the blur tooltip, and that the verb follows whether it is already blurred.
  const std::array<Case, 10> cases = {{
      {0, freeform, "Layout", "Free → Grid"},
      {0, grid, "Layout", "Grid → Focus"},
      {1, tools, "Draw", "Hide the drawing toolbars"},
      {1, grid, "Draw", "Show the drawing toolbars on your shared windows"},
      {2, grid, "Blur", "No shared window to blur"},
      {2, targeted, "Blur", "Blur Safari"},
      {2, blurred, "Blur", "Unblur Safari"},
      {3, live, "Pause sharing", "Viewers see your windows. Pause to show the holding card."},
      {3, nudged, "Go Live", "You're in a call and viewers see the holding card."},
      {3, grid, "Go Live", "Viewers see the holding card. Go Live to show your windows."},
  }};
  for (const auto& c : cases) {
    const auto content = applied(c.view);
    EXPECT_EQ(content.buttons[c.tag].title, c.title) << c.tooltip;
    EXPECT_EQ(content.buttons[c.tag].tooltip, c.tooltip);
  }
  EXPECT_EQ(applied(grid).buttons[4].tooltip, "Bring Brelvano Studio to the front");
}

TEST(RemoteContent, BlurWithoutATargetIsDisabledAndIgnoresThePointer) {
  auto content = applied(RemoteView{});
  // A reference into the content, so the checks below see what the machine does to the button.
  auto& blur = content.buttons[2];
  EXPECT_FALSE(blur.enabled);
  EXPECT_DOUBLE_EQ(blur.style.alpha, 0.38);
  EXPECT_EQ(blur.role, RemoteRole::CheckBox);
  EXPECT_EQ(blur.value, 0);
  RemotePressMachine machine;
  machine.enter(content, 2);
  EXPECT_EQ(blur.style.background, colors::kNeutral) << "no hover colour while disabled";
  EXPECT_EQ(machine.press(content, 2, {}), RemotePressMachine::Press::Nothing);
  // The release is inside the button, so it is the refused press that leaves it without an action.
  EXPECT_FALSE(machine.release(content, 2, {5, 5}).action);
  // The direct press, which needs no pointer or machine state, must refuse a disabled button as
  // well.
  EXPECT_FALSE(RemotePressMachine::perform_press(content, 2));

  RemoteView targeted;
  targeted.target = "Notes";
  targeted.target_blurred = true;
  const auto with_target = applied(targeted);
  EXPECT_TRUE(with_target.buttons[2].enabled);
  EXPECT_DOUBLE_EQ(with_target.buttons[2].style.alpha, 1.0);
  // The check box value follows the blur state of the target, and the accent's border marks it as
  // on.
  EXPECT_EQ(with_target.buttons[2].value, 1);
  EXPECT_EQ(with_target.buttons[2].style.border, remote_palette(targeted.accent).border);
}

TEST(RemoteContent, AnUnchangedViewDoesNoWorkAndReduceMotionEndsThePulse) {
  RemoteView view;
  view.nudge = true;
  auto content = new_remote_content();
  ASSERT_TRUE(apply_remote_view(content, view, false, fixed_measure, every_symbol));
  EXPECT_TRUE(content.ring_visible);
  EXPECT_TRUE(content.pulse);
  // The return value says whether anything was applied. Repeating the same view must give false
  // and leave the counter at 1.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(apply_remote_view(content, view, false, fixed_measure, every_symbol));
  EXPECT_EQ(content.applied_changes, 1u);

  // The view is the same, but the motion setting is part of the comparison, so this counts as a
  // change.
  ASSERT_TRUE(apply_remote_view(content, view, true, fixed_measure, every_symbol));
  EXPECT_TRUE(content.ring_visible) << "the ring stays, at full opacity";
  EXPECT_FALSE(content.pulse);
  view.nudge = false;
  ASSERT_TRUE(apply_remote_view(content, view, true, fixed_measure, every_symbol));
  EXPECT_FALSE(content.ring_visible);
}

TEST(RemoteContent, WideButtonsCentreTheirIconAndLabel) {
  RemoteView live;
  live.live = true;
  const auto content = applied(live);
  const auto& pause = content.buttons[3];
  const double lw = 13.0 * 0.5 * std::string("Pause sharing").size();
  // The icon is 18 wide with a gap of 6, in a button of 208 by 40. The label is 13 * 6.5 = 84.5
  // wide, so the pair starts at (208 - 18 - 6 - 84.5) / 2 = 49.75, rounded to 50, and the label at
  // 50 + 24 = 74.
  const double x0 = std::round((208.0 - 18.0 - 6.0 - lw) / 2.0);
  EXPECT_EQ(pause.image_frame, (RemoteFrame{x0, 11, 18, 18}));
  EXPECT_EQ(pause.label_frame, (RemoteFrame{x0 + 24, std::round((40.0 - 16.0) / 2.0), lw, 16}));
  EXPECT_EQ(pause.symbol, "pause.fill");
  // Without a drawing the label is centred alone.
  auto none = new_remote_content();
  (void)apply_remote_view(none, live, false, fixed_measure, [](std::string_view) { return false; });
  EXPECT_TRUE(none.buttons[3].image_hidden);
  // Neither the icon nor its gap is reserved now: (208 - 84.5) / 2 = 61.75, rounded to 62.
  EXPECT_EQ(none.buttons[3].label_frame.x, std::round((208.0 - lw) / 2.0));
}

TEST(RemoteMenu, FocusItemsNeedTwoSources) {
  for (const std::uint64_t count : {0u, 1u, 2u}) {
    RemoteView view;
    view.source_count = count;
    const auto items = remote_menu_items(view);
    // Five entries and two separators, whatever the count: items are disabled rather than removed,
    // so the indexes below hold for each view.
    ASSERT_EQ(items.size(), 7u);
    std::vector<std::pair<std::string, bool>> rows;
    for (const auto& item : items) {
      if (!item.separator) rows.emplace_back(std::string(item.title), item.enabled);
    }
    const bool several = count > 1;
    EXPECT_EQ(rows, (std::vector<std::pair<std::string, bool>>{{"Undo drawing", true},
                                                               {"Focus next window", several},
                                                               {"Focus previous window", several},
                                                               {"End share", true},
                                                               {"Hide remote", true}}))
        << count;
    EXPECT_TRUE(items[1].separator);
    EXPECT_TRUE(items[4].separator);
    EXPECT_EQ(items[6].tooltip, "Hide this remote until you next switch away from Brelvano Studio.");
  }
}

TEST(RemoteMenu, TagsMapToActionsAndOthersToNothing) {
  // Menu tags start at 1 and the action holds the index, so tag 5 gives index 4, hideRemote.
  // Button tags start at 0 and run to 4. Anything else gives no action.
  EXPECT_EQ(remote_menu_action(1), (RemoteAction{RemoteAction::Kind::Menu, 0}));
  EXPECT_EQ(remote_menu_action(5), (RemoteAction{RemoteAction::Kind::Menu, 4}));
  for (const std::int64_t tag : {0, 6, -1, 100}) EXPECT_FALSE(remote_menu_action(tag)) << tag;
  for (const std::int64_t tag : {-1, 5, 100, 200}) EXPECT_FALSE(remote_button_action(tag)) << tag;
  EXPECT_EQ(remote_action_name({RemoteAction::Kind::Menu, 4}), "hideRemote");
  EXPECT_EQ(remote_action_debug({RemoteAction::Kind::Button, 0}), "Button(NextLayout)");
}

TEST(RemotePressMachine, OnlyAPressReleasedInsideWithoutLeavingDispatches) {
  struct Case {
    const char* name;
    bool leave;
    bool come_back;
    RemotePoint release_at;
    bool dispatches;
  };
  // Leaving the button cancels the press for good: in the last case the pointer is back inside at
  // the release and still nothing is sent. The second case never reports a leave, so there the
  // release point alone decides.
  const std::array<Case, 4> cases = {{
      {"inside", false, false, {10, 10}, true},
      {"released outside", false, false, {70, 10}, false},
      {"left, released", true, false, {70, 10}, false},
      {"left, came back, released", true, true, {10, 10}, false},
  }};
  for (const auto& c : cases) {
    auto content = applied(RemoteView{});
    RemotePressMachine machine;
    machine.enter(content, 0);
    ASSERT_EQ(machine.press(content, 0, {}), RemotePressMachine::Press::Pressed);
    EXPECT_EQ(content.buttons[0].style.background, colors::kPressed) << c.name;
    if (c.leave) machine.leave(content, 0);
    if (c.come_back) machine.enter(content, 0);
    const auto released = machine.release(content, 0, c.release_at);
    EXPECT_EQ(released.action.has_value(), c.dispatches) << c.name;
    // The action is read only where one is expected, as the optional is empty in the other cases.
    if (c.dispatches) {
      EXPECT_EQ(*released.action, (RemoteAction{RemoteAction::Kind::Button, 0}));
    }
  }
}

TEST(RemotePressMachine, TheHeaderDragsAndTheMoreButtonOpensTheMenu) {
  auto content = applied(RemoteView{});
  RemotePressMachine machine;
  EXPECT_EQ(machine.press(content, kTagMore, {}), RemotePressMachine::Press::OpenMenu);
  EXPECT_EQ(machine.press(content, kTagHeader, {50, 10}), RemotePressMachine::Press::StartDrag);
  EXPECT_TRUE(machine.dragging());
  // The panel moves by the pointer's distance from where the header was pressed: 1000 + (350 - 50)
  // = 1300 and 500 + (12 - 10) = 502. The grabbed point thus stays under the pointer.
  const auto origin = machine.drag_origin({1000, 500}, {350, 12});
  ASSERT_TRUE(origin);
  EXPECT_DOUBLE_EQ(origin->x, 1300);
  EXPECT_DOUBLE_EQ(origin->y, 502);
  EXPECT_TRUE(machine.release(content, kTagHeader, {}).ended_drag);
  EXPECT_FALSE(machine.dragging());
  // The release ends the drag, so later pointer moves give no new origin.
  EXPECT_FALSE(machine.drag_origin({0, 0}, {1, 1}));
}

TEST(RemoteClamp, APanelIsKeptOnAScreen) {
  const std::array<core::Rect, 2> two = {{{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}};
  const std::array<core::Rect, 1> one = {{{0, 0, 1920, 1080}}};
  struct Case {
    const char* name;
    core::Rect rect;
    std::span<const core::Rect> screens;
    core::Rect expected;
  };
  // The screen with the most overlap is chosen, then the panel is moved inside it: 1920 - 232 =
  // 1688. At 1800 the split is 120 to 112 in favour of the first screen; at 1804 it is 116 each
  // and the later one wins. Off every screen, the bottom limit is 1080 - 196 = 884. Without
  // screens the position isn't even rounded.
  const std::array<Case, 7> cases = {{
      {"half off the right edge", {1800, 100, 232, 196}, one, {1688, 100, 232, 196}},
      {"overlapping two, more on the first", {1800, 100, 232, 196}, two, {1688, 100, 232, 196}},
      {"an exact tie goes to the later screen", {1804, 100, 232, 196}, two, {1920, 100, 232, 196}},
      {"off every screen: the nearest", {-900, 2000, 232, 196}, two, {0, 884, 232, 196}},
      {"wider than the screen: its left edge", {300, 10, 4000, 100}, one, {0, 10, 4000, 100}},
      {"rounded half away from zero", {10.5f, 20.4f, 232, 196}, one, {11, 20, 232, 196}},
      {"no screens: unchanged", {-5000.25f, 3, 232, 196}, {}, {-5000.25f, 3, 232, 196}},
  }};
  for (const auto& c : cases) EXPECT_EQ(clamp_rect_onto_screens(c.rect, c.screens), c.expected) << c.name;
}

}  // namespace
}  // namespace brelvano::platform
