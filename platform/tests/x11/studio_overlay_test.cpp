/*
 * Checks the layer that carries a native view above Studio's page: where it lies, that the pointer
 * goes through it, and that it covers nothing once hidden. The main case installs the host,
 * creates a hidden view in the layer, places and shows it, then hides it, and reads each result
 * from the X server and not from GTK. The last case asks for a layer in a window that never got a
 * host.
 */
#include "brelvano/platform/studio_overlay.hpp"

#include <gtest/gtest.h>

#include "brelvano/platform/native_view.hpp"
#include "support/gtk_fixture.hpp"

namespace brelvano::platform {
namespace {

using namespace testing;

// The defaults describe an unmapped window, so a failed query cannot pass for a view in its place.
struct XGeometry {
  int x = 0, y = 0;
  unsigned w = 0, h = 0;
  bool mapped = false;
};

// The view's place in Studio's X window, as the X server has it.
XGeometry geometry_in(Window window, Window top) {
  XWindowAttributes a{};
  XGeometry g;
  if (!XGetWindowAttributes(xdisplay(), window, &a)) return g;
  Window child = 0;
  // The position is taken against Studio's window and not the direct parent, since other native
  // windows may lie between the two.
  XTranslateCoordinates(xdisplay(), window, top, 0, 0, &g.x, &g.y, &child);
  g.w = static_cast<unsigned>(a.width);
  g.h = static_cast<unsigned>(a.height);
  // IsViewable also needs each ancestor to be mapped, so a view inside an unmapped parent counts
  // as hidden.
  g.mapped = a.map_state == IsViewable;
  return g;
}

// The web view's stand-in fills the window; the layer's native view covers only the place
// given, takes no input anywhere, and covers nothing once hidden.
TEST(StudioOverlay, TheLayerCoversExactlyItsPlaceAndPassesInputThrough) {
  ensure_gtk();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 640, 400);
  GtkWidget* content = gtk_drawing_area_new();
  ASSERT_NE(install_overlay_host(GTK_WINDOW(window), content), nullptr);
  gtk_widget_show_all(window);
  // Mapping alone does not show that the layout has run; the width of 640 does.
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window) && gtk_widget_get_allocated_width(content) == 640; }));
  GtkContainer* layer = overlay_layer(GTK_WINDOW(window));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(overlay_content(GTK_WINDOW(window)), content);

  auto view = create_native_view(layer, GTK_WINDOW(window), {.hidden = true, .fixed_size = true});
  ASSERT_TRUE(view) << view.error().message();
  const Window top = xid_of(window);
  // An input shape without rectangles leaves no spot where the window can receive the pointer, so
  // events go to what lies below.
  EXPECT_EQ(input_shape_rectangles(view->window), 0);

  ASSERT_TRUE(place_overlay_layer(GTK_WINDOW(window), 100, 50, 300, 200));
  // Placing the layer does not size or show this view: it was created hidden with a fixed size, so
  // the test does both itself.
  gtk_widget_set_size_request(view->view.get(), 300, 200);
  gtk_widget_show(view->view.get());
  EXPECT_TRUE(pump_until([&] {
    const auto g = geometry_in(view->window, top);
    return g.mapped && g.x == 100 && g.y == 50 && g.w == 300 && g.h == 200;
  })) << "the view at its place";
  // Every native window between the view and Studio's lets the pointer through.
  for (GdkWindow* w = gdk_window_get_parent(gtk_widget_get_window(view->view.get()));
       w != nullptr && w != gtk_widget_get_window(window); w = gdk_window_get_parent(w)) {
    // A GdkWindow without an X window of its own has no input shape to ask for.
    if (gdk_window_has_native(w)) {
      EXPECT_EQ(input_shape_rectangles(gdk_x11_window_get_xid(w)), 0);
      const auto g = geometry_in(gdk_x11_window_get_xid(w), top);
      EXPECT_LE(g.w * g.h, 300u * 200u) << "no native window larger than the view covers the page";
    }
  }

  ASSERT_TRUE(hide_overlay_layer(GTK_WINDOW(window)));
  gtk_widget_hide(view->view.get());
  EXPECT_TRUE(pump_until([&] {
    const auto g = geometry_in(view->window, top);
    // Either way of hiding will do: unmapped, or moved wholly past the left or top edge. At x =
    // -300 with a width of 300, for instance, the sum is 0 and no column is left.
    return !g.mapped || g.x + static_cast<int>(g.w) <= 0 || g.y + static_cast<int>(g.h) <= 0;
  })) << "a hidden layer covers nothing";
  EXPECT_FALSE(overlay_layer_place(GTK_WINDOW(window)).shown);
  // The view is removed before the window that holds its layer is destroyed.
  remove_native_view(std::move(*view));
  gtk_widget_destroy(window);
  pump_for(std::chrono::milliseconds(20));
}

TEST(StudioOverlay, AWindowWithoutALayer) {
  ensure_gtk();
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Without a host the lookup gives null and placing fails, so neither call sets up a layer on
  // demand.
  EXPECT_EQ(overlay_layer(GTK_WINDOW(window)), nullptr);
  EXPECT_FALSE(place_overlay_layer(GTK_WINDOW(window), 0, 0, 10, 10));
  gtk_widget_destroy(window);
}

}  // namespace
}  // namespace brelvano::platform
