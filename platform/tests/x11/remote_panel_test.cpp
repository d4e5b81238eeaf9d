/*
 * Shows the process's single remote panel at a known place, works it with pointer input from
 * xdotool, and checks the X properties and the two callbacks. SetUp points the callbacks at the
 * fixture's actions and moved vectors, show_at brings the panel up and returns its X window, and
 * the tests wait on the vectors while the GTK loop runs. Pointer positions are the panel's origin
 * plus a point inside it.
 */
#include "brelvano/platform/remote_panel.hpp"

#include <gtest/gtest.h>

#include <X11/Xutil.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using namespace testing;

// True when the command exits with 0; its output is dropped.
bool remote_sh(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// The one panel of the process, shown at (x, y) of the desktop, under the window manager.
class RemotePanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ensure_gtk();
    set_remote_action_callback([this](std::uint8_t kind, std::uint8_t index) { actions.emplace_back(kind, index); });
    set_remote_moved_callback([this](const core::Rect& rect) { moved.push_back(rect); });
  }
  void TearDown() override {
    // The callbacks capture this fixture while the panel belongs to the process, so they are
    // cleared first. Nothing that happens during the hide can then reach a fixture that is going
    // away.
    set_remote_action_callback(nullptr);
    set_remote_moved_callback(nullptr);
    order_remote_panel_out();
    pump_for(std::chrono::milliseconds(50));
  }
  // Content and frame are set before the panel comes to the front, so it appears filled and in
  // place. Pass whole numbers for x and y, as the position check below compares them as integers.
  Window show_at(float x, float y, const RemoteView& view) {
    EXPECT_TRUE(create_remote_panel());
    (void)build_remote_panel_content(view);
    set_remote_panel_frame({x, y, kRemoteWidth, kRemoteHeight});
    order_remote_panel_front();
    GtkWidget* window = GTK_WIDGET(remote_panel_window());
    EXPECT_TRUE(pump_until([&] {
      if (!gtk_widget_get_mapped(window)) return false;
      // Mapped is GTK's own view; the client list shows that the window manager has taken the
      // window too.
      const auto clients = long_property(DefaultRootWindow(xdisplay()), "_NET_CLIENT_LIST");
      return std::find(clients.begin(), clients.end(), xid_of(window)) != clients.end();
    }));
    const Window xid = xid_of(window);
    EXPECT_TRUE(pump_until([&] {
      Window child = 0;
      int rx = 0, ry = 0;
      // Translates the window's own corner to the root, because a window manager may put the
      // window inside a frame and its plain x and y would then be relative to that frame.
      XTranslateCoordinates(xdisplay(), xid, DefaultRootWindow(xdisplay()), 0, 0, &rx, &ry, &child);
      return rx == static_cast<int>(x) && ry == static_cast<int>(y);
    })) << "placed where it was asked";
    return xid;
  }
  std::vector<std::pair<std::uint8_t, std::uint8_t>> actions;
  std::vector<core::Rect> moved;
};

