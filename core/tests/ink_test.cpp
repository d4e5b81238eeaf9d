/*
 * Checks the store of drawn strokes from the first point to the last frame in which a stroke is
 * seen. A stroke is begun with the current tool state and a scope, gets points appended under its
 * id, is ended with a time, and then fades, stays or is pruned according to its tool and its
 * persistent flag. The drawing side reads the store through visible_strokes, which filters by
 * scope, works out the opacity and scales the points. Times are passed in by the caller, so no
 * test here has to wait.
 */
#include "brelvano/core/ink.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace brelvano::core {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

// The defaults describe a fading red pen. The argument order follows what the tests vary most and
// is not the order of the record's fields.
InkToolState tool(InkTool t = InkTool::Pen, bool fading = true, float width = 4.0f,
                  InkColor color = InkColor::Red) {
  return {width, color, t, fading};
}

// Leaves a stroke of one point at time 0 that is not ended, so it cannot fade until a test calls
// end_stroke.
std::uint32_t draw(InkStore& store, InkScope scope, InkToolState t = tool()) {
  return begin_stroke(store, t, scope, {0.5f, 0.5f, 1, 0}).id;
}

std::size_t count_scope(const InkStore& store, InkScope scope) {
  std::size_t n = 0;
  for (const InkStroke& s : store.strokes) {
    n += s.scope == scope;
  }
  return n;
}

TEST(InkStore, IdsRiseAcrossUndoAndClear) {
  InkStore store;
  EXPECT_EQ(draw(store, InkScope::canvas()), 1u);
  EXPECT_EQ(draw(store, InkScope::canvas()), 2u);
  EXPECT_EQ(undo_last_stroke(store), 2u);
  // The id of the undone stroke is not given out again, and clearing does not restart the count
  // either. An id held by a caller therefore cannot come to mean another stroke.
  EXPECT_EQ(draw(store, InkScope::canvas()), 3u);
  clear_strokes(store);
  EXPECT_TRUE(store.strokes.empty());
  EXPECT_EQ(draw(store, InkScope::of_source(4)), 4u);
}

TEST(InkStore, TheFiveHundredAndFirstStrokeEvictsOnlyThatScopesOldest) {
  InkStore store;
  const std::uint32_t canvas_stroke = draw(store, InkScope::canvas());
  const std::uint32_t other_source = draw(store, InkScope::of_source(2));
  const std::uint32_t first = draw(store, InkScope::of_source(1));
  // With the stroke drawn just before, 499 more bring this scope to exactly 500, the most it may
  // hold.
  for (int i = 1; i < 500; ++i) {
    draw(store, InkScope::of_source(1));
  }
  EXPECT_EQ(count_scope(store, InkScope::of_source(1)), 500u);
  draw(store, InkScope::of_source(1));
  EXPECT_EQ(count_scope(store, InkScope::of_source(1)), 500u);
  // 500 strokes of source 1 plus one on the canvas and one of source 2. Those two are older than
  // the evicted stroke, so eviction must look at the scope and not just take the front of the
  // list.
  EXPECT_EQ(store.strokes.size(), 502u);
  for (const InkStroke& s : store.strokes) {
    EXPECT_NE(s.id, first);
  }
  EXPECT_EQ(store.strokes[0].id, canvas_stroke);
  EXPECT_EQ(store.strokes[1].id, other_source);
  EXPECT_EQ(store.strokes[2].id, first + 1);
}

TEST(InkStore, StrokeRecordTakesTheToolState) {
  InkStore store;
  const BegunStroke h =
      begin_stroke(store, tool(InkTool::Highlighter, false, 4, InkColor::Blue), InkScope::canvas(),
                   {nan, 0.5f, 7, -2});
  // The highlighter widens the chosen 4 to 16, and the caller gets the same width that is stored
  // in the stroke.
  EXPECT_EQ(h.width, 16.0f);
  const InkStroke& s = store.strokes.back();
  EXPECT_EQ(s.width, 16.0f);
  // Persistent comes from the tool state's fading flag being off.
  EXPECT_TRUE(s.persistent);
  EXPECT_EQ(s.color, InkColor::Blue);
  EXPECT_EQ(s.tool, InkTool::Highlighter);
  EXPECT_FALSE(s.endedAt);
  ASSERT_EQ(s.points.size(), 1u);
  EXPECT_EQ(s.points[0], (InkPoint{0, 0.5f, 1, 0}));

  begin_stroke(store, tool(InkTool::Laser, false), InkScope::canvas(), {0, 0, 1, 0});
  EXPECT_FALSE(store.strokes.back().persistent);  // the laser never stays
  begin_stroke(store, tool(InkTool::Pen, true), InkScope::canvas(), {0, 0, 1, 0});
  EXPECT_FALSE(store.strokes.back().persistent);
}

