/*
 * Puts a child X window inside GTK containers and checks the result with the X server: its parent,
 * visual, input shape and host visibility, then what happens when it is dropped on the wrong
 * thread, and how top-level windows are ordered around it. A view comes from create_native_view
 * and is given up by moving it into remove_native_view, on the main thread except where a test is
 * about other threads. The window manager handles iconifying and restacking later, so those
 * results are awaited by pumping the loop.
 */
#include "brelvano/platform/native_view.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using namespace testing;

class NativeViewTest : public ::testing::Test {
 protected:
  void SetUp() override { ensure_gtk(); }
  // The pumping after the destruction lets the resulting events be handled here and not in the
  // next test.
  void TearDown() override {
    for (GtkWidget* w : windows_) gtk_widget_destroy(w);
    pump_for(std::chrono::milliseconds(20));
  }
  // Returns once the window is mapped and also in the stacking list. Mapping alone is not enough,
  // because the window manager may list it later and position_in_stacking would then give -1. A
  // timeout is recorded as a failure, but the window is still returned.
  GtkWidget* shown_window(const char* title, int x = 100, int y = 100) {
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), title);
    gtk_window_set_default_size(GTK_WINDOW(w), 320, 200);
    gtk_window_move(GTK_WINDOW(w), x, y);
    // Recorded before the wait, so that TearDown destroys it even when the wait fails.
    windows_.push_back(w);
    gtk_widget_show_all(w);
    EXPECT_TRUE(pump_until([&] {
      const auto s = stacking();
      return gtk_widget_get_mapped(w) && std::find(s.begin(), s.end(), xid_of(w)) != s.end();
    }));
    return w;
  }
  // Counts from the bottom: 0 is the lowest window, and -1 means it is not listed.
  static long position_in_stacking(Window w) {
    const auto s = stacking();
    const auto it = std::find(s.begin(), s.end(), w);
    return it == s.end() ? -1 : static_cast<long>(it - s.begin());
  }
  std::vector<GtkWidget*> windows_;
};

TEST_F(NativeViewTest, AChildXWindowThatTakesNoInput) {
  GtkWidget* window = shown_window("Brelvano Presenter");
  auto view = create_native_view(GTK_CONTAINER(window));
  ASSERT_TRUE(view.has_value()) << view.error().message();
  ASSERT_NE(view->window, 0ul);
  EXPECT_NE(view->window, xid_of(window));
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // Only the parent is wanted, but the child list is allocated as well and has to be freed.
  ASSERT_TRUE(XQueryTree(xdisplay(), view->window, &root, &parent, &children, &count));
  if (children != nullptr) XFree(children);
  EXPECT_EQ(parent, xid_of(window)) << "the view's X window lives inside the Presenter's";
  // With no rectangles in its input shape, the view lets pointer events through to the window
  // behind it.
  EXPECT_EQ(input_shape_rectangles(view->window), 0);
  EXPECT_TRUE(view->host_visible()) << "no host window: always visible";
  // GTK assigns sizes in a later layout pass, so the 320x200 from shown_window is waited for.
  ASSERT_TRUE(pump_until([&] {
    GtkAllocation a{};
    gtk_widget_get_allocation(view->view.get(), &a);
    return a.width == 320 && a.height == 200;
  })) << "the view fills the window";
  remove_native_view(std::move(*view));
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), nullptr);
}

