#pragma once

// The rounded outlines of the program's overlay panels, and the shape mask that cuts a panel
// to one when no compositing manager shows its clear pixels as clear. Main thread only.

#include <cairo.h>

#include <functional>

#include "brelvano/platform/highlight_layout.hpp"

typedef struct _GtkWidget GtkWidget;

namespace brelvano::platform {

// A rectangle whose corners in `corners` are rounded with radius `r` (at most half the
// shorter side), as a new path of `cr`.
void rounded_path(cairo_t* cr, double x, double y, double w, double h, double r, CornerSet corners);

// Cuts `panel` (w x h pixels) to the pixels that `path` covers, filled or stroked as the
// path sets it up, without antialiasing: what lies outside shows the windows below.
void shape_panel(GtkWidget* panel, int w, int h, const std::function<void(cairo_t*)>& path, bool fill);

}  // namespace brelvano::platform