// Coordinates that are not finite become 0, but finite ones may lie outside 0 to 1. The third
// value is limited to 0 to 1 and becomes 1 when it is NaN. A time that is negative or not finite
// becomes 0.
TEST(InkStore, PointsAreRepairedNotRefused) {
  struct Case {
    InkPoint in;
    InkPoint out;
  };
  const Case cases[] = {
      {{nan, 0.5f, 7, -2}, {0, 0.5f, 1, 0}},
      {{inf, -inf, nan, inf}, {0, 0, 1, 0}},
      {{2.5f, -1, -0.5f, 0.25f}, {2.5f, -1, 0, 0.25f}},  // x and y stay unbounded
      {{0.1f, 0.2f, 0.3f, nan}, {0.1f, 0.2f, 0.3f, 0}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitize_ink_point(c.in), c.out);
  }
}

TEST(InkStore, FadeDelayIsMadeUsable) {
  EXPECT_EQ(sanitize_fade_delay(nan), 3.0f);
  EXPECT_EQ(sanitize_fade_delay(inf), 3.0f);
  EXPECT_EQ(sanitize_fade_delay(0.2f), 1.0f);
  EXPECT_EQ(sanitize_fade_delay(30), 10.0f);
  EXPECT_EQ(sanitize_fade_delay(4.5f), 4.5f);
}

TEST(InkStore, FadingTimeline) {
  InkStore store;
  const std::uint32_t pen = draw(store, InkScope::canvas());
  const std::uint32_t laser = draw(store, InkScope::canvas(), tool(InkTool::Laser));
  const std::uint32_t kept = draw(store, InkScope::canvas(), tool(InkTool::Pen, false));
  const std::uint32_t drawing = draw(store, InkScope::canvas());
  // The fourth stroke is left open on purpose, to show that a stroke still being drawn does not
  // fade.
  for (std::uint32_t id : {pen, laser, kept}) {
    ASSERT_TRUE(end_stroke(store, id, 10.0));
  }
  auto opacity = [&](std::uint32_t id, double now) {
    for (const InkStroke& s : store.strokes) {
      if (s.id == id) {
        return stroke_opacity(s, now, 3.0f);
      }
    }
    // Not a possible opacity, so a stroke that is missing from the store fails the comparison.
    return -1.0f;
  };
  EXPECT_EQ(opacity(pen, 12.9), 1.0f);
  EXPECT_EQ(opacity(pen, 13.0), 1.0f);
  // The pen ended at 10, waits the delay of 3 and then fades over half a second: at 13.25 half of
  // that has passed, so 1 - 0.25 / 0.5 = 0.5.
  EXPECT_EQ(opacity(pen, 13.25), 0.5f);
  // The laser fades from its end without the delay, so it is at one half by 10.25 and gone by
  // 10.5.
  EXPECT_EQ(opacity(laser, 10.25), 0.5f);
  EXPECT_EQ(opacity(laser, 10.5), 0.0f);
  EXPECT_EQ(opacity(kept, 1e9), 1.0f);
  EXPECT_EQ(opacity(drawing, 1e9), 1.0f);

  prune_faded_strokes(store, 13.4, 3.0f);
  EXPECT_EQ(store.strokes.size(), 3u);  // the laser is gone
  // At 13.4 the pen still had an opacity of 0.2 and was kept; at 13.5 it reaches 0 and is removed.
  prune_faded_strokes(store, 13.5, 3.0f);
  ASSERT_EQ(store.strokes.size(), 2u);
  EXPECT_EQ(store.strokes[0].id, kept);
  EXPECT_EQ(store.strokes[1].id, drawing);
  prune_faded_strokes(store, 1e12, 3.0f);
  EXPECT_EQ(store.strokes.size(), 2u);
  // Undo takes the newest stroke even though it was not ended.
  EXPECT_EQ(undo_last_stroke(store), drawing);
  EXPECT_EQ(undo_last_stroke(store), kept);
}

TEST(InkStore, UndoSkipsLaserStrokes) {
  InkStore store;
  draw(store, InkScope::canvas(), tool(InkTool::Laser));
  draw(store, InkScope::of_source(1), tool(InkTool::Laser));
  const InkStore before = store;
  EXPECT_FALSE(undo_last_stroke(store));
  // The whole store is compared, so an undo that finds nothing must not change anything in it.
  EXPECT_EQ(store, before);
  const std::uint32_t pen = draw(store, InkScope::of_source(3));
  draw(store, InkScope::canvas(), tool(InkTool::Laser));
  // The newer laser stroke is passed over and stays. The store then holds the three laser strokes.
  EXPECT_EQ(undo_last_stroke(store), pen);
  EXPECT_EQ(store.strokes.size(), 3u);
}