TEST_F(NativeViewTest, TheViewTakesTheVisualAskedForAndRefusesOneTheScreenLacks) {
  GtkWidget* window = shown_window("Brelvano");
  GdkVisual* system = gdk_screen_get_system_visual(gtk_widget_get_screen(window));
  ASSERT_NE(system, nullptr);
  // The system visual is one the screen surely has, which makes it the accepted case.
  const unsigned long known = XVisualIDFromVisual(gdk_x11_visual_get_xvisual(system));
  // Visual ids are small numbers the server hands out; this one it never has.
  const unsigned long unknown = 0x7fff0001ul;
  NativeViewOptions options;
  options.visual_id = unknown;
  auto refused = create_native_view(GTK_CONTAINER(window), nullptr, options);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), PlatformError::Kind::InvalidArgument) << refused.error().message();
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), nullptr) << "nothing is added for a refused visual";

  options.visual_id = known;
  auto made = create_native_view(GTK_CONTAINER(window), nullptr, options);
  ASSERT_TRUE(made.has_value()) << made.error().message();
  XWindowAttributes attributes{};
  ASSERT_TRUE(XGetWindowAttributes(xdisplay(), made->window, &attributes));
  // Read back from the server, so it is the visual the X window really has and not merely the one
  // requested.
  EXPECT_EQ(XVisualIDFromVisual(attributes.visual), known);
  remove_native_view(std::move(*made));
}

TEST_F(NativeViewTest, HostVisibilityFollowsIconify) {
  GtkWidget* window = shown_window("Brelvano");
  // The view's container and its host window are separate arguments; here the view sits in a box
  // inside the host.
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);
  auto view = create_native_view(GTK_CONTAINER(box), GTK_WINDOW(window));
  ASSERT_TRUE(view.has_value());
  EXPECT_TRUE(view->host_visible());
  gtk_window_iconify(GTK_WINDOW(window));
  // Iconifying is a request to the window manager, so the flag turns only after its answer has
  // been processed.
  EXPECT_TRUE(pump_until([&] { return !view->host_visible(); }));
  gtk_window_deiconify(GTK_WINDOW(window));
  EXPECT_TRUE(pump_until([&] { return view->host_visible(); }));
  remove_native_view(std::move(*view));
}

TEST_F(NativeViewTest, HostVisibilityFollowsTheHostsMapStateAndAWindowCoveringIt) {
  // Without a compositing manager X says when other windows cover all of a window.
  GtkWidget* window = shown_window("Brelvano", 100, 100);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), box);
  gtk_widget_show(box);
  auto view = create_native_view(GTK_CONTAINER(box), GTK_WINDOW(window));
  ASSERT_TRUE(view.has_value());
  // A reference into the host object, not a copy, so the later loads see its changes; it is last
  // read before the view is given up.
  const std::atomic<bool>& hidden = view->host->hidden();
  EXPECT_TRUE(pump_until([&] { return view->host_visible(); }));
  gtk_widget_hide(window);
  EXPECT_TRUE(pump_until([&] { return !view->host_visible() && hidden.load(); })) << "unmapped";
  gtk_widget_show(window);
  EXPECT_TRUE(pump_until([&] { return view->host_visible() && !hidden.load(); })) << "mapped again";

  GtkWidget* cover = shown_window("Cover", 40, 40);
  // By the sizes requested, the host spans 100 to 420 across and 100 to 300 down, and the cover 40
  // to 640 and 40 to 540, so nothing of the host shows. Moved to 900, 600, the cover starts beyond
  // the host's right and bottom edges.
  gtk_window_resize(GTK_WINDOW(cover), 600, 500);
  gtk_window_present(GTK_WINDOW(cover));
  EXPECT_TRUE(pump_until([&] { return !view->host_visible(); })) << "covered by another window";
  gtk_window_move(GTK_WINDOW(cover), 900, 600);
  EXPECT_TRUE(pump_until([&] { return view->host_visible(); })) << "uncovered";
  remove_native_view(std::move(*view));
}

TEST_F(NativeViewTest, RemovedOffTheMainThreadItWarnsOnceAndStays) {
  GtkWidget* window = shown_window("Brelvano Presenter");
  auto view = create_native_view(GTK_CONTAINER(window));
  ASSERT_TRUE(view.has_value());
  // Fetched before the view is moved away; the pointer stays good because the widget remains in
  // the window.
  GtkWidget* widget = view->view.get();
  LogCapture log("brelvano_platform::native_view");
  // The view is moved into the lambda, which must be mutable to move it on, so the main thread
  // keeps no hold on it. GTK may not be called from the worker, hence the widget is left in place.
  std::thread([v = std::move(*view)]() mutable { remove_native_view(std::move(v)); }).join();
  pump_for(std::chrono::milliseconds(20));
  EXPECT_EQ(gtk_bin_get_child(GTK_BIN(window)), widget) << "nothing changes on screen";
  EXPECT_EQ(log.lines(), std::vector<std::string>{"native view removed off the main thread; leaking it"});
}

