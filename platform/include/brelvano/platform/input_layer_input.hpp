#pragma once

// The input layer's decisions, free of X: which pointer events the layer itself takes while
// other panels (toolbar, tab) overlap it, and the press it reports as pointer events.
// Main thread; the panel feeds them from its X events.

#include <cstddef>
#include <optional>
#include <vector>

#include "brelvano/platform/window_tools_types.hpp"

namespace brelvano::platform {

// A panel's overlap with the layer, in the layer's points (origin top left, y down).
struct ForwardRect {
  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
  bool contains(float px, float py) const { return x <= px && px < x + width && y <= py && py < y + height; }
  bool operator==(const ForwardRect&) const = default;
};

// Routes the left button's events between the layer and the panels overlapping it. A
// press in an overlap belongs to that panel until its release, wherever the pointer goes;
// the layer reports no hover over an overlap. On X the overlapping panels lie above the
// layer and the layer's input shape leaves their overlaps out, so X itself delivers those
// events to them: this router is what the layer checks, never a re-sender.
class ForwardRouter {
 public:
  enum class Route { Layer, Drop, Forward };
  struct Decision {
    Route route = Route::Layer;
    std::size_t target = 0;  // Forward
  };
  void set_rects(std::vector<ForwardRect> rects, std::size_t panel_count);  // keeps the capture
  const std::vector<ForwardRect>& rects() const { return rects_; }
  std::optional<std::size_t> capture() const { return capture_; }

  Decision moved(float x, float y) const;
  Decision pressed(float x, float y);
  Decision dragged() const;
  Decision released();

 private:
  Decision forward(std::size_t index) const;
  std::vector<ForwardRect> rects_;
  std::size_t panel_count_ = 0;
  std::optional<std::size_t> capture_;
};

// The layer view's press: pointer events with one sample each, only while input is on.
class LayerPress {
 public:
  explicit LayerPress(WindowId key) : key_(key) {}
  WindowId key() const { return key_; }
  bool input_enabled() const { return input_enabled_; }
  void set_input_enabled(bool on) { input_enabled_ = on; }
  std::optional<PointerKind> pressed() const { return pressed_; }

  void down(PointerSample sample, PointerKind kind);
  void drag(PointerSample sample);
  void up(PointerSample sample);
  void hover(PointerSample sample);
  // A key that reached the layer: Escape with input on reports Escape; every key is kept.
  void key(bool escape);
  // Ends a press in progress with one Cancel at (0, 0, 0.5) of the press's kind; false
  // when there was none.
  bool cancel();

 private:
  WindowId key_;
  bool input_enabled_ = false;
  std::optional<PointerKind> pressed_;
};

}  // namespace brelvano::platform
