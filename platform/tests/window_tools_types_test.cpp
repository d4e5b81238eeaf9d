/*
 * Checks plain value functions, with no window or display needed: the pressure given to a pointer
 * sample, and the debug text of ids, floats and layer events. Nearly all texts are compared whole,
 * so a changed space, field order or number format fails here.
 */
#include "brelvano/platform/window_tools_types.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace brelvano::platform {
namespace {

TEST(WindowToolsTypes, PenPressureIsTheDevicesCappedAtOneElseAHalf) {
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    PointerKind kind;
    double device;
    float expected;
  };
  // Only a finite pen pressure above zero is used: 0.25 passes unchanged and 1.7 is cut to 1.0,
  // while zero, negatives, infinities and NaN give 0.5. The mouse row shows that the kind counts
  // too, as its 0.9 is ignored.
  const std::vector<Case> cases = {
      {PointerKind::Pen, 0.0, 0.5f},  {PointerKind::Pen, -1.0, 0.5f}, {PointerKind::Pen, inf, 0.5f},
      {PointerKind::Pen, -inf, 0.5f}, {PointerKind::Pen, std::nan(""), 0.5f},
      {PointerKind::Pen, 1.7, 1.0f},  {PointerKind::Pen, 0.25, 0.25f}, {PointerKind::Mouse, 0.9, 0.5f},
  };
  for (const auto& c : cases) EXPECT_EQ(sample_pressure(c.kind, c.device), c.expected) << c.device;
}

TEST(WindowToolsTypes, DebugFormsFollowTheRecordAndVariantConventions) {
  EXPECT_EQ(debug_form(WindowId{4211}), "WindowId(4211)");
  EXPECT_EQ(debug_float(10.0f), "10.0");
  EXPECT_EQ(debug_float(0.5f), "0.5");
  EXPECT_EQ(debug_float(std::nanf("")), "NaN");
  EXPECT_EQ(debug_form(LayerEvent::of_kind(LayerEvent::Kind::OutsideClick)), "OutsideClick");
  EXPECT_EQ(debug_form(LayerEvent::shown(false)), "Visible(false)");
  EXPECT_EQ(debug_form(cancel_press(PointerKind::Pen)),
            "Input(Pointer(PointerEvent { samples: [PointerSample { x: 0.0, y: 0.0, pressure: 0.5 }], phase: "
            "Cancel, kind: Pen }))");
  EXPECT_EQ(debug_form(LayerEvent::created(LayerInfo{LayerSurface{0x2a}, WindowId{42}, {}})),
            "Created(LayerInfo { surface: Some(X11Window(0x2a)), window: WindowId(42), geometry: LayerGeometry { "
            "size: (10.0, 10.0), scale: 1.0 } })");
  // The first 24 characters stop inside "None", which is enough to tell an absent surface from
  // "Some(".
  EXPECT_EQ(debug_form(LayerInfo{}).substr(0, 24), "LayerInfo { surface: Non");
  LayerInput escape;
  escape.kind = LayerInput::Kind::Escape;
  EXPECT_EQ(debug_form(LayerEvent::of_input(escape)), "Input(Escape)");
}

}  // namespace
}  // namespace brelvano::platform
