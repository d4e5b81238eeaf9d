/*
 * Checks which windows of an application count as belonging to a captured source window, such as
 * its menus, dialogs and sheets. A helper puts one candidate in front of or behind the source in a
 * snapshot, then drains next_related_window and returns the ids found. The table varies layer,
 * title, position, size, owner and transient link, one relation to a row. A second test covers
 * sibling_window_sets, which merges the snapshot with a list of window owners.
 */
#include <gtest/gtest.h>

#include "brelvano/capture_x11/window_server.hpp"

namespace brelvano::capture_x11 {
namespace {

constexpr WindowId kSource = 100;
constexpr std::uint32_t kPid = 7;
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

// The related windows the snapshot yields when `candidate` sits at `index`
// (0 in front of the source, 2 behind it).
std::vector<WindowId> related(OnscreenWindow candidate, bool in_front = true,
                              const std::unordered_set<WindowId>& known = {}) {
  // The snapshot runs front to back, so the source has index 1 behind the candidate and 0 in front
  // of it. source_index below must agree with this.
  std::vector<OnscreenWindow> snapshot;
  if (in_front) {
    snapshot = {candidate, entry(kSource, kSourceFrame)};
  } else {
    snapshot = {entry(kSource, kSourceFrame), candidate};
  }
  RelatedWindowQuery q;
  q.snapshot = snapshot;
  q.owner_pid = kPid;
  q.source = kSource;
  q.known = &known;
  // The source frame grown by 48 on each side: {152, 52, 1296, 896}.
  q.zone = {kSourceFrame.x - 48, kSourceFrame.y - 48, kSourceFrame.w + 96, kSourceFrame.h + 96};
  q.source_layer = 0;
  q.source_index = in_front ? 1 : 0;
  q.source_frame = kSourceFrame;
  std::vector<WindowId> out;
  // The cursor carries the position from one call to the next, so it must start at 0 and stay
  // outside the loop. An empty result ends the walk.
  std::size_t cursor = 0;
  while (auto r = next_related_window(q, cursor)) {
    out.push_back(r->number);
  }
  return out;
}

TEST(RelatedWindows, TheRelationTable) {
  // The source's centre is 200 + 600 = 800 by 100 + 400 = 500, and this frame's is 600 + 200 by
  // 350 + 150, the same point.
  const WindowFrame centred{600, 350, 400, 300};  // centred on the source
  struct Row {
    const char* name;
    OnscreenWindow candidate;
    bool in_front;
    bool related;
  };
  // Named, larger than the source and off its centre, so the transient link alone has to make it
  // related.
  auto transient = entry(5, {0, 0, 1400, 1000}, 0, true);
  transient.transient_for = kSource;
  auto other_app = entry(5, centred);
  other_app.owner_pid = 99;
  // Named sheets are judged by position: a top 1 px above the source's is accepted, while 161 px
  // below it or a centre at 805 instead of 800 is not. In the 95% row the area is 1170 x 780 =
  // 912600 of 960000, just over 95%, which is too much for a dialog.
  const Row rows[] = {
      {"a same-app menu above, even when larger", entry(5, {150, 50, 1500, 1000}, 101), true,
       true},
      {"layer 24", entry(5, centred, 24), true, false},
      {"layer 25", entry(5, centred, 25), true, false},
      {"layer 1000", entry(5, centred, 1000), true, false},
      {"a same-layer window behind the source", entry(5, centred), false, false},
      {"an untitled centred dialog in front", entry(5, centred), true, true},
      {"a named centred dialog, not sheet-like", entry(5, centred, 0, true), true, false},
      {"a named sheet at the source's top", entry(5, {600, 99, 400, 300}, 0, true), true, true},
      {"a named sheet 161 px down", entry(5, {600, 261, 400, 300}, 0, true), true, false},
      {"a named sheet 5 px off centre", entry(5, {605, 120, 400, 300}, 0, true), true, false},
      {"95% of the source's area", entry(5, {210, 110, 1170, 780}), true, false},
      {"another application's window", other_app, true, false},
      {"transient for the source", transient, true, true},
  };
  for (const auto& row : rows) {
    const auto found = related(row.candidate, row.in_front);
    EXPECT_EQ(found.size(), row.related ? 1u : 0u) << row.name;
  }
  EXPECT_TRUE(related(entry(5, centred), true, {5}).empty()) << "a known window is never related";
}

TEST(SiblingWindows, SnapshotAndOwnersOfTheSourceLayer) {
  const std::vector<OnscreenWindow> snapshot = {entry(kSource, kSourceFrame, 0),
                                                entry(2, {0, 0, 10, 10}, 101),
                                                entry(3, {0, 0, 10, 10}, 0)};
  // Each entry is id, pid, layer. Window 5 drops out for its layer 3 and window 6 for its pid.
  // Snapshot window 2 still counts in the full set at layer 101, so the layer limits the owner
  // entries there but not the snapshot. The source is in neither set.
  const std::vector<WindowOwner> owners = {{4, kPid, 0}, {5, kPid, 3}, {6, 99, 0}, {kSource, kPid, 0}};
  const auto sets = sibling_window_sets(snapshot, owners, kPid, kSource);
  EXPECT_EQ(sets.all, (std::unordered_set<WindowId>{2, 3, 4}));
  EXPECT_EQ(sets.same_layer, (std::unordered_set<WindowId>{3, 4}));
}

}  // namespace
}  // namespace brelvano::capture_x11
