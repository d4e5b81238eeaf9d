// The overlay sync on a real X display: the outline and tab as windows of their own, stacked
// directly above their window, hidden and replaced as the wanted windows change; and the
// sweep that marks GTK's menu windows while the program's windows are not capturable.

#include <X11/Xatom.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "brelvano/platform/window_highlight.hpp"
#include "support/gtk_fixture.hpp"
#include "support/highlight_target.hpp"

namespace brelvano::platform {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// XQueryTree lists children in stacking order, bottommost first, so a later index means higher on
// screen. Xlib allocates the array, which is copied and then freed; with no children the pointer
// may be null and the result is empty.
std::vector<Window> root_children_bottom_up() {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(xdisplay(), DefaultRootWindow(xdisplay()), &root, &parent, &children, &count);
  std::vector<Window> out(children, children + count);
  if (children != nullptr) XFree(children);
  return out;
}

// IsViewable requires the window and all its ancestors to be mapped. A window covered by others
// still counts as viewable, so this tests hiding, not occlusion.
bool viewable(Window w) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(xdisplay(), w, &attributes) != 0 && attributes.map_state == IsViewable;
}

// Gives the instance name of WM_CLASS, not the class, and an empty string when the property is
// absent. Xlib allocates the two strings separately, so each is freed.
std::string class_name(Window w) {
  XClassHint hint{};
  if (XGetClassHint(xdisplay(), w, &hint) == 0) return {};
  std::string name = hint.res_name != nullptr ? hint.res_name : "";
  if (hint.res_name != nullptr) XFree(hint.res_name);
  if (hint.res_class != nullptr) XFree(hint.res_class);
  return name;
}

// The two windows directly above `target`, bottom up.
std::pair<Window, Window> above(Window target) {
  const auto children = root_children_bottom_up();
  const auto at = std::find(children.begin(), children.end(), target);
  // Both windows must exist, or the pair is zeros: a target at index 3 of 5 has only one window
  // above it, at + 2 equals the end, and {0, 0} comes back.
  if (at == children.end() || at + 2 >= children.end()) return {0, 0};
  return {*(at + 1), *(at + 2)};
}

TEST(HighlightX11, OverlaysStandDirectlyAboveTheirWindowAndFollowTheSync) {
  ensure_gtk();
  // A popup is override-redirect, so the window manager does not put it in a frame. Its own id
  // therefore stays a direct child of the root, which is where above() searches.
  GtkWidget* client = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(client), 100, 100);
  gtk_window_set_default_size(GTK_WINDOW(client), 300, 200);
  gtk_widget_show(client);
  ASSERT_TRUE(pump_until([&] { return viewable(xid_of(client)); }));
  const Window window = xid_of(client);

  std::vector<HighlightTarget> targets = {terminal_target(window, 7)};
  sync_highlights(targets);
  ASSERT_TRUE(pump_until([&] {
    // The panels may not be up yet; testing for zero first keeps viewable() from asking the server
    // about window 0.
    const auto [outline, tab] = above(window);
    return outline != 0 && viewable(outline) && viewable(tab);
  }));
  const auto [outline, tab] = above(window);
  EXPECT_EQ(class_name(outline), "BrelvanoHighlightPanel");
  EXPECT_EQ(class_name(tab), "BrelvanoHighlightPanel");
  EXPECT_EQ(long_property(outline, "_NET_WM_PID"), (std::vector<unsigned long>{static_cast<unsigned long>(getpid())}));
  EXPECT_EQ(input_shape_rectangles(outline), 0) << "clicks go through the outline";
  EXPECT_GT(input_shape_rectangles(tab), 0) << "the tab takes clicks";
  const auto numbers = snapshot_highlight_targets();
  ASSERT_TRUE(numbers.contains(7));
  // The record lists the panels in the order they are stacked, outline below tab.
  EXPECT_EQ(numbers.at(7).ordered_in, (std::vector<std::uint64_t>{outline, tab}));

  // The window raised over its overlays: a reorder puts them back.
  XRaiseWindow(xdisplay(), window);
  XSync(xdisplay(), False);
  // The raise alone leaves the outline out of place, so the next sync, with reorder set, is what
  // restores it.
  EXPECT_NE(above(window).first, outline);
  targets[0].reorder = true;
  sync_highlights(targets);
  XSync(xdisplay(), False);
  // The same two ids as before: the panels were restacked, not made anew.
  EXPECT_EQ(above(window), std::make_pair(outline, tab));

  // Off screen: hidden, the record kept.
  targets[0].reorder = false;
  targets[0].on_screen = false;
  sync_highlights(targets);
  EXPECT_TRUE(pump_until([&] { return !viewable(outline) && !viewable(tab); }));
  // at() would throw if key 7 were gone, so this also proves that the record outlives the hiding.
  EXPECT_TRUE(snapshot_highlight_targets().at(7).ordered_in.empty());

  // Another window under the same key replaces the record and its panels.
  targets[0].on_screen = true;
  // The number only has to differ from the recorded one; no window is created for it here.
  targets[0].window_number = window + 1000;
  sync_highlights(targets);
  const auto replaced = snapshot_highlight_targets().at(7);
  EXPECT_NE(replaced.outline, outline);

  // An empty list drops every record, so none is carried into the next test in this process.
  sync_highlights({});
  EXPECT_TRUE(snapshot_highlight_targets().empty());
  gtk_widget_destroy(client);
}

