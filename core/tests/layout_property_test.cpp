// Values from outside (theme insets, freeform rectangles, frame sizes) never
// make the planner produce a NaN or infinite rectangle: it plans, or gives none.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "brelvano/core/layout.hpp"
#include "brelvano/core/placements.hpp"
#include "brelvano/core/transition.hpp"

namespace brelvano::core {
namespace {

// Draws one value from a mix: three cases in ten are NaN or an infinity, one is close to the float
// limit, one is zero, one lies within 2000 of zero, and the other four are ordinary lengths up to
// 120.
float wild(std::mt19937& rng) {
  switch (std::uniform_int_distribution<int>(0, 9)(rng)) {
    case 0:
      return std::numeric_limits<float>::quiet_NaN();
    case 1:
      return std::numeric_limits<float>::infinity();
    case 2:
      return -std::numeric_limits<float>::infinity();
    case 3:
      // 3e38 is finite, but adding it to itself or scaling it up overflows to infinity, so a check
      // of the inputs alone would not catch it.
      return std::uniform_int_distribution<int>(0, 1)(rng) ? 3e38f : -3e38f;
    case 4:
      return 0.0f;
    case 5:
      return std::uniform_real_distribution<float>(-2000, 2000)(rng);
    default:
      return std::uniform_real_distribution<float>(0, 120)(rng);
  }
}

bool finite(const Rect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.w) && std::isfinite(r.h);
}

TEST(LayoutProperty, OutsideValuesNeverGiveNonFiniteGeometry) {
  // The fixed seed makes the rounds repeatable, so the round number in a failure message is enough
  // to find the case again.
  std::mt19937 rng(7);
  const std::uint32_t sizes[][2] = {{1280, 720}, {1920, 1080}, {2560, 1440}, {0, 0}, {1, 1}};
  for (int round = 0; round < 4000; ++round) {
    const auto& size = sizes[rng() % 5];
    Session s = new_session(size[0], size[1]);
    const std::size_t n = rng() % 7;
    for (std::size_t i = 0; i < n; ++i) {
      (void)add_session_source(s, i + 1, "a", "b", {}, std::nullopt);
      if (rng() % 4 != 0) {
        // Either side can come out as 0, which leaves no usable aspect ratio.
        s.sources.back().frameSize = FrameSize{static_cast<std::uint32_t>(rng() % 4000),
                                               static_cast<std::uint32_t>(rng() % 4000)};
      }
      if (rng() % 3 == 0) {
        // The setter has to accept even NaN and infinite sides here, which leaves it to the
        // planner to cope with them.
        ASSERT_TRUE(set_session_freeform_rect(s, s.sources.back().id,
                                              {wild(rng), wild(rng), wild(rng), wild(rng)}));
      }
    }
    s.layout = static_cast<LayoutKind>(rng() % kLayoutKindCount);
    if (n > 0 && rng() % 3 == 0) {
      s.activeSource = s.sources[rng() % n].id;
    }
    if (n > 0 && rng() % 5 == 0) {
      (void)boost_source(s, s.sources[rng() % n].id);
    }
    LayoutSettings settings;
    // One round in three takes a padding from the whole 32-bit range, often far larger than the
    // canvas.
    settings.padding = rng() % 3 == 0 ? static_cast<std::uint32_t>(rng()) : 16;
    settings.badgeEnabled = rng() % 2 == 0;
    settings.badgePosition = static_cast<BadgePosition>(rng() % 4);
    if (rng() % 2 == 0) {
      settings.frameInsets = {wild(rng), wild(rng), wild(rng), wild(rng)};
    }

    const auto placements = compute_layout(s, settings);
    // The planner gives nothing, one placement for each source, or a single one when a boost is in
    // force.
    EXPECT_TRUE(placements.empty() || placements.size() == n || placements.size() == 1);
    for (const Placement& p : placements) {
      ASSERT_TRUE(finite(p.cell) && finite(p.rect)) << "round " << round << " " << p.cell.x;
      EXPECT_GE(p.cell.w, 0.0f);
      EXPECT_GE(p.rect.w, 0.0f);
    }
    if (const auto badge = badge_rect(s, settings)) {
      ASSERT_TRUE(finite(*badge)) << "round " << round;
    }
    const auto frame = interpolate_placements({}, placements, 0.3f);
    for (const AnimatedPlacement& a : frame) {
      ASSERT_TRUE(finite(a.rect) && std::isfinite(a.opacity));
    }
    // Seeding comes last because it writes to the session's freeform list, which the planning
    // above may read.
    seed_freeform_rects(s, settings);
    for (const FreeformPlacement& f : s.freeform) {
      ASSERT_TRUE(finite(f.rect));
    }
  }
}

}  // namespace
}  // namespace brelvano::core
