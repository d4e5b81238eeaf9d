#pragma once

// Studio's window holds its web view under a GtkOverlay whose one overlay child is a
// pass-through GtkFixed layer: the layer carries the native views the program lays over
// the page (the canvas preview). A native X window hides every pixel of the page it
// covers, so the layer is never larger than what it shows: it covers exactly the
// rectangle last given, and nothing while hidden. Main thread only.

#include "brelvano/platform/error.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GtkContainer GtkContainer;

namespace brelvano::platform {

// Adds `content` to `window` inside an overlay with the layer above it; returns the
// overlay (null off the main thread or without a window or content).
GtkWidget* install_overlay_host(GtkWindow* window, GtkWidget* content);

// The layer and the main child of a window built so; null for any other window.
GtkContainer* overlay_layer(GtkWindow* window);
GtkWidget* overlay_content(GtkWindow* window);

// The layer covers x, y, width × height of the content widget's coordinates (the overlay
// takes the new place at its next layout). NotMainThread; InvalidHandle for a window
// without a layer.
Result<> place_overlay_layer(GtkWindow* window, int x, int y, int width, int height);
// The layer covers nothing.
Result<> hide_overlay_layer(GtkWindow* window);

// The layer's rectangle in the content's coordinates, and whether it is shown (tests).
struct OverlayLayerPlace {
  int x = 0, y = 0, width = 0, height = 0;
  bool shown = false;
};
OverlayLayerPlace overlay_layer_place(GtkWindow* window);

}  // namespace brelvano::platform
