// Random operation sequences against the session: a call that fails leaves the
// session deep-equal to before (no id consumed), and every call keeps the
// session's invariants.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <set>
#include <vector>

#include "brelvano/core/session.hpp"

namespace brelvano::core {
namespace {

// Draws its random choices from one seeded generator, so a failing seed and step can be run again.
// The standard leaves the distributions' algorithms open, so another standard library may give a
// different sequence for the same seed.
class Fuzzer {
 public:
  explicit Fuzzer(std::uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap round to the largest value
  // for 0; callers check for empty lists first.
  std::uint32_t pick(std::uint32_t n) { return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(rng_); }
  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }

  // Half of the draws are special values and half lie between -0.5 and 1.5, on both sides of the
  // valid range 0 to 1. 3e38 is finite by itself but overflows when doubled, so it gets past a
  // check made only on the inputs.
  float number() {
    switch (pick(8)) {
      case 0:
        return std::numeric_limits<float>::quiet_NaN();
      case 1:
        return chance(0.5) ? std::numeric_limits<float>::infinity()
                           : -std::numeric_limits<float>::infinity();
      case 2:
        return chance(0.5) ? 3e38f : -3e38f;
      case 3:
        return 0.0f;
      default:
        return std::uniform_real_distribution<float>(-0.5f, 1.5f)(rng_);
    }
  }
  // Half of the rectangles are valid by construction: the far edges reach at most 0.8 + 0.1 = 0.9
  // and 0.8 + 0.15 = 0.95. Four independent numbers would seldom form a usable rectangle, and
  // successful calls would be rare.
  Rect rect() {
    if (chance(0.5)) {
      const float x = std::uniform_real_distribution<float>(0, 0.8f)(rng_);
      const float y = std::uniform_real_distribution<float>(0, 0.8f)(rng_);
      return {x, y, 0.1f, 0.15f};
    }
    return {number(), number(), number(), number()};
  }

  // Mostly ids that exist, sometimes ones that do not.
  std::uint32_t source_id(const Session& s) {
    if (!s.sources.empty() && chance(0.8)) {
      return s.sources[pick(static_cast<std::uint32_t>(s.sources.size()))].id;
    }
    // The range runs from 0 to nextSourceId + 2, so it takes in removed ids as well as ids that
    // have not been given out yet.
    return pick(s.nextSourceId + 3);
  }
  std::uint32_t region_id(const Session& s) {
    // Regions are stored with their source, but calls name them by id alone, so the ids of all
    // sources are gathered into one list.
    std::vector<std::uint32_t> ids;
    for (const SessionSource& src : s.sources) {
      for (const BlurRegion& r : src.blurRegions) {
        ids.push_back(r.id);
      }
    }
    if (!ids.empty() && chance(0.7)) {
      return ids[pick(static_cast<std::uint32_t>(ids.size()))];
    }
    return pick(s.nextBlurRegionId + 3);
  }
  std::uint32_t stroke_id(const Session& s) {
    if (!s.ink.strokes.empty() && chance(0.8)) {
      return s.ink.strokes[pick(static_cast<std::uint32_t>(s.ink.strokes.size()))].id;
    }
    return pick(s.ink.nextStrokeId + 3);
  }
  std::vector<std::uint32_t> order(const Session& s) {
    std::vector<std::uint32_t> ids;
    for (const SessionSource& src : s.sources) {
      ids.push_back(src.id);
    }
    std::shuffle(ids.begin(), ids.end(), rng_);
    // Two of the five choices leave a proper permutation. The others make a list that is too
    // short, one with a repeated id, and one of the right length that holds an unknown id.
    switch (pick(5)) {
      case 0:
        if (!ids.empty()) ids.pop_back();
        break;
      case 1:
        ids.push_back(ids.empty() ? 1 : ids.front());
        break;
      case 2:
        if (!ids.empty()) ids.back() = s.nextSourceId + 1;
        break;
      default:
        break;
    }
    return ids;
  }