TEST(InkStore, EndingOrAppendingToAFinishedOrUnknownStrokeFails) {
  InkStore store;
  const std::uint32_t id = draw(store, InkScope::canvas());
  ASSERT_TRUE(end_stroke(store, id, 1.0));
  const InkStore before = store;
  // An ended stroke and an unknown id give the same error. The first end time must survive the
  // second call, which the comparison with the copy below checks.
  const auto again = end_stroke(store, id, 2.0);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), SessionError::unknown_stroke(id));
  EXPECT_EQ(again.error().message(), "unknown or finished stroke 1");
  const InkPoint p{0.1f, 0.1f, 1, 0.1f};
  EXPECT_EQ(append_stroke_points(store, id, {&p, 1}).error(), SessionError::unknown_stroke(id));
  EXPECT_EQ(append_stroke_points(store, 99, {&p, 1}).error(), SessionError::unknown_stroke(99));
  EXPECT_EQ(end_stroke(store, 99, 2.0).error(), SessionError::unknown_stroke(99));
  EXPECT_EQ(store, before);
}

TEST(InkStore, PointCaps) {
  InkStore store;
  const std::uint32_t laser = draw(store, InkScope::canvas(), tool(InkTool::Laser));
  const std::uint32_t pen = draw(store, InkScope::canvas());
  std::vector<InkPoint> batch;
  // Starts at 1 because begin_stroke already stored the point with time 0. The batch fills both
  // strokes exactly to the cap, and the value i doubles as the time, so the checks can tell which
  // points were kept.
  for (std::size_t i = 1; i < kMaxStrokePoints; ++i) {
    batch.push_back({0, 0, 1, static_cast<float>(i)});
  }
  ASSERT_TRUE(append_stroke_points(store, laser, batch));
  ASSERT_TRUE(append_stroke_points(store, pen, batch));
  EXPECT_EQ(store.strokes[0].points.size(), kMaxStrokePoints);
  EXPECT_EQ(store.strokes[1].points.size(), kMaxStrokePoints);

  const InkPoint more[] = {{0, 0, 1, 20000.0f}, {0, 0, 1, 20001.0f}};
  ASSERT_TRUE(append_stroke_points(store, laser, more));
  ASSERT_TRUE(append_stroke_points(store, pen, more));
  const auto& lp = store.strokes[0].points;
  // The full laser stroke is cut to its newest 10000 points, times 10000 to 19999, and the two new
  // ones are added behind them.
  ASSERT_EQ(lp.size(), 10002u);
  EXPECT_EQ(lp.front().t, 10000.0f);  // the newest 10000 kept, in order
  EXPECT_EQ(lp.back().t, 20001.0f);
  // A full pen stroke keeps its start and drops the new points, yet the append reports success, so
  // a caller drawing on sees no error.
  EXPECT_EQ(store.strokes[1].points.size(), kMaxStrokePoints);
  EXPECT_EQ(store.strokes[1].points.back().t, 19999.0f);
}

TEST(InkStore, RemovingASourcesStrokesKeepsTheRestInOrder) {
  InkStore store;
  draw(store, InkScope::of_source(1));
  draw(store, InkScope::canvas());
  draw(store, InkScope::of_source(2));
  draw(store, InkScope::of_source(1));
  remove_source_strokes(store, 1);
  ASSERT_EQ(store.strokes.size(), 2u);
  EXPECT_EQ(store.strokes[0].id, 2u);
  EXPECT_EQ(store.strokes[1].id, 3u);
}

