/*
 * Opens presenter windows under a running window manager and compares what the X server reports
 * with what the presenter functions return. The fixture's build and studio helpers put their
 * windows in windows_, and TearDown destroys them, so a test body does not free one itself. The
 * window manager answers in its own time, so tests run the GTK loop until a state appears, or for
 * a fixed while where nothing should change. The title bar layout case at the end is plain
 * arithmetic and needs no window.
 */
#include "brelvano/platform/presenter_window.hpp"

#include <gtest/gtest.h>
#include <X11/Xutil.h>

#include <cstdlib>

#include "brelvano/platform/native_view.hpp"
#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using namespace testing;

// Size of the window's inside in device pixels, as the X server holds it. The root, position,
// border and depth are fetched because XGetGeometry needs somewhere to write them.
std::pair<unsigned, unsigned> x_geometry(Window w) {
  Window root = 0;
  int x = 0, y = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  XGetGeometry(xdisplay(), w, &root, &x, &y, &width, &height, &border, &depth);
  return {width, height};
}

// A missing or empty property gives 0, which is no window's id, so comparing with a real window
// then simply fails and the wait goes on.
unsigned long active_window() {
  const auto v = long_property(DefaultRootWindow(xdisplay()), "_NET_ACTIVE_WINDOW");
  return v.empty() ? 0 : v[0];
}

class PresenterWindowTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Studio's plain window and the presenters share this list, so both kinds go through the same
    // destroy call.
    for (GtkWindow* w : windows_) destroy_presenter_window(w);
    pump_for(std::chrono::milliseconds(20));
  }
  // Returns null after a recorded failure, because ASSERT macros cannot be used in a function that
  // returns a value. In the spec, the third value keeps the window unshown until
  // show_presenter_behind, and the last is the Studio window or null.
  GtkWindow* build(PresenterWindowSpec request, PresenterWindowEvents events = {}) {
    auto built = build_presenter_window(request, std::move(events));
    EXPECT_TRUE(built.has_value());
    if (!built) return nullptr;
    windows_.push_back(*built);
    return *built;
  }
  // The realized check comes first: before it there is no X window whose id could be looked up in
  // the stacking list.
  static bool managed(GtkWindow* w) {
    if (!gtk_widget_get_realized(GTK_WIDGET(w))) return false;
    const auto s = stacking();
    return std::find(s.begin(), s.end(), xid_of(GTK_WIDGET(w))) != s.end();
  }
  // Waits until the window is both managed and active, so that a later check on the focus starts
  // from a known state.
  GtkWindow* studio() {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), "Brelvano");
    gtk_window_set_default_size(GTK_WINDOW(w), 800, 600);
    gtk_widget_show(w);
    windows_.push_back(GTK_WINDOW(w));
    EXPECT_TRUE(pump_until([&] { return managed(GTK_WINDOW(w)) && active_window() == xid_of(w); }));
    return GTK_WINDOW(w);
  }
  std::vector<GtkWindow*> windows_;
};

TEST_F(PresenterWindowTest, InsideIsTheCanvasInDevicePixelsAndStudioKeepsTheFocus) {
  ensure_gtk();
  GtkWindow* main = studio();
  GtkWindow* presenter = build({1280, 720, false, main});
  ASSERT_TRUE(pump_until([&] {
    return managed(presenter) && x_geometry(xid_of(GTK_WIDGET(presenter))) == std::pair{1280u, 720u};
  }));
  EXPECT_STREQ(gtk_window_get_title(presenter), "Brelvano Presenter");
  EXPECT_EQ(presenter_inner_size(presenter), (std::pair{1280u, 720u}));
  // Waited for, not read once: the focus may pass to the new window for a moment before it is back
  // with Studio.
  EXPECT_TRUE(pump_until([&] { return active_window() == xid_of(GTK_WIDGET(main)); }));
  EXPECT_TRUE(gtk_window_get_decorated(presenter)) << "the window manager decorates it";
}