TEST(HighlightX11, ADesktopSwitchHidesEverythingAndTheOverlaysReturnAfterTheHold) {
  ensure_gtk();
  GtkWidget* client = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_move(GTK_WINDOW(client), 100, 100);
  gtk_window_set_default_size(GTK_WINDOW(client), 300, 200);
  gtk_widget_show(client);
  ASSERT_TRUE(pump_until([&] { return viewable(xid_of(client)); }));
  const Window window = xid_of(client);
  const std::vector<HighlightTarget> targets = {terminal_target(window, 9)};
  sync_highlights(targets);
  ASSERT_TRUE(pump_until([&] { return above(window).second != 0 && viewable(above(window).second); }));
  const auto [outline, tab] = above(window);

  // Taken before the switch, so the time measured below can't come out shorter than the hold
  // itself.
  const auto switched = std::chrono::steady_clock::now();
  on_desktop_switched();
  // The loop is not pumped in between, so the hiding must have happened within the call.
  EXPECT_FALSE(viewable(outline) || viewable(tab)) << "hidden at once";
  sync_highlights(targets);
  // The overlays may come back from 300ms on. Checking only below 250ms leaves a margin, and a run
  // too slow for that skips the check instead of failing.
  if (std::chrono::steady_clock::now() - switched < 250ms) {
    EXPECT_FALSE(viewable(outline) || viewable(tab)) << "a sync during the hold keeps them hidden";
  }
  // No further sync comes from the follower (nothing changed for it): they return anyway.
  EXPECT_TRUE(pump_until([&] { return viewable(outline) && viewable(tab); }, 5s));
  EXPECT_GE(std::chrono::steady_clock::now() - switched, 300ms);
  EXPECT_EQ(above(window), std::make_pair(outline, tab));

  sync_highlights({});
  gtk_widget_destroy(client);
}

TEST(HighlightX11, MenusAreMarkedOnlyWhileThePanelsAreNotCapturable) {
  ensure_gtk();
  LogCapture log("brelvano_platform::window_highlight::imp");
  GtkWidget* menu = gtk_menu_new();
  // Takes the floating reference as the test's own, so the menu stays valid until the unref at the
  // end.
  g_object_ref_sink(menu);
  // GTK places a menu in a popup window of its own, which exists before the menu is shown; that
  // window is the one to be marked.
  GtkWindow* menu_window = GTK_WINDOW(gtk_widget_get_toplevel(menu));
  // A normal window for contrast: the sweep has to leave it readable.
  GtkWidget* plain = gtk_window_new(GTK_WINDOW_TOPLEVEL);

  set_window_panels_capturable(true);
  EXPECT_TRUE(highlight_capturable());
  EXPECT_TRUE(log.lines().empty()) << "capturable: nothing is swept";

  set_window_panels_capturable(false);
  EXPECT_EQ(recorded_sharing_type(menu_window), SharingType::NoSharing);
  EXPECT_EQ(recorded_sharing_type(GTK_WINDOW(plain)), SharingType::ReadOnly);
  const auto lines = log.lines();
  ASSERT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("popup GtkMenu excluded from capture") != std::string::npos; }),
            1);
  // A second sweep meets the menu already marked and must log nothing for it.
  exclude_helper_windows_from_capture();
  EXPECT_EQ(log.lines().size(), lines.size()) << "an excluded menu gives no second line";

  // The setting is not tied to these windows, so it is put back for the tests that follow.
  set_window_panels_capturable(true);
  gtk_widget_destroy(plain);
  gtk_widget_destroy(menu);
  g_object_unref(menu);
}

}  // namespace
}  // namespace brelvano::platform
