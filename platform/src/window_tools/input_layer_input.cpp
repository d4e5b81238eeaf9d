/*
 * Decides who gets a pointer event, a rectangle above the layer or the layer itself, and turns the
 * layer's share into layer events. The router remembers where a press began, so drags and the
 * release follow it wherever the pointer goes. The press object remembers the pointer kind from
 * down until up or cancel, and emits moves only in between.
 */
#include "brelvano/platform/input_layer_input.hpp"

#include "brelvano/platform/window_tool_delivery.hpp"

namespace brelvano::platform {

void ForwardRouter::set_rects(std::vector<ForwardRect> rects, std::size_t panel_count) {
  rects_ = std::move(rects);
  panel_count_ = panel_count;
}

ForwardRouter::Decision ForwardRouter::forward(std::size_t index) const {
  // The lists were replaced during the press: the event belongs to no panel now.
  if (index >= panel_count_) return {Route::Drop, 0};
  return {Route::Forward, index};
}

ForwardRouter::Decision ForwardRouter::moved(float x, float y) const {
  if (capture_) return {Route::Drop, 0};
  for (const auto& rect : rects_) {
    if (rect.contains(x, y)) return {Route::Drop, 0};
  }
  return {Route::Layer, 0};
}

// The first rectangle containing the point wins. Its index is captured even if it lies past the
// panel count, so the whole press is dropped instead of reaching the layer.
ForwardRouter::Decision ForwardRouter::pressed(float x, float y) {
  capture_.reset();
  for (std::size_t i = 0; i < rects_.size(); ++i) {
    if (rects_[i].contains(x, y)) {
      capture_ = i;
      return forward(i);
    }
  }
  return {Route::Layer, 0};
}

ForwardRouter::Decision ForwardRouter::dragged() const {
  if (capture_) return forward(*capture_);
  return {Route::Layer, 0};
}

ForwardRouter::Decision ForwardRouter::released() {
  const auto was = std::exchange(capture_, std::nullopt);
  if (was) return forward(*was);
  return {Route::Layer, 0};
}

namespace {

void emit_pointer(WindowId key, PointerSample sample, PointerPhase phase, PointerKind kind) {
  emit_layer_event(key, LayerEvent::of_pointer(PointerEvent{{sample}, phase, kind}));
}

}  // namespace

void LayerPress::down(PointerSample sample, PointerKind kind) {
  if (!input_enabled_) return;
  pressed_ = kind;
  emit_pointer(key_, sample, PointerPhase::Down, kind);
}

void LayerPress::drag(PointerSample sample) {
  if (!input_enabled_ || !pressed_) return;
  emit_pointer(key_, sample, PointerPhase::Move, *pressed_);
}

// The press is cleared before the event goes out, so a handler that calls back in finds it already
// over.
void LayerPress::up(PointerSample sample) {
  if (!input_enabled_) return;
  const auto was = std::exchange(pressed_, std::nullopt);
  if (!was) return;
  emit_pointer(key_, sample, PointerPhase::Up, *was);
}

void LayerPress::hover(PointerSample sample) {
  if (!input_enabled_ || pressed_) return;
  LayerInput input;
  input.kind = LayerInput::Kind::Hover;
  input.hover = sample;
  emit_layer_event(key_, LayerEvent::of_input(std::move(input)));
}

void LayerPress::key(bool escape) {
  if (!escape || !input_enabled_) return;
  LayerInput input;
  input.kind = LayerInput::Kind::Escape;
  emit_layer_event(key_, LayerEvent::of_input(std::move(input)));
}

// Works even with input disabled, and returns whether there was a press to cancel.
bool LayerPress::cancel() {
  const auto was = std::exchange(pressed_, std::nullopt);
  if (!was) return false;
  emit_layer_event(key_, cancel_press(*was));
  return true;
}

}  // namespace brelvano::platform