TEST_F(RemotePanelTest, AKeptAboveUnfocusedPanelOnEveryDesktopWhoseButtonsAnswerClicks) {
  RemoteView view;
  view.source_count = 2;
  const Window xid = show_at(200, 150, view);
  EXPECT_STREQ(gtk_window_get_title(remote_panel_window()), "Brelvano Remote");
  Window root = 0;
  int gx = 0, gy = 0;
  unsigned w = 0, h = 0, border = 0, depth = 0;
  ASSERT_TRUE(XGetGeometry(xdisplay(), xid, &root, &gx, &gy, &w, &h, &border, &depth));
  // The width fits the Go Live button with its margins: 12 + 208 + 12 = 232.
  EXPECT_EQ(w, 232u);
  EXPECT_EQ(h, 196u);
  EXPECT_TRUE(pump_until([&] { return has_atom(xid, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"); }));
  EXPECT_TRUE(pump_until([&] {
    const auto desktop = long_property(xid, "_NET_WM_DESKTOP");
    // All 32 bits set is the window manager convention for a window on every desktop.
    return !desktop.empty() && desktop[0] == 0xFFFFFFFFul;
  }));
  XWMHints* hints = XGetWMHints(xdisplay(), xid);
  ASSERT_NE(hints, nullptr);
  // The input field means something only when InputHint is set, so the flag is tested first.
  EXPECT_TRUE((hints->flags & InputHint) != 0 && hints->input == False) << "never takes the keyboard";
  XFree(hints);
  EXPECT_TRUE(remote_panel_visible());

  // A click on Layout (12, 36, 64 × 58) and one on Go Live (12, 104, 208 × 40).
  ASSERT_TRUE(remote_sh("xdotool mousemove 244 216 click 1"));
  // With the panel at (200, 150), the click at (244, 216) is (44, 66) inside it, within 12 to 76
  // across and 36 to 94 down.
  ASSERT_TRUE(pump_until([&] { return actions.size() == 1; }));
  ASSERT_TRUE(remote_sh("xdotool mousemove 300 274 click 1"));
  // Here the point is (300 - 200, 274 - 150) = (100, 124), within 12 to 220 across and 104 to 144
  // down.
  ASSERT_TRUE(pump_until([&] { return actions.size() == 2; }));
  // The second number is the button's index: 0 for Layout and 3 for Go Live, the same index that
  // buttons[3] has below.
  EXPECT_EQ(actions, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{0, 0}, {0, 3}}));
  // Blur has no target: a click there does nothing.
  ASSERT_TRUE(remote_sh("xdotool mousemove 390 216 click 1"));
  // A click without effect gives nothing to wait for, so a late action gets 300 ms to arrive.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_EQ(actions.size(), 2u);
  const auto* content = remote_panel_content();
  ASSERT_NE(content, nullptr);
  EXPECT_FALSE(content->buttons[2].enabled);
  EXPECT_EQ(content->buttons[3].title, "Go Live");
}

TEST_F(RemotePanelTest, AHeaderDragMovesThePanelAndTheDropKeepsItOnTheScreen) {
  const Window xid = show_at(300, 200, RemoteView{});
  const auto screens = remote_screen_frames();
  ASSERT_FALSE(screens.empty());
  const auto& screen = screens.front();
  // Grab the header at (50, 15) and carry it past the right edge.
  ASSERT_TRUE(remote_sh("xdotool mousemove 350 215 mousedown 1"));
  pump_for(std::chrono::milliseconds(100));
  // The pointer stops 60 pixels short of the right edge. Held 50 pixels from its left side, the
  // panel would start 110 pixels before the edge and, at 232 wide, stick out by 122.
  const int far_x = static_cast<int>(screen.x + screen.w) - 60;
  // Moves in steps so that the drag sees motion along the way; the move after the loop reaches
  // far_x exactly.
  for (int x = 400; x <= far_x; x += 200) {
    ASSERT_TRUE(remote_sh("xdotool mousemove " + std::to_string(x) + " 260"));
    pump_for(std::chrono::milliseconds(30));
  }
  ASSERT_TRUE(remote_sh("xdotool mousemove " + std::to_string(far_x) + " 260"));
  pump_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(remote_panel_dragging());
  ASSERT_TRUE(remote_sh("xdotool mouseup 1"));
  ASSERT_TRUE(pump_until([&] { return moved.size() == 1; }));
  EXPECT_FALSE(remote_panel_dragging());
  EXPECT_EQ(moved.front().x, screen.x + screen.w - kRemoteWidth) << "the right edge on the screen's right edge";
  // Vertically nothing is corrected: the pointer ends at 260 and holds the panel 15 pixels below
  // its top, so 260 - 15 = 245.
  EXPECT_EQ(moved.front().y, 245.0f);
  EXPECT_EQ(moved.front().w, kRemoteWidth);
  EXPECT_TRUE(pump_until([&] {
    Window child = 0;
    int rx = 0, ry = 0;
    XTranslateCoordinates(xdisplay(), xid, DefaultRootWindow(xdisplay()), 0, 0, &rx, &ry, &child);
    return rx == static_cast<int>(moved.front().x) && ry == 245;
  }));
  EXPECT_TRUE(actions.empty()) << "a drag presses nothing";
}

}  // namespace
}  // namespace brelvano::platform
