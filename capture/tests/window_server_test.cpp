/*
 * Tests which on-screen windows count as related to a source window, and which are already known
 * siblings. Shared helpers build list entries and a query around one fixed source, then call
 * next_related_window with a cursor that starts at 0 and is kept between calls until nothing is
 * returned. Sibling sets come from the same kind of list plus a list of owners, first directly and
 * then through the fake server, which also counts its calls.
 */
#include <gtest/gtest.h>

#include "brelvano/capture/fake_window_server.hpp"
#include "brelvano/capture/window_server.hpp"

namespace brelvano::capture {
namespace {

constexpr WindowId kSource = 100;
constexpr std::uint32_t kPid = 7;
// Right edge 1400, bottom 900, centre (800, 500), area 960000; the limits in the relation table
// are measured from these numbers.
const WindowFrame kSourceFrame{200, 100, 1200, 800};

OnscreenWindow entry(WindowId number, WindowFrame bounds, std::int32_t layer = 0,
                     bool named = false) {
  OnscreenWindow w;
  w.number = number;
  w.bounds = bounds;
  w.owner_pid = kPid;
  w.layer = layer;
  w.named = named;
  return w;
}

RelatedWindowQuery query_for(std::span<const OnscreenWindow> onscreen, std::size_t source_index,
                             const std::unordered_set<WindowId>* known,
                             std::int32_t source_layer = 0) {
  RelatedWindowQuery q;
  // The query borrows the list and the known set, so both must outlive it.
  q.onscreen = onscreen;
  q.owner_pid = kPid;
  q.source = kSource;
  q.known = known;
  // A margin of 48 on each side: x runs from 152 to 1448, y from 52 to 948.
  q.search = {kSourceFrame.x - 48, kSourceFrame.y - 48, kSourceFrame.w + 96, kSourceFrame.h + 96};
  q.source_layer = source_layer;
  q.source_index = source_index;
  q.source_bounds = kSourceFrame;
  return q;
}

// The related windows the list yields when `candidate` sits in front of the
// source (index 0) or behind it.
std::vector<WindowId> related(OnscreenWindow candidate, bool in_front = true,
                              const std::unordered_set<WindowId>& known = {},
                              std::int32_t source_layer = 0) {
  std::vector<OnscreenWindow> onscreen;
  auto source = entry(kSource, kSourceFrame, source_layer);
  if (in_front) {
    onscreen = {candidate, source};
  } else {
    onscreen = {source, candidate};
  }
  // The index must follow the order chosen above, because it tells the query where the source
  // sits: 1 with the candidate in front, 0 with it behind.
  const auto q = query_for(onscreen, in_front ? 1 : 0, &known, source_layer);
  std::vector<WindowId> out;
  std::size_t cursor = 0;
  while (auto r = next_related_window(q, cursor)) {
    out.push_back(r->number);
  }
  return out;
}

TEST(RelatedWindows, TheRelationTable) {
  const WindowFrame centred{600, 350, 400, 300};  // centred on the source
  struct Row {
    const char* name;
    OnscreenWindow candidate;
    bool in_front;
    bool related;
  };
  // Named, larger than the source and far from its top centre, this window would fail the sheet
  // and size rules; transient_for alone makes it related.
  auto transient = entry(5, {0, 0, 1400, 1000}, 0, true);
  transient.transient_for = kSource;
  auto other_app = entry(5, centred);
  other_app.owner_pid = 99;
  auto faint = entry(5, centred, 101);
  faint.alpha = 0.01f;
  auto visible = entry(5, centred, 101);
  visible.alpha = 0.02f;
  // Neighbouring rows bracket a limit. The search rectangle ends at x 1448, so a menu starting
  // there is out and one at 1447 overlaps by 1. The dialog at 1300 has its centre at 1500,
  // outside. A sheet's top may lie from 1 above to 160 below the source's top at 100, so 99 and
  // 260 pass. Its centre may be 4 off 800: 604 + 200 is 804. A size of 1080 by 800 is 864000, 90%
  // of the source; 1170 by 780 is 912600, about 95%.
  const Row rows[] = {
      {"a same-app menu above, even when larger", entry(5, {150, 50, 1500, 1000}, 101), true,
       true},
      {"a menu behind the source in the list, still above its layer", entry(5, centred, 101),
       false, true},
      {"alpha 0.01", faint, true, false},
      {"alpha 0.02", visible, true, true},
      {"1.5 points wide", entry(5, {600, 350, 1.5f, 300}, 101), true, false},
      {"2 points wide", entry(5, {600, 350, 2, 300}, 101), true, true},
      {"layer 24", entry(5, centred, 24), true, false},
      {"layer 25", entry(5, centred, 25), true, false},
      {"layer 1000", entry(5, centred, 1000), true, false},
      {"layer 999", entry(5, centred, 999), true, true},
      {"a menu just outside the search rectangle", entry(5, {1448, 350, 100, 100}, 101), true,
       false},
      {"a menu touching the search rectangle from inside", entry(5, {1447, 350, 100, 100}, 101),
       true, true},
      {"a same-layer window behind the source", entry(5, centred), false, false},
      {"an untitled centred dialog in front", entry(5, centred), true, true},
      {"a dialog whose centre is outside the search rectangle",
       entry(5, {1300, 350, 400, 300}), true, false},
      {"a named centred dialog, not sheet-like", entry(5, centred, 0, true), true, false},
      {"a named sheet at the source's top", entry(5, {600, 100, 400, 300}, 0, true), true, true},
      {"a named sheet 1 point above the top", entry(5, {600, 99, 400, 300}, 0, true), true, true},
      {"a named sheet 2 points above the top", entry(5, {600, 98, 400, 300}, 0, true), true,
       false},
      {"a named sheet 160 px down", entry(5, {600, 260, 400, 300}, 0, true), true, true},
      {"a named sheet 161 px down", entry(5, {600, 261, 400, 300}, 0, true), true, false},
      {"a named sheet 4 px off centre", entry(5, {604, 120, 400, 300}, 0, true), true, true},
      {"a named sheet 5 px off centre", entry(5, {605, 120, 400, 300}, 0, true), true, false},
      {"90% of the source's area", entry(5, {260, 140, 1080, 800}), true, true},
      {"95% of the source's area", entry(5, {210, 110, 1170, 780}), true, false},
      {"another application's window", other_app, true, false},
      {"transient for the source", transient, true, true},
  };
  for (const auto& row : rows) {
    const auto found = related(row.candidate, row.in_front);
    EXPECT_EQ(found.size(), row.related ? 1u : 0u) << row.name;
  }
  EXPECT_TRUE(related(entry(5, centred, 101), true, {5}).empty()) << "a known window is never related";
  EXPECT_TRUE(related(entry(5, centred, 0), true, {}, 3).empty()) << "a lower layer is never related";
}

// Both windows and the query share pid 0, so a plain comparison of pids would match; the search
// must still find nothing and run its cursor to the end.
TEST(RelatedWindows, AnUnknownProcessOwnsNothing) {
  auto menu = entry(5, {600, 350, 400, 300}, 101);
  menu.owner_pid = 0;
  auto source = entry(kSource, kSourceFrame);
  source.owner_pid = 0;
  const std::vector<OnscreenWindow> onscreen = {menu, source};
  auto q = query_for(onscreen, 1, nullptr);
  q.owner_pid = 0;
  std::size_t cursor = 0;
  EXPECT_FALSE(next_related_window(q, cursor));
  EXPECT_EQ(cursor, onscreen.size());
}

TEST(RelatedWindows, YieldsFrontToBackAndMovesTheCursorPastEachEntry) {
  const std::vector<OnscreenWindow> onscreen = {
      entry(1, {300, 200, 100, 100}, 101), entry(2, {300, 200, 100, 100}, 25),
      entry(3, {500, 200, 100, 100}, 101), entry(kSource, kSourceFrame)};
  const auto q = query_for(onscreen, 3, nullptr);
  std::size_t cursor = 0;
  auto first = next_related_window(q, cursor);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->number, 1u);
  EXPECT_EQ(cursor, 1u);
  auto second = next_related_window(q, cursor);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->number, 3u);
  // Window 2 on layer 25 was skipped within the same call, so the cursor jumps from 1 to 3, one
  // past the returned entry.
  EXPECT_EQ(cursor, 3u);
  EXPECT_FALSE(next_related_window(q, cursor));
  EXPECT_EQ(cursor, onscreen.size());
}