TEST(VisibleStrokes, ScopeScaleColourAndOpacity) {
  InkStore store;
  const std::uint32_t a =
      begin_stroke(store, tool(InkTool::Pen, true, 4, InkColor::Green), InkScope::canvas(),
                   {0.5f, 0.25f, 0.8f, 0})
          .id;
  const InkPoint p{1, 1, 0.5f, 0.1f};
  ASSERT_TRUE(append_stroke_points(store, a, {&p, 1}));
  ASSERT_TRUE(end_stroke(store, a, 10.0));
  draw(store, InkScope::of_source(1));

  // The arguments after the scope are the time, the fade delay, the width scale and the target
  // size. Width 4 x 2 gives 8, and the point 0.5, 0.25 on 200 x 100 gives 100, 25.
  auto v = visible_strokes(store, InkScope::canvas(), 13.25, 3.0f, 2.0f, 200, 100);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].id, a);
  EXPECT_EQ(v[0].rgba, (Rgba{0x34, 0xc7, 0x59, 0xff}));
  EXPECT_EQ(v[0].width, 8.0f);
  EXPECT_EQ(v[0].opacity, 0.5f);
  EXPECT_EQ(v[0].tool, InkTool::Pen);
  ASSERT_EQ(v[0].points.size(), 2u);
  EXPECT_EQ(v[0].points[0], (VisiblePoint{100, 25, 0.8f}));
  EXPECT_EQ(v[0].points[1], (VisiblePoint{200, 100, 0.5f}));

  // At 13.5 the opacity is 0, and such a stroke is left out instead of being returned as
  // invisible.
  EXPECT_TRUE(visible_strokes(store, InkScope::canvas(), 13.5, 3.0f, 1, 1, 1).empty());
  EXPECT_EQ(visible_strokes(store, InkScope::of_source(1), 99, 3.0f, 1, 1, 1).size(), 1u);
  EXPECT_TRUE(visible_strokes(store, InkScope::of_source(2), 0, 3.0f, 1, 1, 1).empty());

  // Listed in the order of the enum's values, since the loop below turns the index into the
  // colour.
  const Rgba table[] = {{0xff, 0x3b, 0x30, 0xff}, {0xff, 0x95, 0x00, 0xff},
                           {0xff, 0xcc, 0x00, 0xff}, {0x34, 0xc7, 0x59, 0xff},
                           {0x0a, 0x84, 0xff, 0xff}, {0xff, 0xff, 0xff, 0xff}};
  for (int i = 0; i < kInkColorCount; ++i) {
    EXPECT_EQ(ink_color_rgba(static_cast<InkColor>(i)), table[i]);
  }
}

TEST(VisibleStrokes, TheLaserShowsOnlyItsLastHalfSecond) {
  InkStore store;
  const std::uint32_t laser = draw(store, InkScope::canvas(), tool(InkTool::Laser));
  std::vector<InkPoint> points;
  for (int i = 1; i <= 300; ++i) {  // 3 s at 100 Hz
    points.push_back({0, 0, 1, static_cast<float>(i) / 100.0f});
  }
  ASSERT_TRUE(append_stroke_points(store, laser, points));
  // The time passed is 0 and the stroke is still open, so the half second is counted back from the
  // stroke's newest point and not from the current time.
  auto v = visible_strokes(store, InkScope::canvas(), 0, 3.0f, 1, 1, 1);
  ASSERT_EQ(v.size(), 1u);
  ASSERT_FALSE(v[0].points.empty());
  // Times 2.50 .. 3.00: the first point at or after T − 0.5 onward.
  const float since = 3.0f - 0.5f;
  std::size_t expected = 0;
  for (const InkPoint& p : store.strokes[0].points) {
    expected += p.t >= since ? 1 : 0;
  }
  EXPECT_EQ(v[0].points.size(), expected);
  EXPECT_GE(expected, 50u);
  // The points with i from 250 to 300 are 51; the range leaves room for the one on the edge.
  EXPECT_LE(expected, 51u);

  // A single-point laser still shows its point.
  InkStore one;
  draw(one, InkScope::canvas(), tool(InkTool::Laser));
  EXPECT_EQ(visible_strokes(one, InkScope::canvas(), 0, 3.0f, 1, 1, 1)[0].points.size(), 1u);
}

TEST(VisibleStrokes, TheBufferIsReusedAcrossFrames) {
  InkStore store;
  for (int i = 0; i < 3; ++i) {
    draw(store, InkScope::canvas());
  }
  VisibleStrokeBuffer buffer;
  visible_strokes_into(store, InkScope::canvas(), 0, 3.0f, 1, 10, 10, buffer);
  EXPECT_EQ(buffer.size(), 3u);
  clear_strokes(store);
  draw(store, InkScope::canvas());
  visible_strokes_into(store, InkScope::canvas(), 0, 3.0f, 1, 10, 10, buffer);
  // Refilling replaces the three strokes of the earlier frame. Were the new one appended, the size
  // would be 4.
  ASSERT_EQ(buffer.size(), 1u);
  EXPECT_EQ(buffer.strokes()[0].id, 4u);
}

TEST(InkNames, RoundTrip) {
  for (int i = 0; i < kInkToolCount; ++i) {
    const auto t = static_cast<InkTool>(i);
    EXPECT_EQ(ink_tool_from_name(ink_tool_name(t)), t);
  }
  for (int i = 0; i < kInkColorCount; ++i) {
    const auto c = static_cast<InkColor>(i);
    EXPECT_EQ(ink_color_from_name(ink_color_name(c)), c);
  }
  EXPECT_EQ(ink_tool_name(InkTool::Highlighter), "highlighter");
  EXPECT_EQ(ink_color_name(InkColor::White), "white");
  // Names are matched with their case, and an unknown one gives no value instead of a default.
  EXPECT_FALSE(ink_tool_from_name("Pen"));
  EXPECT_FALSE(ink_color_from_name("purple"));
}

}  // namespace
}  // namespace brelvano::core
