/*
 * Sends the ink commands through a fake dispatch host and checks both the replies and what they
 * leave in the session. InkFixture holds the host, its state and a log of ink_command events;
 * tests write to the session under its lock, issue commands with call or begin, then read a copy
 * back. A stroke has to be begun before points or an end can reach it, and its id comes from the
 * reply to ink_begin. Undo and clear also send an event, whose order relative to the reply is
 * checked by writing both into one log. The last test goes through the process-wide usage queue,
 * which it empties before and after.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "../commands/ink.hpp"
#include "../runtime/analytics/usage_queue.hpp"
#include "../runtime/canvas/canvas_shared.hpp"
#include "brelvano/core/placements.hpp"
#include "command_test_support.hpp"

namespace brelvano::app {
namespace {

using testing::call;
using Clock = std::chrono::steady_clock;

// A session put into the state directly: live (or as asked) with `sources` windows.
struct InkFixture {
  testing::FakeDispatchHost host;
  // Shared because the hub's listener and each LoggingSink keep their own pointer to it, so events
  // and replies end up in one sequence.
  std::shared_ptr<std::vector<std::string>> log = std::make_shared<std::vector<std::string>>();

  // The state has to exist before put_session dereferences it. The listener captures the log
  // pointer and not the fixture itself.
  explicit InkFixture(core::SessionStatus status = core::SessionStatus::Live, int sources = 1) {
    host.state = testing::make_state();
    host.hub.listen("ink_command", [log = log](const std::string& payload) { log->push_back(payload); });
    testing::put_session(*host.state, status, sources);
  }

  // Returns a copy, so a test can compare it with a later one; it does not follow commands issued
  // afterwards.
  core::Session session() { return testing::session_of(*host.state); }
  // Runs f with the session lock held. f should work on the reference it is given and not call
  // session() or a command from inside.
  template <typename F>
  void edit(F f) {
    std::lock_guard lock(host.state->session->lock);
    f(host.state->session->value);
  }
  // The fitted rectangle of a source as the planner places it now.
  core::Rect fitted(std::uint32_t source) {
    // Plans from a copy with the default layout settings. The rectangle is in canvas pixels, so
    // callers divide by 1280 and 720 to get the fractions that commands take.
    const auto s = session();
    for (const auto& p : core::session_placements(s, core::layout_settings(core::default_settings()))) {
      if (p.id == source) return p.rect;
    }
    // An unknown id marks the test as failed but does not stop it; the caller goes on with an
    // empty rectangle.
    ADD_FAILURE() << "source " << source << " has no placement";
    return {};
  }
  // Moves the ink clock so that ink time now is `seconds`.
  void ink_time(double seconds) {
    // Ink time is the time elapsed since started_at, so the start is moved back: ink_time(100.0)
    // puts it 100 s ago. The clock keeps running afterwards, so expected values need some margin.
    std::lock_guard lock(host.state->started_at->lock);
    host.state->started_at->value =
        Clock::now() - std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }
  // x and y are fractions of the canvas, from 0 to 1. The reply text is the new stroke's id as a
  // decimal number; a refused begin fails the test and gives 0, which no test expects as an id.
  std::uint32_t begin(float x, float y) {
    const auto answer = call(host, "ink_begin", nlohmann::json{{"point", {{"x", x}, {"y", y}, {"pressure", 0.5}, {"t", 0}}},
                                                               {"persistent", false}});
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.ok ? static_cast<std::uint32_t>(std::stoul(answer.text)) : 0;
  }
  // fading is what decides persistence for later strokes: false makes pen strokes persistent.
  // Strokes already begun keep what they had.
  void set_tool(core::InkTool tool, bool fading = true) {
    edit([&](core::Session& s) {
      s.inkTool.tool = tool;
      s.inkTool.fading = fading;
    });
  }
};

// Takes doubles so that a test can send values beyond the range of a 32-bit float, such as 1e39. t
// is in milliseconds, while the stored points hold seconds.
nlohmann::json point(double x, double y, double pressure = 0.5, double t = 0) {
  return {{"x", x}, {"y", y}, {"pressure", pressure}, {"t", t}};
}

TEST(InkCommands, IdleRefusesBeginUndoAndClearWhileStrokeCommandsFindNoStroke) {
  InkFixture f(core::SessionStatus::Idle, 0);
  struct Case {
    const char* command;
    const char* args;
    const char* code;
    const char* message;
  };
  // The first three need a session and fail with noSession. The last two look up a stroke by id,
  // so without a session they fail just as they would for a wrong id.
  const Case cases[] = {
      {"ink_begin", R"({"point":{"x":0.5,"y":0.5,"pressure":0.5,"t":0},"persistent":false})", "noSession",
       "Brelvano Presenter isn't open"},
      {"undo_ink", "{}", "noSession", "Brelvano Presenter isn't open"},
      {"clear_ink", "{}", "noSession", "Brelvano Presenter isn't open"},
      {"ink_points", R"({"stroke":1,"points":[{"x":0.1,"y":0.1,"pressure":0.5,"t":0}]})", "invalidArgument",
       "unknown or finished stroke 1"},
      {"ink_end", R"({"stroke":1})", "invalidArgument", "unknown or finished stroke 1"},
  };
  for (const auto& c : cases) {
    const auto answer = call(f.host, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.code(), c.code) << c.command;
    EXPECT_EQ(answer.message(), c.message) << c.command;
  }
  EXPECT_TRUE(f.log->empty());  // a refused undo or clear sends nothing
  EXPECT_TRUE(f.session().ink.strokes.empty());
}

// Stroke 1 does not exist in this session, yet the ink_points and ink_end cases report a bad
// argument and not an unknown stroke. That shows parsing comes before the lookup.
TEST(InkCommands, ArgumentsAreReadBeforeAnythingChanges) {
  InkFixture f;
  struct Case {
    const char* command;
    const char* args;
    const char* key;
    const char* detail;
  };
  // In the ink_points case with two points the first is valid and the second lacks its pressure,
  // so one bad point refuses the whole list.
  const Case cases[] = {
      {"ink_begin", R"({"point":{"x":0.5,"y":0.5,"pressure":0.5,"t":0}})", "persistent",
       "command ink_begin missing required key persistent"},
      {"ink_begin", R"({"point":{"x":0.5,"y":0.5,"pressure":0.5,"t":0},"persistent":null})", "persistent",
       "invalid type: null, expected a boolean"},
      {"ink_begin", R"({"point":{"x":0.5,"y":0.5,"pressure":0.5},"persistent":true})", "point", "missing field `t`"},
      {"ink_begin", R"({"point":{"x":"0.5","y":0.5,"pressure":0.5,"t":0},"persistent":true})", "point",
       "invalid type: string \"0.5\", expected f32"},
      {"ink_points", R"({"stroke":1,"points":[{"x":0.1,"y":0.1,"pressure":1,"t":5},{"x":0.2,"y":0.2,"t":9}]})",
       "points", "missing field `pressure`"},
      {"ink_points", R"({"stroke":-1,"points":[]})", "stroke", "invalid value: integer `-1`, expected u32"},
      {"ink_end", R"({"stroke":1.5})", "stroke", "invalid type: floating point `1.5`, expected u32"},
  };
  // The whole session is compared afterwards, so a stray change to any compared field is caught,
  // not only one to the strokes.
  const auto before = f.session();
  for (const auto& c : cases) {
    const auto answer = call(f.host, c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.text, testing::arg_error(c.command, c.key, c.detail)) << c.args;
  }
  EXPECT_EQ(f.session(), before);
}

TEST(InkCommands, BeginPicksTheSourceUnderThePointOrTheCanvas) {
  InkFixture f(core::SessionStatus::Draft);  // a draft takes ink too
  const core::Rect r = f.fitted(1);
  // Stops here if source 1 has no placement, since the checks below divide by r.w.
  ASSERT_GT(r.w, 0.0f);
  const float W = 1280.0f, H = 720.0f;
  // Inside the fitted rectangle, a quarter across and half down.
  const auto inside = f.begin((r.x + r.w * 0.25f) / W, (r.y + r.h * 0.5f) / H);
  // Just inside its left edge, and just past its right edge.
  const auto left = f.begin((r.x + 0.5f) / W, (r.y + 1) / H);
  // Half a pixel beyond the right edge is enough to leave the source, so this stroke belongs to
  // the canvas.
  const auto right = f.begin((r.x + r.w + 0.5f) / W, (r.y + 1) / H);
  const auto strokes = f.session().ink.strokes;
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_EQ(strokes[0].id, inside);
  EXPECT_EQ(strokes[0].scope, core::InkScope::of_source(1));
  // A source stroke stores fractions of the fitted rectangle: (r.x + 0.25 * r.w - r.x) / r.w is
  // 0.25. The tolerance covers the rounding on the way to canvas fractions and back.
  EXPECT_NEAR(strokes[0].points[0].x, 0.25f, 1e-4);
  EXPECT_NEAR(strokes[0].points[0].y, 0.5f, 1e-4);
  EXPECT_EQ(strokes[0].points[0].pressure, 0.5f);
  EXPECT_EQ(strokes[0].points[0].t, 0.0f);
  EXPECT_EQ(strokes[1].id, left);
  EXPECT_EQ(strokes[1].scope, core::InkScope::of_source(1));
  // Half a pixel inside the left edge becomes 0.5 / r.w of the source's width.
  EXPECT_NEAR(strokes[1].points[0].x, 0.5f / r.w, 1e-4);
  EXPECT_EQ(strokes[2].id, right);
  EXPECT_EQ(strokes[2].scope, core::InkScope::canvas());
  // A canvas stroke stores the canvas fraction it was sent, with no conversion.
  EXPECT_NEAR(strokes[2].points[0].x, (r.x + r.w + 0.5f) / W, 1e-4);
  EXPECT_EQ(inside, 1u);
  EXPECT_EQ(left, 2u);
  EXPECT_EQ(right, 3u);
}

TEST(InkCommands, BeginTakesToolColourWidthAndPersistenceFromTheSessionNotTheArgument) {
  InkFixture f(core::SessionStatus::Live, 0);
  f.edit([](core::Session& s) {
    // The values are width, colour, tool and fading, in that order.
    s.inkTool = {3.0f, core::InkColor::Blue, core::InkTool::Highlighter, true};
  });
  // Each of the three calls sends a `persistent` that contradicts the expected result, so a
  // command that trusted the argument would fail all three checks.
  auto answer = call(f.host, "ink_begin", nlohmann::json{{"point", point(0.5, 0.5)}, {"persistent", true}});
  ASSERT_TRUE(answer.ok) << answer.text;
  f.set_tool(core::InkTool::Pen, false);
  answer = call(f.host, "ink_begin", nlohmann::json{{"point", point(0.5, 0.5)}, {"persistent", false}});
  ASSERT_TRUE(answer.ok) << answer.text;
  f.set_tool(core::InkTool::Laser, false);
  answer = call(f.host, "ink_begin", nlohmann::json{{"point", point(0.5, 0.5)}, {"persistent", true}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto strokes = f.session().ink.strokes;
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_EQ(strokes[0].tool, core::InkTool::Highlighter);
  EXPECT_EQ(strokes[0].color, core::InkColor::Blue);
  // The session's width is 3 and the highlighter stroke stores 12, four times as much.
  EXPECT_EQ(strokes[0].width, 12.0f);
  EXPECT_FALSE(strokes[0].persistent);  // fading, whatever `persistent` said
  EXPECT_TRUE(strokes[1].persistent);   // fading off
  EXPECT_FALSE(strokes[2].persistent);  // the laser never persists
}

TEST(InkCommands, BeginRefusesASourceThatLeftWhileItsPlacementIsStillShown) {
  InkFixture f;
  const core::Rect r = f.fitted(1);
  // The renderer's display cache still shows source 9 where source 1 is.
  f.edit([&](core::Session& s) {
    // The target keeps the real placements and only the shown list gets the extra one, as when a
    // source has gone but is still on screen.
    auto target = core::session_placements(s, core::layout_settings(core::default_settings()));
    auto shown = target;
    // Added last with the same rectangle as source 1. The refusal below names source 9, so the
    // later of two overlapping placements is the one picked.
    shown.push_back({r, r, 9});
    core::LockedSessionView view(s);
    view->displayCache = core::DisplayCache{target, shown};
  });
  // Ended at 0 with the ink time at 100, this stroke is long past its fade and a successful begin
  // would remove it. Its survival shows that the refusal comes before pruning.
  f.edit([](core::Session& s) {
    core::InkStroke ended;
    ended.id = 7;
    ended.endedAt = 0.0;
    s.ink.strokes.push_back(ended);
  });
  f.ink_time(100.0);
  const auto answer = call(f.host, "ink_begin",
                           nlohmann::json{{"point", point((r.x + 2) / 1280.0, (r.y + 2) / 720.0)}, {"persistent", false}});
  EXPECT_EQ(answer.code(), "notFound");
  EXPECT_EQ(answer.message(), "unknown source 9");
  EXPECT_EQ(f.session().ink.strokes.size(), 1u);  // not even pruned
}

TEST(InkCommands, BeginPrunesFadedStrokesByTheFadeDelay) {
  // Pen strokes fade fadeDelaySecs (3) + 0.5 s after their end, lasers 0.5 s after theirs.
  struct Case {
    core::InkTool tool;
    double now;
    bool pruned;
  };
  // All strokes end at 10. A pen stroke goes after 10 + 3 + 0.5 = 13.5, so it stays at 12.5 and is
  // gone at 13.6; a laser goes after 10.5. At 9.5 the end still lies ahead, and the stroke stays.
  // Cases that keep the stroke leave a second to spare because the clock runs on during the test.
  const Case cases[] = {
      {core::InkTool::Pen, 12.5, false},
      {core::InkTool::Pen, 13.6, true},
      {core::InkTool::Laser, 10.6, true},
      {core::InkTool::Laser, 9.5, false},
  };
  for (const auto& c : cases) {
    InkFixture f(core::SessionStatus::Live, 0);
    f.edit([&](core::Session& s) {
      core::InkStroke ended;
      ended.id = 40;
      ended.tool = c.tool;
      ended.endedAt = 10.0;
      ended.points.push_back({});
      s.ink.strokes.push_back(ended);
      // The copy takes over the end time of 10, so only its persistent flag keeps it from being
      // pruned.
      core::InkStroke kept = ended;  // persistent strokes never fade
      kept.id = 41;
      // Set back to the pen because in the laser cases the copy would otherwise be a laser, which
      // is never persistent.
      kept.tool = core::InkTool::Pen;
      kept.persistent = true;
      s.ink.strokes.push_back(kept);
      core::InkStroke open;  // nor do open ones
      open.id = 42;
      s.ink.strokes.push_back(open);
      // The counter holds the last id given out, not the next one: with 42 here the new stroke
      // gets 43.
      s.ink.nextStrokeId = 42;
    });
    f.ink_time(c.now);
    f.begin(0.5, 0.5);
    // Comparing ids in order also shows that pruning keeps the remaining strokes in sequence and
    // adds the new one at the end.
    std::vector<std::uint32_t> ids;
    for (const auto& s : f.session().ink.strokes) ids.push_back(s.id);
    const std::vector<std::uint32_t> expected =
        c.pruned ? std::vector<std::uint32_t>{41, 42, 43} : std::vector<std::uint32_t>{40, 41, 42, 43};
    EXPECT_EQ(ids, expected) << "now " << c.now;
  }
}

TEST(InkCommands, PointsAreConvertedIntoTheStrokesScopeAndSanitised) {
  InkFixture f;
  const core::Rect r = f.fitted(1);
  const float W = 1280.0f, H = 720.0f;
  // Starts in the middle of source 1, so the stroke's scope is that source and later points are
  // converted to its rectangle, wherever they fall.
  const auto id = f.begin((r.x + r.w / 2) / W, (r.y + r.h / 2) / H);
  // The first point has too much pressure and a valid time, the second has both below zero, and
  // the third has both too large for a float.
  auto answer = call(f.host, "ink_points",
                     nlohmann::json{{"stroke", id},
                                    {"points", nlohmann::json::array({point((r.x + r.w * 0.75) / W, (r.y + r.h * 0.25) / H, 2, 250),
                                                                      point((r.x + r.w) / W, (r.y + r.h) / H, -1, -40),
                                                                      point(0.5, 0.5, 1e39, 1e39)})}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  const auto points = f.session().ink.strokes.at(0).points;
  // The point from ink_begin comes first, so the three sent here are at indexes 1 to 3.
  ASSERT_EQ(points.size(), 4u);
  EXPECT_NEAR(points[1].x, 0.75f, 1e-4);
  EXPECT_NEAR(points[1].y, 0.25f, 1e-4);
  EXPECT_EQ(points[1].pressure, 1.0f);
  // 250 ms is stored as 0.25 s.
  EXPECT_FLOAT_EQ(points[1].t, 0.25f);
  EXPECT_NEAR(points[2].x, 1.0f, 1e-4);  // past the cell's edge is kept as it is
  EXPECT_EQ(points[2].pressure, 0.0f);
  EXPECT_EQ(points[2].t, 0.0f);
  EXPECT_EQ(points[3].pressure, 1.0f);  // 1e39 is infinite as a 32-bit float
  // An infinite time becomes 0, whereas infinite pressure is limited to 1.
  EXPECT_EQ(points[3].t, 0.0f);
  // A canvas stroke keeps fractions of the canvas.
  const auto canvas = f.begin(0.001f, 0.001f);
  answer = call(f.host, "ink_points", nlohmann::json{{"stroke", canvas}, {"points", nlohmann::json::array({point(0.25, 0.75)})}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const auto stroke = f.session().ink.strokes.at(1);
  ASSERT_EQ(stroke.scope, core::InkScope::canvas());
  EXPECT_NEAR(stroke.points.at(1).x, 0.25f, 1e-6);
  EXPECT_NEAR(stroke.points.at(1).y, 0.75f, 1e-6);
}

TEST(InkCommands, PointsAndEndFailOnFinishedOrUnplacedStrokesAndAddNothing) {
  // Two sources, so that the second can be taken away later while the session stays live.
  InkFixture f(core::SessionStatus::Live, 2);
  const core::Rect r = f.fitted(2);
  const auto source_stroke = f.begin((r.x + 1) / 1280.0f, (r.y + 1) / 720.0f);
  const auto canvas_stroke = f.begin(0.0f, 0.0f);
  ASSERT_EQ(call(f.host, "ink_end", nlohmann::json{{"stroke", canvas_stroke}}).text, "null");
  // Ending is not repeatable: a second end gets the same error as an id that never existed.
  const auto ended = call(f.host, "ink_end", nlohmann::json{{"stroke", canvas_stroke}});
  EXPECT_EQ(ended.code(), "invalidArgument");
  EXPECT_EQ(ended.message(), "unknown or finished stroke " + std::to_string(canvas_stroke));
  auto answer = call(f.host, "ink_points", nlohmann::json{{"stroke", canvas_stroke}, {"points", nlohmann::json::array({point(0.1, 0.1)})}});
  EXPECT_EQ(answer.message(), "unknown or finished stroke " + std::to_string(canvas_stroke));
  // A source stroke whose source has no placement any more.
  f.edit([](core::Session& s) { s.sources.erase(s.sources.begin() + 1); });
  // The stroke is still open, but its points can't be converted without a rectangle, so it is
  // refused as if it were finished.
  answer = call(f.host, "ink_points", nlohmann::json{{"stroke", source_stroke}, {"points", nlohmann::json::array({point(0.1, 0.1)})}});
  EXPECT_EQ(answer.code(), "invalidArgument");
  EXPECT_EQ(answer.message(), "unknown or finished stroke " + std::to_string(source_stroke));
  // Each stroke still has just the point it began with, so none of the refused calls added
  // anything.
  for (const auto& s : f.session().ink.strokes) EXPECT_EQ(s.points.size(), 1u);
  // An empty list touches no stroke, so any id is fine.
  EXPECT_EQ(call(f.host, "ink_points", R"({"stroke":999,"points":[]})").text, "null");
  EXPECT_EQ(call(f.host, "ink_points", nlohmann::json{{"stroke", canvas_stroke}, {"points", nlohmann::json::array()}}).text,
            "null");
}

TEST(InkCommands, EndStampsTheInkTimeOfTheCurrentSession) {
  InkFixture f;
  f.ink_time(42.0);
  const auto id = f.begin(0.5, 0.5);
  ASSERT_EQ(call(f.host, "ink_end", nlohmann::json{{"stroke", id}}).text, "null");
  const auto end = f.session().ink.strokes.at(0).endedAt;
  ASSERT_TRUE(end.has_value());
  EXPECT_GE(*end, 42.0);
  // The upper bound is generous so that a slow machine does not fail the test.
  EXPECT_LT(*end, 42.0 + 20.0);
  // An ink clock that lies ahead reads 0.
  f.edit([](core::Session& s) { s.ink.strokes.clear(); });
  {
    std::lock_guard lock(f.host.state->started_at->lock);
    // With the start an hour ahead the elapsed time would be negative; it is held at 0 so that an
    // end time is never below zero.
    f.host.state->started_at->value = Clock::now() + std::chrono::hours(1);
  }
  const auto later = f.begin(0.5, 0.5);
  ASSERT_EQ(call(f.host, "ink_end", nlohmann::json{{"stroke", later}}).text, "null");
  EXPECT_EQ(f.session().ink.strokes.at(0).endedAt, 0.0);
}

TEST(InkCommands, TheTwentyThousandPointCapDropsNewPointsOrTheLasersOldestHalf) {
  for (const auto tool : {core::InkTool::Pen, core::InkTool::Laser}) {
    InkFixture f(core::SessionStatus::Live, 0);
    f.set_tool(tool);
    const auto id = f.begin(0.5, 0.5);
    // Written straight into the state instead of through thousands of commands. Together with the
    // point from ink_begin this fills the stroke exactly to the cap, and each added point carries
    // its index as t so that the survivors can be told apart.
    f.edit([](core::Session& s) {
      auto& points = s.ink.strokes.at(0).points;
      for (std::size_t i = 1; i < core::kMaxStrokePoints; ++i) points.push_back({0.0f, 0.0f, 1.0f, static_cast<float>(i)});
    });
    // One point beyond the cap. Its 1e6 ms is stored as 1000 s, which marks it as the new one when
    // it is last.
    const auto answer = call(f.host, "ink_points", nlohmann::json{{"stroke", id}, {"points", nlohmann::json::array({point(0.5, 0.5, 1, 1e6)})}});
    ASSERT_TRUE(answer.ok) << answer.text;
    const auto points = f.session().ink.strokes.at(0).points;
    // A full pen stroke refuses the point without an error: the reply is still a success, and the
    // last point is the old one.
    if (tool == core::InkTool::Pen) {
      EXPECT_EQ(points.size(), core::kMaxStrokePoints);
      EXPECT_EQ(points.back().t, static_cast<float>(core::kMaxStrokePoints - 1));
    } else {
      // The laser drops its oldest points first and then adds the new one. With a cap of 20000 and
      // a drop of 10000, that leaves 10001.
      EXPECT_EQ(points.size(), core::kMaxStrokePoints - core::kLaserDropPoints + 1);
      // Points 0 to kLaserDropPoints - 1 are gone, so the front is the one whose t equals the
      // number dropped.
      EXPECT_EQ(points.front().t, static_cast<float>(core::kLaserDropPoints));
      EXPECT_EQ(points.back().t, 1000.0f);
    }
  }
}

TEST(InkCommands, PointsMarkInkPendingOnlyWhenNoInstantIsWaiting) {
  InkFixture f(core::SessionStatus::Live, 0);
  auto& shared = *f.host.state->canvas_shared;
  const auto id = f.begin(0.5, 0.5);
  {
    // Held only for the check, since the next ink_points has to write the same field.
    std::lock_guard lock(shared.ink_pending.lock);
    EXPECT_FALSE(shared.ink_pending.value.has_value());  // ink_begin does not mark
  }
  const auto before = Clock::now();
  ASSERT_EQ(call(f.host, "ink_points", nlohmann::json{{"stroke", id}, {"points", nlohmann::json::array({point(0.4, 0.4)})}}).text, "null");
  Clock::time_point first;
  {
    std::lock_guard lock(shared.ink_pending.lock);
    ASSERT_TRUE(shared.ink_pending.value.has_value());
    // Kept to tell later whether the waiting instant was left alone or replaced.
    first = *shared.ink_pending.value;
  }
  EXPECT_GE(first, before);
  // An empty batch succeeds and leaves the waiting instant as it was.
  ASSERT_EQ(call(f.host, "ink_points", nlohmann::json{{"stroke", id}, {"points", nlohmann::json::array()}}).text, "null");
  {
    std::lock_guard lock(shared.ink_pending.lock);
    EXPECT_EQ(shared.ink_pending.value, first);
  }
  // Recording the latency uses up the waiting instant, so the next batch can set a new, later one.
  record_ink_latency(shared, Clock::now());
  ASSERT_EQ(call(f.host, "ink_points", nlohmann::json{{"stroke", id}, {"points", nlohmann::json::array({point(0.3, 0.3)})}}).text, "null");
  std::lock_guard lock(shared.ink_pending.lock);
  ASSERT_TRUE(shared.ink_pending.value.has_value());
  EXPECT_GT(*shared.ink_pending.value, first);
}

// Records the reply into the same log as the events, to show which came first.
class LoggingSink final : public ReplySink {
 public:
  explicit LoggingSink(std::shared_ptr<std::vector<std::string>> log) : log_(std::move(log)) {}
  // The prefix tells replies apart from event payloads, which are logged as bare JSON.
  void resolve(std::string text) override { log_->push_back("reply " + text); }
  void reject(std::string text) override { log_->push_back("reject " + text); }

 private:
  std::shared_ptr<std::vector<std::string>> log_;
};

void call_logged(InkFixture& f, const std::string& name) {
  // Built by hand because the reply has to go into the fixture's log, which call would not do.
  Invoke invoke{name, InvokePayload(nlohmann::json::object()), Reply(name, std::make_unique<LoggingSink>(f.log))};
  // A failed ASSERT here leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(invoke_handler(f.host, invoke));
}

TEST(InkCommands, UndoSkipsLaserStrokesAndSendsTheRemovedIdBeforeItsReply) {
  InkFixture f(core::SessionStatus::Live, 0);
  // The pen stroke comes first and the laser after it, so undoing merely the newest stroke would
  // remove the wrong one.
  const auto pen = f.begin(0.2, 0.2);
  f.set_tool(core::InkTool::Laser);
  f.begin(0.3, 0.3);
  call_logged(f, "undo_ink");
  ASSERT_EQ(f.session().ink.strokes.size(), 1u);
  EXPECT_EQ(f.session().ink.strokes[0].tool, core::InkTool::Laser);
  // Only the laser is left, so there is nothing to undo. The command still succeeds and sends its
  // event, without a stroke id.
  call_logged(f, "undo_ink");
  const std::vector<std::string> expected = {
      R"({"op":"undo","scope":"all","stroke":)" + std::to_string(pen) + "}", "reply null",
      R"({"op":"undo","scope":"all"})", "reply null"};
  EXPECT_EQ(*f.log, expected);
  EXPECT_EQ(f.session().ink.strokes.size(), 1u);  // the laser fades by itself
}

TEST(InkCommands, ClearRemovesOpenAndPersistentStrokesOfEveryScope) {
  InkFixture f;
  const core::Rect r = f.fitted(1);
  // Covers the different kinds in turn: an open persistent stroke on the source, an ended
  // persistent one on the canvas, and an open fading one.
  f.set_tool(core::InkTool::Pen, false);
  f.begin((r.x + 5) / 1280.0f, (r.y + 5) / 720.0f);
  const auto ended = f.begin(0.0f, 0.0f);
  ASSERT_EQ(call(f.host, "ink_end", nlohmann::json{{"stroke", ended}}).text, "null");
  f.set_tool(core::InkTool::Arrow, true);
  f.begin(0.0f, 0.0f);
  ASSERT_EQ(f.session().ink.strokes.size(), 3u);
  call_logged(f, "clear_ink");
  EXPECT_TRUE(f.session().ink.strokes.empty());
  const std::vector<std::string> expected = {R"({"op":"clear","scope":"all"})", "reply null"};
  EXPECT_EQ(*f.log, expected);
  // Ids go on from the session's counter.
  EXPECT_EQ(f.begin(0.5, 0.5), 4u);
}

TEST(InkOperations, UndoAndClearFromOtherCallersShareTheCommandsRules) {
  InkFixture idle(core::SessionStatus::Idle, 0);
  // These functions take the state and hub directly and return the error as a value, with no reply
  // involved.
  EXPECT_EQ(undo_ink(*idle.host.state, idle.host.hub).error(), CommandError::no_session());
  EXPECT_EQ(clear_all_ink(*idle.host.state, idle.host.hub).error(), CommandError::no_session());
  EXPECT_EQ(undo_ink(AppHandle{}).error().code, ErrorCode::Internal);  // no program state yet
  InkFixture f;
  f.begin(0.5, 0.5);
  ASSERT_TRUE(undo_ink(*f.host.state, f.host.hub).has_value());
  ASSERT_TRUE(clear_all_ink(*f.host.state, f.host.hub).has_value());
  // The same payloads as the commands send, so listeners can't tell which caller it was.
  const std::vector<std::string> expected = {R"({"op":"undo","scope":"all","stroke":1})",
                                             R"({"op":"clear","scope":"all"})"};
  EXPECT_EQ(*f.log, expected);
}

TEST(InkCommands, BeginRecordsTheToolsUsageFeature) {
  // One queue serves the whole process, and earlier tests here begin strokes with the same tools.
  // Both the seen features and the events are emptied so that nothing carries over.
  auto& queue = analytics::usage_queue();
  queue.sending = true;
  {
    std::lock_guard lock(queue.features_lock);
    queue.features_seen.clear();
  }
  {
    std::lock_guard lock(queue.queue_lock);
    queue.events.clear();
  }
  InkFixture f(core::SessionStatus::Live, 0);
  for (const auto tool : {core::InkTool::Laser, core::InkTool::Pen, core::InkTool::Highlighter}) {
    f.set_tool(tool);
    f.begin(0.5, 0.5);
  }
  std::vector<analytics::FeatureName> features;
  {
    std::lock_guard lock(queue.queue_lock);
    for (const auto& e : queue.events) {
      // Other kinds of event may be queued as well and are skipped.
      if (const auto* used = std::get_if<analytics::FeatureUsed>(&e.event)) {
        features.push_back(used->feature);
        // The tool was set in the session, not by a hotkey, so none is reported.
        EXPECT_FALSE(used->hotkey.has_value());
      }
    }
  }
  queue.sending = false;
  {  // leave the process queue as the other tests in this binary expect it
    std::lock_guard lock(queue.queue_lock);
    queue.events.clear();
  }
  {
    std::lock_guard lock(queue.features_lock);
    queue.features_seen.clear();
  }
  const std::vector<analytics::FeatureName> expected = {analytics::FeatureName::InkLaser, analytics::FeatureName::InkPen,
                                                        analytics::FeatureName::InkHighlighter};
  // Compared on a local copy after the cleanup, so a mismatch does not leave entries behind for
  // later tests.
  EXPECT_EQ(features, expected);
}

}  // namespace
}  // namespace brelvano::app