TEST(SiblingSets, OnscreenWindowsAndOwnersOfTheSourceLayer) {
  const std::vector<OnscreenWindow> onscreen = {entry(kSource, kSourceFrame, 0),
                                                entry(2, {0, 0, 10, 10}, 101),
                                                entry(3, {0, 0, 10, 10}, 0)};
  // Owner 5 stays out of both sets for its layer 3, 6 for its process and the source for being
  // itself. On-screen window 2 is known despite its layer 101, but is left out of the same-layer
  // set.
  const std::vector<WindowOwner> owners = {{4, kPid, 0}, {5, kPid, 3}, {6, 99, 0}, {kSource, kPid, 0}};
  const auto sets = sibling_window_sets(onscreen, owners, kPid, kSource);
  EXPECT_EQ(sets.known, (std::unordered_set<WindowId>{2, 3, 4}));
  EXPECT_EQ(sets.known_same_layer, (std::unordered_set<WindowId>{3, 4}));
  EXPECT_EQ(sets.owner_pid, kPid);
  EXPECT_EQ(sets.window, kSource);

  // Off screen the source counts as layer 0.
  const auto off = sibling_window_sets(std::span<const OnscreenWindow>(onscreen).subspan(1), owners,
                                       kPid, kSource);
  EXPECT_EQ(off.known_same_layer, (std::unordered_set<WindowId>{3, 4}));
  // Pid 0 is nobody: no known windows at all.
  EXPECT_TRUE(sibling_window_sets(onscreen, owners, 0, kSource).known.empty());
}

