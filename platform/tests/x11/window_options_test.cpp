/*
 * Builds real GTK toplevels, applies panel options to them and reads back what X, the window
 * manager and GTK then report. The fixture makes and destroys the window; the tests that apply
 * options do so before the first show, then wait for the manager to take the window over. The
 * sharing-type test shows nothing and checks only the record and the returned errors.
 */
#include "brelvano/platform/window_options.hpp"

#include <gtest/gtest.h>

#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using namespace testing;

class WindowOptionsTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_gtk(); }
  void TearDown() override {
    if (window_ != nullptr) gtk_widget_destroy(window_);
    pump_for(std::chrono::milliseconds(20));
  }
  // Call it once per test: window_ holds a single window, and TearDown destroys only that one.
  GtkWindow* make(const char* title) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), title);
    gtk_window_set_default_size(GTK_WINDOW(window_), 200, 120);
    return GTK_WINDOW(window_);
  }
  void show_and_wait_managed() {
    gtk_widget_show_all(window_);
    // Being mapped is not enough: the manager may not have listed the window yet, and the tests
    // read properties it maintains.
    ASSERT_TRUE(pump_until([&] {
      const auto clients = long_property(DefaultRootWindow(xdisplay()), "_NET_CLIENT_LIST");
      return gtk_widget_get_mapped(window_) &&
             std::find(clients.begin(), clients.end(), xid_of(window_)) != clients.end();
    }));
    // The plain-options test reads state and desktop once, without polling, so late changes need
    // this time to show.
    pump_for(std::chrono::milliseconds(50));
  }
  GtkWidget* window_ = nullptr;
};

TEST_F(WindowOptionsTest, FloatingTransparentOnEveryDesktopAndClickThrough) {
  GtkWindow* panel = make("Brelvano Remote");
  apply_window_options(panel, {.ignores_mouse = true,
                               .exclude_from_capture = true,
                               .all_spaces = true,
                               .transparent = true,
                               .level = PanelLevel::Floating});
  show_and_wait_managed();
  const Window xid = xid_of(window_);
  // 24 colour bits plus 8 of alpha. GTK fixes the visual when the window is realised, hence
  // options before the show.
  EXPECT_EQ(visual_depth(xid), 32) << "an ARGB visual";
  EXPECT_FALSE(gtk_window_get_decorated(panel));
  EXPECT_EQ(input_shape_rectangles(xid), 0) << "an empty input shape lets every click through";
  EXPECT_TRUE(pump_until([&] { return has_atom(xid, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"); }));
  EXPECT_TRUE(pump_until([&] {
    const auto desktop = long_property(xid, "_NET_WM_DESKTOP");
    // All bits set is the EWMH value for every desktop; the empty check guards the index while the
    // property is absent.
    return !desktop.empty() && desktop[0] == 0xFFFFFFFFul;
  }));
  EXPECT_EQ(recorded_sharing_type(panel), SharingType::NoSharing);
}

TEST_F(WindowOptionsTest, PlainOptionsLeaveTheWindowAsItWas) {
  GtkWindow* panel = make("Brelvano Highlight Tab");
  apply_window_options(panel, {.ignores_mouse = false,
                               .exclude_from_capture = false,
                               .all_spaces = false,
                               .transparent = false,
                               .level = PanelLevel::Normal});
  show_and_wait_managed();
  const Window xid = xid_of(window_);
  EXPECT_EQ(visual_depth(xid), 24);
  EXPECT_TRUE(gtk_window_get_decorated(panel));
  // An unshaped window reports its own bounds as one rectangle; click-through reports 0.
  EXPECT_GE(input_shape_rectangles(xid), 1);
  EXPECT_FALSE(has_atom(xid, "_NET_WM_STATE", "_NET_WM_STATE_ABOVE"));
  const auto desktop = long_property(xid, "_NET_WM_DESKTOP");
  EXPECT_TRUE(desktop.empty() || desktop[0] != 0xFFFFFFFFul);
  EXPECT_EQ(recorded_sharing_type(panel), SharingType::ReadOnly);
}

TEST_F(WindowOptionsTest, ClickThroughCanBeTurnedOffAgainOnARealisedWindow) {
  GtkWindow* panel = make("Brelvano Window Tools Layer");
  apply_window_options(panel, {.ignores_mouse = true});
  show_and_wait_managed();
  EXPECT_EQ(input_shape_rectangles(xid_of(window_)), 0);
  apply_window_options(panel, {.ignores_mouse = false});
  // Waits until the server has processed the shape request, so the next read sees it.
  XSync(xdisplay(), False);
  EXPECT_GE(input_shape_rectangles(xid_of(window_)), 1);
}

TEST_F(WindowOptionsTest, SharingTypeIsRecordedButCannotBeApplied) {
  GtkWindow* panel = make("Brelvano Highlight Outline");
  const auto applied = set_sharing_type(panel, SharingType::NoSharing);
  ASSERT_FALSE(applied.has_value());
  EXPECT_EQ(applied.error().message(), "unsupported on this platform: sharing type");
  // The request is recorded even though the call returned an error.
  EXPECT_EQ(recorded_sharing_type(panel), SharingType::NoSharing);
  (void)set_sharing_type(panel, SharingType::ReadOnly);
  EXPECT_EQ(recorded_sharing_type(panel), SharingType::ReadOnly);
  EXPECT_EQ(set_sharing_type(nullptr, SharingType::NoSharing).error(), PlatformError::invalid_handle());
}

}  // namespace
}  // namespace brelvano::platform
