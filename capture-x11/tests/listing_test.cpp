/*
 * Builds made-up window facts and checks which of them end up in the window list, in what order
 * and with which state. A baseline client passes the listing rules; each test bends a few of its
 * fields, puts it in a scene with one monitor and runs build_window_list on it. No X server takes
 * part, because the scene carries the clients, the monitors, the current desktop and the caller's
 * own pid. classify_client and window_layer are also checked directly, as they supply the states
 * and layers that the list depends on.
 */
#include "brelvano/capture_x11/listing.hpp"

#include <gtest/gtest.h>

namespace brelvano::capture_x11 {
namespace {

// The baseline has to pass each listing rule by itself. Otherwise a row that expects a window to
// be dropped would pass for the wrong reason.
ClientFacts client(WindowId id, std::string title = "Editor") {
  ClientFacts c;
  c.id = id;
  c.pid = 500;
  c.app_name = "Editor";
  c.app_id = "org.example.Editor";
  c.title = std::move(title);
  c.frame = {100, 100, 800, 600};
  c.viewable = true;
  c.regular_window = true;
  return c;
}

// The clients' order is kept and becomes the z order of the list. The pid 42 differs from the
// baseline's 500, so a window counts as the program's own only when a test gives it 42.
ListingScene scene_of(std::vector<ClientFacts> clients) {
  ListingScene s;
  s.clients = std::move(clients);
  s.monitors = {{0, 0, 1920, 1080}};
  s.current_desktop = 0;
  s.own_pid = 42;
  return s;
}

TEST(Listability, TheStaticRulesInOrder) {
  struct Row {
    const char* name;
    void (*change)(ClientFacts&);
    bool listed;
  };
  // Apart from the 48x48 row, a rejected row changes one field, which ties the rejection to one
  // rule. The limits sit on either side of a value: 48 is wide enough and 47.9 is not, while alpha
  // 0.011 passes and exactly 0.01 does not. The frame at x -800 with width 800 ends at 0, where
  // the monitor starts, so touching an edge without overlap is not being on a monitor.
  const Row rows[] = {
      {"an ordinary window", [](ClientFacts&) {}, true},
      {"48x48, alpha 0.011, one-letter title",
       [](ClientFacts& c) {
         c.frame = {0, 0, 48, 48};
         c.alpha = 0.011f;
         c.title = "a";
       },
       true},
      {"47.9 wide", [](ClientFacts& c) { c.frame.w = 47.9f; }, false},
      {"alpha exactly 0.01", [](ClientFacts& c) { c.alpha = 0.01f; }, false},
      {"title of spaces, tabs and no-break spaces",
       [](ClientFacts& c) { c.title = " \t\xc2\xa0 "; }, false},
      {"empty title", [](ClientFacts& c) { c.title.clear(); }, false},
      {"the program's own window", [](ClientFacts& c) { c.pid = 42; }, false},
      {"a menu layer", [](ClientFacts& c) { c.layer = kLayerMenu; }, false},
      {"a dock", [](ClientFacts& c) { c.layer = window_layer(WindowType::Dock, false); }, false},
      {"the Dock by name", [](ClientFacts& c) { c.app_name = "Dock"; }, false},
      {"a system bundle id",
       [](ClientFacts& c) { c.app_id = "com.apple.controlcenter"; }, false},
      {"a desktop panel", [](ClientFacts& c) { c.app_name = "Xfce4-panel"; }, false},
      {"left of every monitor, touching its edge",
       [](ClientFacts& c) { c.frame = {-800, 0, 800, 600}; }, false},
      {"a test-pattern id", [](ClientFacts& c) { c.id = 9000002; }, false},
  };
  for (const auto& row : rows) {
    // A fresh client for each row keeps one row's change from leaking into the next.
    auto c = client(0x400001);
    row.change(c);
    EXPECT_EQ(build_window_list(scene_of({c})).size(), row.listed ? 1u : 0u) << row.name;
  }
}

// Uses the frame that the table above rejects. With no monitor known, the same window is listed,
// so an empty monitor list does not hide everything.
TEST(Listability, WithoutMonitorsTheMonitorTestIsSkipped) {
  auto c = client(0x400001);
  c.frame = {-800, 0, 800, 600};
  auto scene = scene_of({c});
  scene.monitors.clear();
  EXPECT_EQ(build_window_list(scene).size(), 1u);
}

// Ids and titles run against the scene order, so a list sorted by either would fail. The empty
// app_id must come out as an absent value, not as an empty string.
TEST(Listing, ZOrderFollowsTheStackingOrderAndEmptyIdsAreNull) {
  auto b = client(0x400002, "B");
  auto a = client(0x400001, "A");
  a.app_id = "";
  const auto list = build_window_list(scene_of({b, a}));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].title, "B");
  EXPECT_EQ(list[0].z_order, 0);
  EXPECT_EQ(list[1].title, "A");
  EXPECT_EQ(list[1].z_order, 1);
  EXPECT_FALSE(list[1].app_id);
  EXPECT_FALSE(list[0].owner);
}

