#include "brelvano/platform/x_errors.hpp"

#include <gtest/gtest.h>
#include <X11/Xatom.h>

#include "brelvano/platform/native_view.hpp"
#include "brelvano/platform/presenter_window.hpp"
#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using namespace testing;

// What `xdotool windowclose` does: the window destroyed by another client, and the server done
// with it, while GDK has not read the DestroyNotify yet.
void destroy_from_another_client(Window window) {
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  XDestroyWindow(other, window);
  XSync(other, False);
  XCloseDisplay(other);
}

// What GTK sends on a window in the moments before GDK reads of its destroy: a background
// for the next paint, a cursor, a property, a pointer query. Outside any error trap, as GTK
// sends them.
void gtk_requests_on(GdkWindow* window) {
  const GdkRGBA black{0, 0, 0, 1};
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_window_set_background_rgba(window, &black);
  G_GNUC_END_IGNORE_DEPRECATIONS
  GdkDisplay* display = gdk_window_get_display(window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  GdkCursor* cursor = gdk_cursor_new_for_display(display, GDK_CROSSHAIR);
  gdk_window_set_device_cursor(window, pointer, cursor);
  g_object_unref(cursor);
  const long value = 1;
  XChangeProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), XA_CARDINAL, XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  int x = 0;
  int y = 0;
  gdk_window_get_device_position(window, pointer, &x, &y, nullptr);
  // A paint through a pixmap made on the window: the pixmap never comes to be, and cairo's
  // requests on it and its picture fail naming them, not the window.
  cairo_surface_t* similar = gdk_window_create_similar_surface(window, CAIRO_CONTENT_COLOR, 16, 16);
  cairo_t* cr = cairo_create(similar);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(similar);
  XSync(GDK_WINDOW_XDISPLAY(window), False);
}

TEST(OutsideDestroy, GtksRequestsOnAPresenterAnotherClientDestroyedAreDroppedAndTheCloseArrives) {
  ensure_gtk();
  int closes = 0;
  auto built = build_presenter_window({640, 360, false, nullptr}, {.resized = {},
                                                                  .scale_changed = {},
                                                                  .close_requested = [&] { ++closes; }});
  ASSERT_TRUE(built.has_value());
  GtkWindow* presenter = *built;
  auto view = create_native_view(GTK_CONTAINER(presenter));
  ASSERT_TRUE(view.has_value());
  tolerate_outside_destroy(view->window);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(presenter)); }));
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(presenter));
  GdkWindow* view_window = gtk_widget_get_window(view->view.get());
  const auto dropped = tolerated_x_error_count();

  ASSERT_NO_FATAL_FAILURE(destroy_from_another_client(GDK_WINDOW_XID(window)));
  // Without the filter GDK's handler ends the test binary here.
  gtk_requests_on(window);
  gtk_requests_on(view_window);
  EXPECT_GE(tolerated_x_error_count() - dropped, 6u) << "three void requests on each window, each a BadWindow";

  EXPECT_TRUE(pump_until([&] { return closes >= 1; })) << "the destroy reaches the close handler";
  EXPECT_TRUE(gdk_window_is_destroyed(window));
  remove_native_view(std::move(*view));
  destroy_presenter_window(presenter);
  pump_for(std::chrono::milliseconds(20));
}

TEST(OutsideDestroy, AnErrorOnAnyOtherWindowStillReachesGdk) {
  ensure_gtk();
  // A Presenter on screen puts the filter in place.
  auto presenter = build_presenter_window({640, 360, false, nullptr}, {});
  ASSERT_TRUE(presenter.has_value());
  GtkWidget* other = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(other), 200, 100);
  gtk_widget_show(other);
  ASSERT_TRUE(pump_until(
      [&] { return gtk_widget_get_mapped(other) && gtk_widget_get_mapped(GTK_WIDGET(*presenter)); }));
  GdkWindow* window = gtk_widget_get_window(other);
  const auto dropped = tolerated_x_error_count();
  XSync(GDK_WINDOW_XDISPLAY(window), False);  // what GTK sent before is done with

  ASSERT_NO_FATAL_FAILURE(destroy_from_another_client(GDK_WINDOW_XID(window)));
  GdkDisplay* display = gdk_window_get_display(window);
  gdk_x11_display_error_trap_push(display);
  const long value = 1;
  XChangeProperty(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), XA_CARDINAL, XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  EXPECT_EQ(gdk_x11_display_error_trap_pop(display), BadWindow);
  EXPECT_EQ(tolerated_x_error_count(), dropped);
  // GTK's own requests on it until GDK reads of the destroy are GDK's to judge: trapped here.
  gdk_x11_display_error_trap_push(display);
  EXPECT_TRUE(pump_until([&] { return gdk_window_is_destroyed(window); }));
  gtk_widget_destroy(other);
  gdk_x11_display_error_trap_pop_ignored(display);
  destroy_presenter_window(*presenter);
  pump_for(std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace brelvano::platform
