// Where the outline, the tab and the toolbar go for a window on its screen, and the order
// checks the follower runs against the on-screen list.

#include <gtest/gtest.h>

#include <vector>

#include "brelvano/platform/highlight_layout.hpp"
#include "brelvano/platform/window_highlight.hpp"

namespace brelvano::platform {
namespace {

using core::Rect;

// The flags run top left, top right, bottom left, bottom right, and true means rounded. The square
// corner is the one where a panel meets a corner of the outline.
constexpr CornerSet kSquareBottomLeft{true, true, false, true};
constexpr CornerSet kSquareTopRight{true, false, true, true};
constexpr CornerSet kSquareTopLeft{false, true, true, true};

// The border is 2 wide on every side: the corner moves by -2 and each dimension grows by 4, as in
// 800 + 4 = 804.
TEST(HighlightLayout, OutlineGrowsTheClientAreaByItsBorder) {
  EXPECT_EQ(outline_frame(Rect{100, 200, 800, 600}), (Rect{98, 198, 804, 604}));
}

// The window is the client area without its outline. The title bar is the height of the window
// manager's bar above it, with 0 for none.
struct TabCase {
  const char* name;
  Rect window;
  std::vector<Rect> screens;
  float title_bar;
  PanelPlacement expected;
};

TEST(HighlightLayout, TabTakesTheFirstPlacementThatFits) {
  const Rect big{0, 0, 3840, 2160};
  const Rect below_panel{0, 25, 1920, 1055};
  // The first number expected is the placement: 0 on top, 1 left, 2 right, 3 in the title bar, 4
  // inside. On top, the tab ends where the outline starts: 198 - 20 = 178. Near the right edge,
  // 1848 + 120 passes 1920, so it moves back to 1800 and, no longer meeting the outline's corner,
  // is round all over. Beside the outline its top is held at the screen's 25.
  const std::vector<TabCase> cases = {
      {"on top of the outline", {100, 200, 800, 600}, {big}, 20, {0, {98, 178, 120, 20}, kSquareBottomLeft}},
      {"no screens: always on top", {100, 200, 800, 600}, {}, 0, {0, {98, 178, 120, 20}, kSquareBottomLeft}},
      {"pushed in from the right edge", {1850, 200, 60, 60}, {Rect{0, 0, 1920, 1080}}, 0,
       {0, {1800, 178, 120, 20}, kAllRound}},
      {"top of the screen: left of the outline", {300, 0, 800, 600}, {below_panel}, 0,
       {1, {178, 25, 120, 20}, kSquareTopRight}},
      {"top left corner: right of the outline", {0, 0, 800, 600}, {below_panel}, 0,
       {2, {802, 25, 120, 20}, kSquareTopLeft}},
      {"filling the screen: the manager's title bar", {0, 45, 1920, 1035}, {below_panel}, 20,
       {3, {84, 25, 120, 20}, kAllRound}},
      {"a maximised window's lower bar: the tab ends at the client", {0, 19, 3840, 2141}, {Rect{0, 0, 3840, 2160}}, 19,
       {3, {84, -1, 120, 20}, kAllRound}},
      {"filling the screen without a title bar: inside", {0, 45, 1920, 1035}, {below_panel}, 0,
       {4, {8, 101, 120, 20}, kAllRound}},
      {"a title bar lower than the tab: inside", {0, 45, 1920, 1035}, {below_panel}, 12,
       {4, {8, 101, 120, 20}, kAllRound}},
      {"narrower than the tab and the title bar's ends: inside", {0, 45, 200, 1035}, {Rect{0, 25, 200, 1055}}, 20,
       {4, {8, 101, 120, 20}, kAllRound}},
  };
  for (const auto& c : cases) {
    // The title bar placement starts 84 in and ends at the client's top: 45 - 20 = 25, or 19 - 20
    // = -1, where one unit above the screen is accepted. A bar of 12 is too low, and in a window
    // 200 wide 84 + 120 = 204 doesn't fit. The tab then goes inside, 8 across and 56 down from the
    // client's corner.
    EXPECT_EQ(place_tab(c.window, PanelSize{120, 20}, c.screens, c.title_bar), c.expected) << c.name;
  }
}

TEST(HighlightLayout, ToolbarGoesBelowAboveOrInside) {
  const Rect screen{0, 0, 1920, 1080};
  const PanelSize bar{448, 30};
  // Below, the bar starts at the outline's bottom left: 198 + 604 = 802.
  EXPECT_EQ(place_toolbar({100, 200, 800, 600}, bar, std::vector<Rect>{screen}),
            (PanelPlacement{0, {98, 802, 448, 30}, kSquareTopLeft}));
  // The outline ends at 498 + 584 = 1082, past the screen's 1080, so the bar goes above and lines
  // up on the right: 902 - 448 = 454. That is why its bottom right corner is the square one.
  EXPECT_EQ(place_toolbar({100, 500, 800, 580}, bar, std::vector<Rect>{screen}),
            (PanelPlacement{1, {454, 468, 448, 30}, CornerSet{true, true, true, false}}));
  // The outline is only 404 wide, less than the bar's 448, so the bar goes inside, 8 from the
  // client's left and bottom: 1080 - 30 - 8 = 1042.
  EXPECT_EQ(place_toolbar({100, 500, 400, 580}, bar, std::vector<Rect>{screen}),
            (PanelPlacement{2, {108, 1042, 448, 30}, kAllRound}));
  // With no screens there is nothing to run out of, so the first placement stands, as it does for
  // the tab.
  EXPECT_EQ(place_toolbar({100, 500, 400, 580}, bar, std::vector<Rect>{}).placement, 0);
}

TEST(HighlightLayout, LabelsAreDarkOnLightColours) {
  EXPECT_EQ(label_color({0x8e, 0x8e, 0x93, 255}), (core::Rgba{255, 255, 255, 255}));
  EXPECT_EQ(label_color({0xff, 0xd6, 0x0a, 255}), (core::Rgba{20, 21, 24, 255}));
}

// Sets just the number and the owner; the other fields keep their defaults.
capture::OnscreenWindow listed(std::uint64_t number, std::uint32_t pid) {
  capture::OnscreenWindow w;
  w.number = number;
  w.owner_pid = pid;
  return w;
}

TEST(HighlightOrder, OverlaysMustStandDirectlyAboveTheTarget) {
  constexpr std::uint64_t kTarget = 10, kOutline = 20, kTab = 21;
  const std::vector<std::uint64_t> overlays = {kOutline, kTab};
  struct Case {
    const char* name;
    std::vector<capture::OnscreenWindow> windows;
    bool expected;
  };
  // The lists run from front to back. Windows of the target's own process may stand between, but
  // pid 0 means unknown and never counts as the same process, even when the target's pid is 0 too.
  // A missing overlay fails the check, while a missing target passes, since there is nothing to
  // compare with.
  const std::vector<Case> cases = {
      {"directly above", {listed(kTab, 999), listed(kOutline, 999), listed(kTarget, 100)}, true},
      {"the target's own menu between", {listed(kTab, 999), listed(kOutline, 999), listed(30, 100), listed(kTarget, 100)},
       true},
      {"another process between", {listed(kTab, 999), listed(30, 200), listed(kOutline, 999), listed(kTarget, 100)},
       false},
      {"an unknown process between", {listed(kTab, 999), listed(30, 0), listed(kOutline, 999), listed(kTarget, 0)},
       false},
      {"the target raised over them", {listed(kTarget, 100), listed(kTab, 999), listed(kOutline, 999)}, false},
      {"an overlay not listed", {listed(kTab, 999), listed(kTarget, 100)}, false},
      {"the target not listed", {listed(kTab, 999), listed(kOutline, 999)}, true},
      {"an empty list", {}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(overlays_directly_above(c.windows, kTarget, overlays), c.expected) << c.name;
}

TEST(HighlightOrder, ToolbarAndTabStandInFrontOfTheInputLayer) {
  OverlayNumbers numbers;
  numbers.outline = 20;
  numbers.tab = 21;
  numbers.toolbar = 41;
  numbers.input_layer = 40;
  numbers.ordered_in = {20, 21, 41, 40};
  // Only the places of tab and toolbar relative to the input layer matter here; the outline may
  // stand between them.
  EXPECT_TRUE(overlay_order_ok(std::vector{listed(21, 1), listed(41, 1), listed(20, 1), listed(40, 1)}, numbers));
  EXPECT_FALSE(overlay_order_ok(std::vector{listed(21, 1), listed(40, 1), listed(41, 1)}, numbers));
  EXPECT_FALSE(overlay_order_ok(std::vector{listed(41, 1), listed(40, 1), listed(21, 1)}, numbers));
  // With the input layer no longer ordered in, its place in front of the toolbar is ignored, and
  // so is the absence of tab and outline from the list.
  numbers.ordered_in = {20, 21, 41};
  EXPECT_TRUE(overlay_order_ok(std::vector{listed(40, 1), listed(41, 1)}, numbers));
  EXPECT_TRUE(overlay_order_ok(std::vector<capture::OnscreenWindow>{}, OverlayNumbers{}));
}

TEST(HighlightCapture, HelperWindowsAreFoundByTheirTypeName) {
  // The match is on part of the name and minds the case: Tooltip, ToolTip and Menu are found, but
  // tooltip and MENU are not.
  const std::vector<std::pair<const char*, bool>> cases = {
      {"GtkTooltipWindow", true}, {"NSToolTipPanel", true}, {"GtkMenu", true},        {"GtkMenuBar", true},
      {"tooltip", false},         {"MENU", false},          {"GtkWindow", false},     {"BrelvanoHighlightPanel", false},
  };
  for (const auto& [name, helper] : cases) EXPECT_EQ(is_helper_window_type(name), helper) << name;
}

TEST(HighlightMenu, TagsNameTheActionsByIndexPlusOne) {
  // Tag 0 is kept free for no action, so the valid tags are 1 to 9.
  EXPECT_EQ(highlight_action_for_tag(0), std::nullopt);
  EXPECT_EQ(highlight_action_for_tag(1), HighlightAction::Focus);
  EXPECT_EQ(highlight_action_for_tag(7), HighlightAction::RemoveFromCanvas);
  EXPECT_EQ(highlight_action_for_tag(9), HighlightAction::BringToFront);
  EXPECT_EQ(highlight_action_for_tag(10), std::nullopt);
  EXPECT_EQ(highlight_action_for_tag(-1), std::nullopt);
  EXPECT_EQ(highlight_action_name(HighlightAction::RemoveFromCanvas), "removeFromCanvas");
  EXPECT_EQ(highlight_action_log_name(HighlightAction::RemoveFromCanvas), "RemoveFromCanvas");
}

// Flattens a menu into one line so that a whole model can be compared at once. Submenus recurse
// into brackets, (x) marks a checked item and (off) one that can't be chosen.
std::string outline_of(const std::vector<HighlightMenuItem>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += " | ";
    switch (item.kind) {
      case HighlightMenuItem::Kind::Separator:
        out += "-";
        break;
      case HighlightMenuItem::Kind::Submenu:
        out += item.title + " [" + outline_of(item.children) + "]";
        break;
      case HighlightMenuItem::Kind::Action:
        out += item.title + (item.checked ? " (x)" : "") + (item.sensitive ? "" : " (off)");
        break;
    }
  }
  return out;
}

TEST(HighlightMenu, ModelFollowsTheTabsFlags) {
  EXPECT_EQ(outline_of(highlight_menu_model(false, false, false)),
            "Bring to front | - | Focus | Blur entire window | Add blur region… | - | Window size [Fit to cell | "
            "Sharpest (1:1) | Restore size (off)] | Unshare window | - | Open Brelvano Studio");
  EXPECT_EQ(outline_of(highlight_menu_model(true, true, true)),
            "Bring to front | - | Focus (x) | Blur entire window (x) | Add blur region… | - | Window size [Fit to cell | "
            "Sharpest (1:1) | Restore size] | Unshare window | - | Open Brelvano Studio");
  const auto model = highlight_menu_model(false, false, false);
  EXPECT_EQ(model[0].tooltip, "Switch to this app with this window in front. The canvas doesn't change.");
  // Separators take up an index too: they are items 1 and 5, which makes the submenu item 6.
  EXPECT_EQ(model[6].children[0].tooltip,
            "Resize the real window to the shape of its cell. Persistent ink on it is cleared.");
  EXPECT_EQ(model[6].children[1].tooltip,
            "Resize the real window so one window pixel is one shared pixel. Persistent ink on it is cleared.");
  EXPECT_EQ(model[6].children[2].tooltip, "Put the window back to its size before Brelvano resized it.");
  EXPECT_EQ(model[6].children[1].action, HighlightAction::Sharpest);
  EXPECT_EQ(model[7].action, HighlightAction::RemoveFromCanvas);
  EXPECT_TRUE(model[2].tooltip.empty());
}

TEST(HighlightSuppression, ADesktopSwitchHoldsTheOverlaysFor300Ms) {
  using namespace std::chrono_literals;
  const auto t0 = std::chrono::steady_clock::time_point{} + 1000s;
  // The time is passed in, so the test needs no sleep. The deadline is kept between calls, which
  // makes their order matter: the query at 300 ms clears it, and the later query for 1 ms then
  // finds nothing to hold.
  on_desktop_switched_at(t0);
  EXPECT_TRUE(highlight_suppressed_at(t0));
  EXPECT_TRUE(highlight_suppressed_at(t0 + 299ms));
  EXPECT_FALSE(highlight_suppressed_at(t0 + 300ms));
  EXPECT_FALSE(highlight_suppressed_at(t0 + 1ms)) << "the deadline found past is cleared";
}

}  // namespace
}  // namespace brelvano::platform
