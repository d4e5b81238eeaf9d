// The layout signature that automatic fitting compares between session changes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>

#include "runtime/window_size/layout_signature.hpp"

namespace brelvano::app {
namespace {

// The values beyond the 32-bit range and the NaN matter because converting them straight to an
// integer is undefined in C++. They have to be caught first: 3.0e9 times 1000 is held at the
// largest value, and NaN gives 0.
TEST(LayoutSignature, ThousandthsRoundHalvesAwayFromZeroAndSaturate) {
  const struct {
    float value;
    std::int32_t thousandths;
  } cases[] = {
      {0.0f, 0},
      {0.25f, 250},
      {0.0625f, 63},    // exact halves go away from zero
      {-0.0625f, -63},
      {0.1875f, 188},
      {0.3334f, 333},
      {0.0025f, 3},     // a single-precision product: 2.5 exactly, where a double one is 2.4999999
      {-0.0045f, -5},
      {1.0f, 1000},
      {3.0e9f, std::numeric_limits<std::int32_t>::max()},
      {-3.0e9f, std::numeric_limits<std::int32_t>::min()},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {-std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::min()},
      {std::nanf(""), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(signature_thousandths(c.value), c.thousandths) << c.value;
}

TEST(LayoutSignature, EveryInputOfTheCellsChangesItAndNothingElseDoes) {
  core::SessionModel base;
  base.canvasWidth = 1280;
  base.canvasHeight = 720;
  base.layout = core::LayoutKind::AutoGrid;
  // The ids run 2 then 1, so that sorting them by mistake would show.
  base.placements = {core::Placement{{}, {}, 2}, core::Placement{{}, {}, 1}};
  base.freeform = {core::FreeformPlacement{{0.1f, 0.2f, 0.5f, 0.4f}, 2}};
  const auto sig = layout_signature(base);
  // Only the ids are kept from the placements, in their order, and none of the rectangles.
  EXPECT_EQ(sig.placements, (std::vector<std::uint32_t>{2, 1}));
  // The id comes first and then the rectangle in thousandths: 0.1 becomes 100 and 0.5 becomes 500.
  EXPECT_EQ(sig.freeform, (std::vector<SignatureCell>{{2, 100, 200, 500, 400}}));

  const struct {
    const char* what;
    void (*change)(core::SessionModel&);
    // False marks changes that must not trigger a new fit. Moving x from 0.1 to 0.1002 gives 100.2
    // thousandths, which rounds to the same 100.
    bool differs;
  } cases[] = {
      {"placement order", [](core::SessionModel& s) { std::swap(s.placements[0], s.placements[1]); }, true},
      {"a freeform move", [](core::SessionModel& s) { s.freeform[0].rect.x = 0.2f; }, true},
      {"a move below a thousandth", [](core::SessionModel& s) { s.freeform[0].rect.x = 0.1002f; }, false},
      {"focus", [](core::SessionModel& s) { s.focus = 1; }, true},
      {"boost", [](core::SessionModel& s) { s.boost = 2; }, true},
      {"canvas width", [](core::SessionModel& s) { s.canvasWidth = 1920; }, true},
      {"canvas height", [](core::SessionModel& s) { s.canvasHeight = 1080; }, true},
      {"layout kind", [](core::SessionModel& s) { s.layout = core::LayoutKind::FocusFilmstrip; }, true},
      {"the cells' pixels", [](core::SessionModel& s) { s.placements[0].cell.w = 99.0f; }, false},
      {"the active source", [](core::SessionModel& s) { s.activeSource = 1; }, false},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh copy, so one change can't hide or cause the result of the
    // next.
    auto changed = base;
    c.change(changed);
    EXPECT_EQ(layout_signature(changed) != sig, c.differs) << c.what;
  }
}

}  // namespace
}  // namespace brelvano::app
