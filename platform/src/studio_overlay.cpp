/*
 * Puts a GtkOverlay between a window and its content, with a GtkFixed layer on top whose rectangle
 * is set in the content's coordinates. install_overlay_host builds the widgets and leaves pointers
 * to them under keys on the window and the overlay. The other functions start from those keys, so
 * without them they give null, a default place or an invalid handle. Placing and hiding only
 * change the stored place and queue a resize; GTK then asks layer_position for the real
 * allocation.
 */
#include "brelvano/platform/studio_overlay.hpp"

#include <gtk/gtk.h>

#include "brelvano/base/main_thread.hpp"
#include "main_thread_check.hpp"

namespace brelvano::platform {
namespace {

constexpr const char* kLayerKey = "brelvano-overlay-layer";
constexpr const char* kContentKey = "brelvano-overlay-content";
constexpr const char* kPlaceKey = "brelvano-overlay-place";

OverlayLayerPlace* place_of(GtkWidget* overlay) {
  return static_cast<OverlayLayerPlace*>(g_object_get_data(G_OBJECT(overlay), kPlaceKey));
}

// Off the overlay's window when hidden: the layer's window then covers no pixel of the page.
gboolean layer_position(GtkOverlay* overlay, GtkWidget*, GdkRectangle* allocation, gpointer) {
  const OverlayLayerPlace* place = place_of(GTK_WIDGET(overlay));
  if (place == nullptr || !place->shown) {
    *allocation = {-64, -64, 1, 1};
    // TRUE tells GtkOverlay that the allocation is filled in; FALSE would make it fall back to its
    // own placement by alignment.
    return TRUE;
  }
  GtkWidget* content = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(overlay), kContentKey));
  // The stored position stands when there is no content or the translation fails, as it does
  // before the widgets are realized. Otherwise it is shifted: with the content 10 pixels right of
  // the overlay's origin, a stored x of 5 becomes 15.
  int x = place->x;
  int y = place->y;
  if (content != nullptr) {
    (void)gtk_widget_translate_coordinates(content, GTK_WIDGET(overlay), place->x, place->y, &x, &y);
  }
  *allocation = {x, y, place->width, place->height};
  return TRUE;
}

GtkWidget* overlay_of(GtkWindow* window) {
  if (window == nullptr) return nullptr;
  GtkWidget* layer = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kLayerKey));
  return layer != nullptr ? gtk_widget_get_parent(layer) : nullptr;
}

}  // namespace

GtkWidget* install_overlay_host(GtkWindow* window, GtkWidget* content) {
  // Studio's window is built before the set-up records the main thread.
  if (!base::must_be_main_thread("install_overlay_host") || window == nullptr || content == nullptr) return nullptr;
  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  GtkWidget* layer = gtk_fixed_new();
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), layer);
  // Without pass-through the layer would take the pointer input meant for the content under it.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), layer, TRUE);
  // The overlay owns the place and deletes it with itself, so pointers from place_of must not be
  // kept beyond the overlay's life.
  g_object_set_data_full(G_OBJECT(overlay), kPlaceKey, new OverlayLayerPlace{},
                         +[](gpointer p) { delete static_cast<OverlayLayerPlace*>(p); });
  g_object_set_data(G_OBJECT(overlay), kContentKey, content);
  // Connected before the overlay enters the window, so that the first allocation already goes
  // through layer_position.
  g_signal_connect(overlay, "get-child-position", G_CALLBACK(layer_position), nullptr);
  g_object_set_data(G_OBJECT(window), kLayerKey, layer);
  g_object_set_data(G_OBJECT(window), kContentKey, content);
  // Both go with the window; the keys must not outlive them.
  g_signal_connect(layer, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer w) {
                     g_object_set_data(G_OBJECT(w), kLayerKey, nullptr);
                     g_object_set_data(G_OBJECT(w), kContentKey, nullptr);
                   }),
                   window);
  // A GtkWindow holds a single child, so it must be empty here. Nothing in this function shows the
  // new widgets; that is left to the caller.
  gtk_container_add(GTK_CONTAINER(window), overlay);
  return overlay;
}

GtkContainer* overlay_layer(GtkWindow* window) {
  if (window == nullptr) return nullptr;
  auto* layer = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kLayerKey));
  return layer != nullptr ? GTK_CONTAINER(layer) : nullptr;
}

GtkWidget* overlay_content(GtkWindow* window) {
  if (window == nullptr) return nullptr;
  return static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(window), kContentKey));
}

Result<> place_overlay_layer(GtkWindow* window, int x, int y, int width, int height) {
  if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
  GtkWidget* overlay = overlay_of(window);
  OverlayLayerPlace* place = overlay != nullptr ? place_of(overlay) : nullptr;
  if (place == nullptr) return std::unexpected(PlatformError::invalid_handle());
  const OverlayLayerPlace next{x, y, width, height, true};
  // Repeating the same place queues no resize, so callers may send it as often as they like.
  if (place->shown != next.shown || place->x != x || place->y != y || place->width != width ||
      place->height != height) {
    *place = next;
    gtk_widget_queue_resize(overlay);
  }
  return {};
}

Result<> hide_overlay_layer(GtkWindow* window) {
  if (!on_main_thread()) return std::unexpected(PlatformError::not_main_thread());
  GtkWidget* overlay = overlay_of(window);
  OverlayLayerPlace* place = overlay != nullptr ? place_of(overlay) : nullptr;
  if (place == nullptr) return std::unexpected(PlatformError::invalid_handle());
  if (place->shown) {
    // Only the flag changes: overlay_layer_place still reports the last rectangle.
    place->shown = false;
    gtk_widget_queue_resize(overlay);
  }
  return {};
}

OverlayLayerPlace overlay_layer_place(GtkWindow* window) {
  GtkWidget* overlay = overlay_of(window);
  const OverlayLayerPlace* place = overlay != nullptr ? place_of(overlay) : nullptr;
  return place != nullptr ? *place : OverlayLayerPlace{};
}

}  // namespace brelvano::platform
