/*
 * Traces a rectangle clockwise from its top left, each corner round or square, and cuts a panel to
 * a path by drawing it into a mask and turning the mask into the widget's shape.
 */
#include "panel_shape.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace brelvano::platform {

void rounded_path(cairo_t* cr, double x, double y, double w, double h, double r, CornerSet corners) {
  // Keeps opposite arcs from overlapping: 100 x 20 with radius 16 gets radius 10.
  r = std::fmin(r, std::fmin(w, h) / 2.0);
  cairo_new_path(cr);
  if (corners.top_left) {
    cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
  } else {
    cairo_move_to(cr, x, y);
  }
  if (corners.top_right) {
    // `cairo_arc` first draws a line from the current point to its start, which supplies the
    // straight edge.
    cairo_arc(cr, x + w - r, y + r, r, 1.5 * M_PI, 2 * M_PI);
  } else {
    cairo_line_to(cr, x + w, y);
  }
  if (corners.bottom_right) {
    cairo_arc(cr, x + w - r, y + h - r, r, 0, 0.5 * M_PI);
  } else {
    cairo_line_to(cr, x + w, y + h);
  }
  if (corners.bottom_left) {
    cairo_arc(cr, x + r, y + h - r, r, 0.5 * M_PI, M_PI);
  } else {
    cairo_line_to(cr, x, y + h);
  }
  cairo_close_path(cr);
}

void shape_panel(GtkWidget* panel, int w, int h, const std::function<void(cairo_t*)>& path, bool fill) {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, std::max(1, w), std::max(1, h));
  cairo_t* cr = cairo_create(mask);
  // A shape has no half-covered pixels, so edges must be fully in or out.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  path(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 1);
  if (fill) {
    cairo_fill(cr);
  } else {
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  gtk_widget_shape_combine_region(panel, region);
  cairo_region_destroy(region);
  cairo_surface_destroy(mask);
}

}  // namespace brelvano::platform
