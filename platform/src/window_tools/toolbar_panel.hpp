#pragma once

// The toolbar panel "Brelvano Window Tools": an override-redirect 448 x 30 window under a
// shared window, drawn with cairo from the pure layout and look of window_toolbar.hpp.
// Main thread only.

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>

#include "brelvano/platform/window_toolbar.hpp"
#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::platform {

class ToolbarPanel {
 public:
  // Null off the main thread or without a display. `composited`: a compositing manager
  // runs, and shows the panel's clear corners; without one the panel is cut to its shape.
  static std::unique_ptr<ToolbarPanel> create(WindowId key, bool capturable, bool composited);
  ~ToolbarPanel();  // closes the panel
  ToolbarPanel(const ToolbarPanel&) = delete;
  ToolbarPanel& operator=(const ToolbarPanel&) = delete;

  GtkWindow* window() const { return window_; }
  unsigned long xid() const;
  float width() const;
  float height() const;

  void restyle(const ToolbarStyle& style);
  // Rounded corners by bit: 1 top left, 2 top right, 4 bottom left, 8 bottom right.
  void set_corners(unsigned mask);
  void move_to(int x, int y);
  void show();
  void hide();
  bool shown() const;
  const ToolbarStyle& style() const { return style_; }
  unsigned corners() const { return corners_; }

 private:
  ToolbarPanel(WindowId key, GtkWindow* window, bool composited);
  static gboolean on_draw(GtkWidget*, cairo_t* cr, gpointer self);
  static gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_query_tooltip(GtkWidget*, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip,
                                   gpointer self);
  static gboolean on_crossing(GtkWidget*, GdkEventCrossing* event, gpointer self);
  static gboolean on_watch(gpointer self);
  void draw(cairo_t* cr) const;
  void shape();

  WindowId key_;
  GtkWindow* window_;
  bool composited_;
  ToolbarStyle style_;
  unsigned corners_ = 15;
  ToolbarHoverWatch watch_;
  guint watch_source_ = 0;
};

}  // namespace brelvano::platform