 private:
  std::mt19937 rng_;
};

// Whether the call failed.
using Outcome = bool;

// Makes one random call and returns true if it failed. The clock advances on each step, whatever
// the outcome, so strokes end at rising times. Adding a source has two of the fifteen cases, which
// helps the session fill up faster than removals empty it.
Outcome step(Session& s, Fuzzer& f, double& now) {
  now += 0.25;
  switch (f.pick(15)) {
    case 0:
    case 1: {
      std::vector<InitialBlurRegion> regions(f.pick(20));
      for (auto& r : regions) {
        r = {f.rect(), f.chance(0.5) ? BlurStyle::Blur : BlurStyle::SolidFill};
      }
      const std::optional<BlurStyle> whole =
          f.chance(0.2) ? std::optional(BlurStyle::SolidFill) : std::nullopt;
      // Windows come from only nine numbers, so the same window is often offered again while it is
      // still in the session.
      return !add_session_source(s, 1 + f.pick(9), "App", "Title", regions, whole);
    }
    case 2:
      return !remove_session_source(s, f.source_id(s));
    case 3:
      return !reorder_session_sources(s, f.order(s));
    case 4:
      return !boost_source(s, f.source_id(s));
    case 5:
      leave_boost(s);
      // leave_boost is called for its effect alone, so this step counts as one that did not fail.
      return false;
    case 6:
      return !focus_session_source(s, f.source_id(s), f.chance(0.5));
    case 7:
      return !set_session_freeform_rect(s, f.source_id(s), f.rect());
    case 8:
      return !add_session_blur_region(s, f.source_id(s), f.rect(), BlurStyle::Blur);
    case 9:
      return !update_session_blur_region(s, f.region_id(s), f.rect(),
                                         f.chance(0.5) ? std::optional(BlurStyle::SolidFill)
                                                       : std::nullopt);
    case 10:
      return !remove_session_blur_region(s, f.region_id(s));
    case 11: {
      const InkScope scope = f.chance(0.5) ? InkScope::canvas() : InkScope::of_source(f.source_id(s));
      s.inkTool.tool = static_cast<InkTool>(f.pick(kInkToolCount));
      s.inkTool.fading = f.chance(0.5);
      // The result is not looked at and the step counts as successful. A stroke that is turned
      // down therefore skips the comparison with the earlier session, but the invariants are still
      // checked.
      begin_stroke(s.ink, s.inkTool, scope, {f.number(), f.number(), f.number(), f.number()});
      return false;
    }
    case 12: {
      std::vector<InkPoint> points(f.pick(4));
      for (auto& p : points) {
        p = {f.number(), f.number(), f.number(), f.number()};
      }
      return !append_stroke_points(s.ink, f.stroke_id(s), points);
    }
    case 13:
      return !end_stroke(s.ink, f.stroke_id(s), now);
    default:
      // Writes the field directly instead of calling switch_session_layout, so the invariants must
      // also hold when the layout changes under an active boost.
      s.layout = static_cast<LayoutKind>(f.pick(kLayoutKindCount));
      if (f.chance(0.3)) {
        leave_boost(s);
      }
      return false;
  }
}

// An empty id refers to nothing and passes; a set one must belong to a source that is still in the
// session.
bool names_source(const Session& s, std::optional<std::uint32_t> id) {
  return !id || has_session_source(s, *id);
}

// Most checks are EXPECTs, so one pass can report several broken rules. A failed ASSERT leaves
// only this function, which is why the caller looks for recorded failures afterwards.
void expect_invariants(const Session& s) {
  EXPECT_LE(s.sources.size(), s.maxSources);
  std::set<std::uint32_t> ids;
  std::set<std::uint64_t> windows;
  std::set<std::uint32_t> regions;
  for (const SessionSource& src : s.sources) {
    // insert reports false for a value already in the set, which is how duplicates of ids, windows
    // and regions are found.
    EXPECT_TRUE(ids.insert(src.id).second);
    EXPECT_LE(src.id, s.nextSourceId);
    ASSERT_TRUE(src.window);
    EXPECT_TRUE(windows.insert(*src.window).second);
    EXPECT_LE(src.blurRegions.size(), kMaxBlurRegionsPerSource);
    for (const BlurRegion& r : src.blurRegions) {
      EXPECT_TRUE(regions.insert(r.id).second);
      EXPECT_LE(r.id, s.nextBlurRegionId);
      EXPECT_EQ(r.source, src.id);
      const Rect& n = r.rectNormalized;
      // A NaN fails here without a separate test, because comparisons such as n.x >= 0 are false
      // for it.
      EXPECT_TRUE(n.x >= 0 && n.y >= 0 && n.w >= kMinBlurExtent && n.h >= kMinBlurExtent &&
                  n.x + n.w <= 1.0f && n.y + n.h <= 1.0f);
    }
  }
  EXPECT_TRUE(names_source(s, s.focus));
  EXPECT_TRUE(names_source(s, s.boost));
  EXPECT_TRUE(names_source(s, s.activeSource));
  // A saved boost may exist only while a source is boosted.
  EXPECT_TRUE(!s.savedBoost || s.boost);
  std::set<std::uint32_t> freeform;
  for (const FreeformPlacement& f : s.freeform) {
    EXPECT_TRUE(has_session_source(s, f.source));
    EXPECT_TRUE(freeform.insert(f.source).second);
    EXPECT_TRUE(f.rect.x >= 0 && f.rect.y >= 0 && f.rect.w >= kMinFreeformExtent &&
                f.rect.h >= kMinFreeformExtent && f.rect.x + f.rect.w <= 1.0f &&
                f.rect.y + f.rect.h <= 1.0f);
  }
  for (const InkStroke& stroke : s.ink.strokes) {
    EXPECT_FALSE(stroke.points.empty());
    EXPECT_LE(stroke.points.size(), kMaxStrokePoints);
    for (const InkPoint& p : stroke.points) {
      // Position has no range to keep to, so it needs an explicit test for finite values, unlike
      // pressure, which is bounded on both sides.
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && p.pressure >= 0 &&
                  p.pressure <= 1 && p.t >= 0);
    }
  }
  // The temporary view holds its lock until the end of this statement.
  EXPECT_LE(LockedSessionView(s)->removedSources.size(), kMaxRemovedSources);
}

TEST(SessionProperty, FailedCallsChangeNothingAndEveryCallKeepsTheInvariants) {
  std::size_t failures = 0;
  std::size_t calls = 0;
  for (std::uint32_t seed = 1; seed <= 60; ++seed) {
    Fuzzer f(seed);
    Session s = new_session(1920, 1080);
    double now = 0;
    for (int i = 0; i < 300; ++i) {
      // A full copy, taken before the step, is the reference for the comparison after a failed
      // call and for the counters below.
      const Session before = s;
      const bool failed = step(s, f, now);
      ++calls;
      if (failed) {
        ++failures;
        ASSERT_EQ(s, before) << "seed " << seed << " step " << i;
      }
      expect_invariants(s);
      // Stops at the first step that broke an invariant and names its seed and number. Without it
      // the loop would run on and repeat the failure many times.
      ASSERT_FALSE(::testing::Test::HasFailure()) << "seed " << seed << " step " << i;
      // Counters only ever rise.
      ASSERT_GE(s.nextSourceId, before.nextSourceId);
      ASSERT_GE(s.nextBlurRegionId, before.nextBlurRegionId);
      ASSERT_GE(s.ink.nextStrokeId, before.ink.nextStrokeId);
    }
  }
  // The generator reaches both outcomes often.
  EXPECT_GT(failures, calls / 10);
  // 60 seeds with 300 steps make 18000 calls, so failures must number more than 1800 and fewer
  // than 16200. Outside those bounds, one of the two outcomes would hardly be tested.
  EXPECT_LT(failures, calls * 9 / 10);
}

}  // namespace
}  // namespace brelvano::core