TEST(Listing, OffScreenWindowsOfRegularApplications) {
  auto minimised = client(0x400001, "Minimised");
  minimised.hidden = true;
  minimised.viewable = false;
  auto elsewhere = client(0x400002, "Elsewhere");
  elsewhere.desktop = 1;
  elsewhere.viewable = false;
  auto sticky = client(0x400003, "Sticky");
  // The value that the window manager hints reserve for a window shown on all desktops, so it
  // counts as being on desktop 0 too.
  sticky.desktop = 0xFFFFFFFFu;
  // Hidden like the first window, but not a regular one, and pid 600 has no other window in the
  // scene. It is the one of the four that is dropped.
  auto accessory = client(0x400004, "Accessory");
  accessory.pid = 600;
  accessory.regular_window = false;
  accessory.hidden = true;
  const auto list = build_window_list(scene_of({minimised, elsewhere, sticky, accessory}));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_TRUE(list[0].is_minimized);
  EXPECT_FALSE(list[0].is_on_screen);
  EXPECT_FALSE(list[1].is_minimized) << "another desktop is not minimised";
  EXPECT_FALSE(list[1].is_on_screen);
  EXPECT_TRUE(list[2].is_on_screen);
}

// The rows fix the order of the tests for current desktop 0. Another desktop wins over hidden, so
// a window hidden on desktop 2 is OtherSpace, and hidden wins over mapped. What is left is
// OnScreen when mapped and OffScreen when not.
TEST(Listing, OnlyHiddenOrIconicCountsAsMinimised) {
  struct Row {
    const char* name;
    bool viewable;
    bool hidden;
    std::optional<std::uint32_t> desktop;
    WindowProbe expected;
  };
  const Row rows[] = {
      {"mapped here", true, false, 0, WindowProbe::OnScreen},
      {"mapped, sticky", true, false, 0xFFFFFFFFu, WindowProbe::OnScreen},
      {"iconic (hidden) and unmapped", false, true, 0, WindowProbe::MinimizedOrUnknown},
      {"hidden but still mapped", true, true, 0, WindowProbe::MinimizedOrUnknown},
      {"on desktop 2", false, false, 2, WindowProbe::OtherSpace},
      {"hidden on desktop 2", false, true, 2, WindowProbe::OtherSpace},
      // Back from another desktop: its desktop changes before its MapNotify.
      {"moved here, not yet mapped", false, false, 0, WindowProbe::OffScreen},
  };
  for (const auto& row : rows) {
    auto c = client(0x400001);
    c.viewable = row.viewable;
    c.hidden = row.hidden;
    c.desktop = row.desktop;
    EXPECT_EQ(classify_client(c, 0u), row.expected) << row.name;
  }
  // The OffScreen case carried through to the list: the window stays listed but is neither
  // minimised nor on screen.
  auto unmapped = client(0x400001);
  unmapped.viewable = false;
  const auto list = build_window_list(scene_of({unmapped}));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_FALSE(list[0].is_minimized);
  EXPECT_FALSE(list[0].is_on_screen);
}

// The second argument lifts a window without a type from 0 to 101, yet a tooltip stays at 25 with
// it set. Combo and Dnd reach 101 without it.
TEST(WindowLayers, TheLayerTable) {
  EXPECT_EQ(window_layer(WindowType::None, false), 0);
  EXPECT_EQ(window_layer(WindowType::Normal, false), 0);
  EXPECT_EQ(window_layer(WindowType::Dialog, false), 0);
  EXPECT_EQ(window_layer(WindowType::None, true), 101);
  EXPECT_EQ(window_layer(WindowType::PopupMenu, true), 101);
  EXPECT_EQ(window_layer(WindowType::Combo, false), 101);
  EXPECT_EQ(window_layer(WindowType::Dnd, false), 101);
  EXPECT_EQ(window_layer(WindowType::Tooltip, true), 25);
  // For these three types only the lower bound of 1000 is fixed, so their exact layers may change
  // without breaking the test.
  EXPECT_GE(window_layer(WindowType::Notification, false), 1000);
  EXPECT_GE(window_layer(WindowType::Dock, false), 1000);
  EXPECT_GE(window_layer(WindowType::Desktop, false), 1000);
  EXPECT_EQ(window_layer(WindowType::Utility, false), 3);
  EXPECT_EQ(window_layer(WindowType::Splash, false), 3);
}

}  // namespace
}  // namespace brelvano::capture_x11
