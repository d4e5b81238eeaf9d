#pragma once

// The input layer "Brelvano Window Tools Layer": an override-redirect window exactly over a
// shared window's client area. With a compositing manager it is a 32-bit ARGB window that
// the window-tools thread draws ink into; without one it is input-only and shows nothing.
// Unarmed it takes no input at all (an empty input shape); armed it takes the pointer
// except where the toolbar and the tab overlap it, shows a crosshair and takes the keyboard
// for Escape. Main thread only.

#include <gdk/gdk.h>

#include <memory>
#include <optional>
#include <vector>

#include "brelvano/platform/input_layer_input.hpp"
#include "brelvano/platform/window_tool_delivery.hpp"
#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::platform {

class InputLayerPanel {
 public:
  static std::unique_ptr<InputLayerPanel> create(WindowId key);
  // Ends a press in progress (Cancel), hands the keyboard back and lets the window go; a
  // window the tools thread draws into waits for layer_window_released.
  ~InputLayerPanel();
  InputLayerPanel(const InputLayerPanel&) = delete;
  InputLayerPanel& operator=(const InputLayerPanel&) = delete;

  unsigned long xid() const;
  // The window the tools thread may draw into; none without a compositing manager.
  std::optional<unsigned long> drawable() const { return drawable_; }
  float scale() const;

  LayerPress& press() { return press_; }
  bool input_enabled() const { return press_.input_enabled(); }
  // Arms or disarms: input shape, cursor; a disarm cancels a press in progress.
  void set_input_enabled(bool on);
  void set_frame(int x, int y, int width, int height);
  void set_forward_rects(std::vector<ForwardRect> rects, std::size_t panel_count);
  // The shared window the keyboard goes back to when the focus we took has no better home.
  void set_shared_window(unsigned long xid) { shared_window_ = xid; }

  void map();
  // Cancels a press in progress, hands the keyboard back, unmaps.
  void unmap();
  bool mapped() const;
  // Takes the keyboard (remembering who had it), when input is on and the layer is mapped.
  void take_focus();
  // When the focus is still ours (or fell to the root or to none), returns it to the window
  // that had it when viewable, else to the shared window; a focus the user moved stays.
  void return_focus();
  bool holds_focus() const { return focus_before_.has_value(); }

  // What the tools thread last heard of the layer's visibility. The ordering reports the
  // layer shown when it maps it and hidden when it takes it off screen; while the layer is
  // mapped, X's visibility reports (fully covered: hidden; uncovered or partly covered:
  // shown) are handed on only when they change that. An input-only layer, the one made
  // without a compositing manager, gets no visibility reports from X.
  bool visible_reported() const { return visible_reported_; }
  void set_visible_reported(bool visible) { visible_reported_ = visible; }

 private:
  InputLayerPanel(WindowId key, GdkWindow* window, std::optional<unsigned long> drawable);
  friend struct InputLayerDispatch;
  void handle(GdkEvent* event);
  void apply_shape();
  void cancel_press();

  GdkWindow* window_;
  std::optional<unsigned long> drawable_;
  LayerPress press_;
  ForwardRouter router_;
  int width_ = 10;
  int height_ = 10;
  unsigned long shared_window_ = 0;
  std::optional<unsigned long> focus_before_;  // set while we hold the keyboard
  bool visible_reported_ = false;
};


}  // namespace brelvano::platform