TEST_F(PresenterWindowTest, AMinimisedStudioStaysMinimisedWhenAPresenterOpens) {
  ensure_gtk();
  GtkWindow* main = studio();
  EXPECT_TRUE(refocus_allowed(main));
  const std::string xid = std::to_string(xid_of(GTK_WIDGET(main)));
  ASSERT_EQ(std::system(("xdotool windowminimize " + xid).c_str()), 0);
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(main));
  // The minimised state reaches GDK as an event, so the loop has to run before the flag can be
  // seen.
  ASSERT_TRUE(pump_until([&] { return (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
  EXPECT_FALSE(refocus_allowed(main));
  GtkWindow* presenter = build({1280, 720, false, main});
  ASSERT_TRUE(pump_until([&] { return managed(presenter); }));
  // There is no event for "was not restored", so the test gives a wrong restore 300 ms to show
  // itself before it looks.
  pump_for(std::chrono::milliseconds(300));
  EXPECT_NE(gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED, 0) << "Studio was restored";
  EXPECT_FALSE(refocus_allowed(nullptr));
}

TEST_F(PresenterWindowTest, AtScaleTwoThePointsHalveAndThePixelsStay) {
  if (gtk_started()) GTEST_SKIP() << "GDK reads its scale once; run this case on its own";
  // Has to be set before ensure_gtk, since a scale set after GDK has started would not be picked
  // up.
  setenv("GDK_SCALE", "2", 1);
  ensure_gtk();
  GtkWindow* presenter = build({1280, 720, false, nullptr});
  ASSERT_TRUE(pump_until([&] {
    return managed(presenter) && x_geometry(xid_of(GTK_WIDGET(presenter))) == std::pair{1280u, 720u};
  }));
  int w = 0, h = 0;
  gtk_window_get_size(presenter, &w, &h);
  // GTK counts in points: 1280 / 2 = 640 and 720 / 2 = 360, while the X window keeps its 1280 x
  // 720 pixels.
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 360);
  EXPECT_EQ(x_geometry(xid_of(GTK_WIDGET(presenter))), (std::pair{1280u, 720u}));
  EXPECT_EQ(presenter_inner_size(presenter), (std::pair{1280u, 720u}));
}

TEST_F(PresenterWindowTest, AspectLockIsMinEqualsMax) {
  ensure_gtk();
  GtkWindow* presenter = build({1920, 1080, false, nullptr});
  ASSERT_TRUE(lock_content_aspect(presenter, 1920, 1080).has_value());
  ASSERT_TRUE(pump_until([&] { return managed(presenter); }));
  // GTK writes the hints when its frame clock lays the window out, which a busy
  // machine can put off well past the map.
  XSizeHints hints{};
  // The status is zero while the window has no hints at all, and hints without PAspect do not
  // count yet, so both are part of the wait.
  ASSERT_TRUE(pump_until([&] {
    long supplied = 0;
    return XGetWMNormalHints(xdisplay(), xid_of(GTK_WIDGET(presenter)), &hints, &supplied) != 0 &&
           (hints.flags & PAspect) != 0;
  }));
  // Cross multiplication compares the two ratios exactly in whole numbers, whatever terms GTK has
  // written them in.
  EXPECT_EQ(hints.min_aspect.x * hints.max_aspect.y, hints.max_aspect.x * hints.min_aspect.y);
  EXPECT_NEAR(static_cast<double>(hints.min_aspect.x) / hints.min_aspect.y, 16.0 / 9.0, 1e-3);
  // A zero side gives no ratio and is refused as an invalid argument.
  EXPECT_EQ(lock_content_aspect(presenter, 0, 1080).error().kind(), PlatformError::Kind::InvalidArgument);
}

TEST_F(PresenterWindowTest, ResizeMinimiseAndCloseReachTheHandlers) {
  ensure_gtk();
  std::vector<std::pair<std::uint32_t, std::uint32_t>> sizes;
  int closes = 0;
  GtkWindow* presenter = build({1280, 720, false, nullptr},
                               {.resized = [&](std::uint32_t w, std::uint32_t h) { sizes.emplace_back(w, h); },
                                .scale_changed = {},
                                .close_requested = [&] { ++closes; }});
  // Waiting for the first size also makes the sizes.back() calls below valid, as back() on an
  // empty vector is undefined.
  ASSERT_TRUE(pump_until([&] { return managed(presenter) && !sizes.empty(); }));
  EXPECT_EQ(sizes.back(), (std::pair{1280u, 720u}));
  const std::string xid = std::to_string(xid_of(GTK_WIDGET(presenter)));
  ASSERT_EQ(std::system(("xdotool windowsize " + xid + " 900 500").c_str()), 0);
  // Looks at the latest size alone, so sizes reported on the way to 900 x 500 do no harm.
  EXPECT_TRUE(pump_until([&] { return sizes.back() == std::pair{900u, 500u}; }));
  EXPECT_EQ(presenter_inner_size(presenter), (std::pair{900u, 500u}));

  // wmctrl -c asks the window manager to close the window politely, as its close button does, and
  // -i makes it take the number as a window id.
  ASSERT_EQ(std::system(("wmctrl -i -c " + xid).c_str()), 0);
  EXPECT_TRUE(pump_until([&] { return closes == 1; }));
  pump_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(managed(presenter)) << "the close is prevented; the owner decides";

  EXPECT_FALSE(presenter_minimized(presenter));
  ASSERT_EQ(std::system(("xdotool windowminimize " + xid).c_str()), 0);
  EXPECT_TRUE(pump_until([&] { return presenter_minimized(presenter); }));
}

TEST_F(PresenterWindowTest, StandbyGoesBehindWithoutTakingTheFocus) {
  ensure_gtk();
  GtkWindow* main = studio();
  GtkWindow* presenter = build({1280, 720, true, main});
  pump_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(gtk_widget_get_mapped(GTK_WIDGET(presenter))) << "not shown by the build";
  ASSERT_TRUE(show_presenter_behind(presenter).has_value());
  ASSERT_TRUE(pump_until([&] { return managed(presenter); }));
  // The front of the list is the bottom of the stack.
  EXPECT_TRUE(pump_until([&] { return stacking().front() == xid_of(GTK_WIDGET(presenter)); }))
      << "behind every other window";
  EXPECT_EQ(active_window(), xid_of(GTK_WIDGET(main)));
}

TEST_F(PresenterWindowTest, ANativeViewFillsTheWindowThroughResizes) {
  ensure_gtk();
  GtkWindow* presenter = build({1280, 720, false, nullptr});
  auto view = create_native_view(GTK_CONTAINER(presenter));
  ASSERT_TRUE(view.has_value());
  ASSERT_TRUE(pump_until([&] { return managed(presenter) && x_geometry(view->window) == std::pair{1280u, 720u}; }));
  resize_presenter(presenter, 1000, 600);
  EXPECT_TRUE(pump_until([&] { return x_geometry(view->window) == std::pair{1000u, 600u}; }));
  // The view goes while its window still exists; TearDown destroys the window afterwards.
  remove_native_view(std::move(*view));
}

TEST(WindowButtonLayout, TheStripFollowsTheThemesTitleBar) {
  EXPECT_EQ(window_button_layout(54.0f, 540, 14, 16, 3), (WindowButtonLayout{27, 13, 6}));
  // Only the second argument differs from the call above. Scaled in proportion the bar would be 27
  // * 300 / 540 = 15, yet 22 is expected, so the bar does not simply shrink with it.
  EXPECT_EQ(window_button_layout(54.0f, 300, 14, 16, 3)->bar, 22);
  EXPECT_EQ(window_button_layout(54.0f, 540, 14, 16, 1), std::nullopt) << "one button: shown, not moved";
  EXPECT_EQ(window_button_layout(std::nullopt, 540, 14, 16, 3), std::nullopt) << "no title bar: hidden";
}

}  // namespace
}  // namespace brelvano::platform