TEST_F(NativeViewTest, ARefDroppedOffTheMainThreadIsReleasedOnIt) {
  GtkWidget* label = gtk_label_new("x");
  // Turns the floating reference into a single strong one for MainRef to adopt, so that its
  // release is what ends the label.
  g_object_ref_sink(label);
  bool finalized = false;
  g_object_weak_ref(G_OBJECT(label), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &finalized);
  auto ref = MainRef<GtkWidget>::adopt(label);
  std::thread([r = std::move(ref)]() mutable { r.reset(); }).join();
  // The worker has been joined but the loop has not run since, so the release can only be waiting;
  // the pump below carries it out.
  EXPECT_FALSE(finalized) << "not released on the worker";
  EXPECT_TRUE(pump_until([&] { return finalized; }));
}

TEST_F(NativeViewTest, OrderWindowBelowPutsTheTargetDirectlyUnderTheReference) {
  GtkWidget* studio = shown_window("Brelvano", 50, 50);
  GtkWidget* other = shown_window("Other", 200, 200);
  GtkWidget* presenter = shown_window("Brelvano Presenter", 400, 300);
  // Starts from the opposite order, with the Presenter above the Studio, so the result can't be
  // there by chance.
  gtk_window_present(GTK_WINDOW(presenter));
  ASSERT_TRUE(pump_until([&] {
    return position_in_stacking(xid_of(presenter)) > position_in_stacking(xid_of(studio));
  }));
  ASSERT_TRUE(order_window_below(studio, presenter).has_value());
  EXPECT_TRUE(pump_until([&] {
    // The difference of exactly one means directly below: with the Presenter at 0 and the Studio
    // at 1, the other window can't be between them.
    return position_in_stacking(xid_of(presenter)) + 1 == position_in_stacking(xid_of(studio));
  })) << "bottom to top: ..., Presenter, Studio";
  (void)other;
}

TEST_F(NativeViewTest, OrderViewWindowBackSendsItBehindEveryWindow) {
  GtkWidget* first = shown_window("First", 50, 50);
  GtkWidget* presenter = shown_window("Brelvano Presenter", 300, 300);
  ASSERT_TRUE(order_view_window_back(presenter).has_value());
  // Index 0 is the bottom of the whole list, so this covers windows beyond the two made here.
  EXPECT_TRUE(pump_until([&] { return position_in_stacking(xid_of(presenter)) == 0; }));
  (void)first;
}

TEST_F(NativeViewTest, OrderingErrors) {
  GtkWidget* studio = shown_window("Brelvano");
  // Never realized, so it has no X window to order; it is recorded so that TearDown destroys it.
  GtkWidget* unrealised = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  windows_.push_back(unrealised);
  const auto before = stacking();
  EXPECT_EQ(order_window_below(nullptr, studio).error(), PlatformError::invalid_handle());
  EXPECT_EQ(order_window_below(unrealised, studio).error(), PlatformError::invalid_handle());
  EXPECT_EQ(order_view_window_back(unrealised).error(), PlatformError::invalid_handle());
  std::optional<PlatformError> off_main;
  // The Studio window is valid, which leaves the calling thread as the reason for the error. The
  // join comes before off_main is read.
  std::thread([&] { off_main = order_window_below(studio, studio).error(); }).join();
  EXPECT_EQ(off_main, PlatformError::not_main_thread());
  std::thread([&] { off_main = order_view_window_back(studio).error(); }).join();
  EXPECT_EQ(off_main, PlatformError::not_main_thread());
  // Gives a restacking request time to take effect, so that the comparison would notice one sent
  // by a refused call.
  pump_for(std::chrono::milliseconds(50));
  EXPECT_EQ(stacking(), before);
}

}  // namespace
}  // namespace brelvano::platform