TEST(WindowServers, TheEmptyServerSeesNothingAndTheFakeAnswersWhatItIsGiven) {
  const auto empty = empty_window_server();
  EXPECT_TRUE(empty->list_onscreen_windows().empty());
  EXPECT_FALSE(empty->window_exists(kSource));
  EXPECT_FALSE(empty->frontmost_pid());
  EXPECT_EQ(empty_window_server(), empty) << "one shared instance";

  FakeWindowServer fake;
  fake.set_onscreen({entry(kSource, kSourceFrame), entry(2, {0, 0, 10, 10}, 101)});
  fake.set_offscreen({3});
  fake.set_owners({{4, kPid, 0}});
  fake.set_frontmost(kPid);
  EXPECT_EQ(fake.list_onscreen_windows().size(), 2u);
  EXPECT_TRUE(fake.window_exists(kSource));
  EXPECT_TRUE(fake.window_exists(3));
  EXPECT_FALSE(fake.window_exists(4));
  EXPECT_EQ(fake.frontmost_pid(), kPid);
  const auto onscreen = fake.list_onscreen_windows();
  // Window 3 is off screen and has no owner entry, so it exists but isn't known; window 4 is the
  // reverse.
  EXPECT_EQ(fake.sibling_window_sets(onscreen, kPid, kSource).known,
            (std::unordered_set<WindowId>{2, 4}));
  // The sibling call works on the listing passed in, so just the two explicit listings count.
  EXPECT_EQ(fake.listings.load(), 2);
  EXPECT_EQ(fake.existence_checks.load(), 3);
}

}  // namespace
}  // namespace brelvano::capture
