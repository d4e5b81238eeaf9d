/*
 * Sends set_preview_placement and set_preview_chrome as JSON and checks two things: the reply, and
 * what lands in the canvas state that the host shares. Every test works on its own PreviewFixture,
 * and table tests build a new one per row, so counts start at zero and no stored mark leaks into
 * the next case. An accepted placement raises a generation counter by one, while an argument error
 * leaves both counter and value alone. Chrome has no counter here, so its tests compare the stored
 * record itself. The recorded main thread is the one state that outlives a fixture, and it makes
 * the order of two placement tests matter.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>

#include "../runtime/canvas/canvas_shared.hpp"
#include "brelvano/base/main_thread.hpp"
#include "command_test_support.hpp"

namespace brelvano::app {
namespace {

using testing::call;

// The readers return copies made under the lock that guards each value, and the lock is released
// on return. A test can therefore hold a snapshot across later commands and compare against it.
struct PreviewFixture {
  testing::FakeDispatchHost host;
  // The state has to exist before any other member is used, because shared() dereferences
  // host.state and its canvas_shared without a check.
  PreviewFixture() { host.state = testing::make_state(); }
  CanvasShared& shared() { return *host.state->canvas_shared; }
  std::optional<core::PreviewPlacement> placement() {
    std::lock_guard lock(shared().placement.lock);
    return shared().placement.value;
  }
  core::PreviewChrome chrome() {
    std::lock_guard lock(shared().chrome.lock);
    return shared().chrome.value;
  }
  std::uint64_t generation() { return shared().placement_generation.load(); }
  // The argument is spliced in as raw JSON text, so it must parse by itself. Numbers reach the
  // command as written: 1e39 is still finite as a double here and overflows only when narrowed to
  // a float.
  testing::Answer place(const std::string& placement) {
    return call(host, "set_preview_placement", nlohmann::json::parse("{\"placement\":" + placement + "}"));
  }
  testing::Answer dress(const std::string& chrome) {
    return call(host, "set_preview_chrome", nlohmann::json::parse("{\"chrome\":" + chrome + "}"));
  }
};

std::string with_dpr(const std::string& dpr) {
  return R"({"rect":{"x":10,"y":20,"w":300,"h":200},"clip":null,"dpr":)" + dpr + R"(,"visible":true})";
}

TEST(PreviewPlacement, TheDprMustBePositiveFiniteAndAtMostSixteen) {
  struct Case {
    const char* dpr;
    bool ok;
  };
  // The upper bound is inclusive: 16 passes and 16.5 fails. 1e-40 lies below the smallest normal
  // float, about 1.18e-38, yet stays above zero after narrowing, so it counts as positive.
  // Negative zero compares equal to zero and is refused with it.
  const Case cases[] = {{"16", true},     {"1", true},    {"1e-40", true},  // a positive subnormal
                        {"16.5", false},  {"0", false},   {"-1", false},
                        {"1e39", false},  // infinite as a 32-bit float
                        {"-0.0", false}};
  for (const auto& c : cases) {
    PreviewFixture f;
    const auto answer = f.place(with_dpr(c.dpr));
    if (c.ok) {
      // The reply says whether the native preview is present, not whether the placement was
      // accepted. A new fixture has none, so success reads "false".
      EXPECT_EQ(answer.text, "false") << c.dpr;
      EXPECT_EQ(f.generation(), 1u) << c.dpr;
      ASSERT_TRUE(f.placement().has_value()) << c.dpr;
    } else {
      EXPECT_EQ(answer.code(), "invalidArgument") << c.dpr;
      EXPECT_EQ(answer.message(), "dpr must be a positive number") << c.dpr;
      EXPECT_EQ(f.generation(), 0u) << c.dpr;
      EXPECT_FALSE(f.placement().has_value()) << c.dpr;
    }
  }
}

TEST(PreviewPlacement, EveryAcceptedPlacementIsStoredWholeAndCountedBeforeAnyCanvas) {
  PreviewFixture f;
  // Without clip and viewportHeight, before any canvas or native preview exists.
  EXPECT_EQ(f.place(R"({"rect":{"x":1.5,"y":2,"w":3,"h":4},"dpr":2,"visible":false})").text, "false");
  // This copy is also the reference for the refused placement further down.
  auto stored = f.placement();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->rect, (core::Rect{1.5f, 2.0f, 3.0f, 4.0f}));
  EXPECT_FALSE(stored->clip.has_value());
  EXPECT_FALSE(stored->viewportHeight.has_value());
  EXPECT_FALSE(stored->visible);
  EXPECT_EQ(stored->dpr, 2.0f);
  // The same record again still counts; a refused one leaves the last in place.
  EXPECT_EQ(f.place(R"({"rect":{"x":1.5,"y":2,"w":3,"h":4},"dpr":2,"visible":false})").text, "false");
  EXPECT_EQ(f.generation(), 2u);
  // Rect and clip differ from the stored ones and only the dpr is bad, so a command that wrote
  // fields before checking them all would show up in the comparison with the earlier copy.
  EXPECT_EQ(f.place(R"({"rect":{"x":0,"y":0,"w":1,"h":1},"clip":{"x":0,"y":0,"w":1,"h":0.5},"dpr":0,"visible":true})")
                .code(),
            "invalidArgument");
  EXPECT_EQ(f.generation(), 2u);
  EXPECT_EQ(f.placement(), stored);
  // With the native preview present the reply is true.
  f.shared().active = true;
  EXPECT_EQ(f.place(R"({"rect":{"x":0,"y":0,"w":8,"h":8},"clip":{"x":0,"y":0,"w":8,"h":4},"dpr":1,"visible":true,)"
                    R"("viewportHeight":600})")
                .text,
            "true");
  stored = f.placement();
  // Stops the test before the dereferences below if either optional is empty.
  ASSERT_TRUE(stored && stored->clip && stored->viewportHeight);
  EXPECT_EQ(*stored->clip, (core::Rect{0, 0, 8, 4}));
  EXPECT_EQ(*stored->viewportHeight, 600.0f);
}

TEST(PreviewPlacement, MissingOrMalformedMembersAreArgumentErrorsThatStoreNothing) {
  struct Case {
    const char* placement;
    const char* detail;
  };
  const Case cases[] = {
      {R"({"rect":{"x":0,"y":0,"w":1,"h":1},"visible":true})", "missing field `dpr`"},
      {R"({"dpr":1,"visible":true})", "missing field `rect`"},
      {R"({"rect":{"x":0,"y":0,"w":1,"h":1},"dpr":1})", "missing field `visible`"},
      {R"({"rect":{"x":0,"y":0,"w":1,"h":1},"dpr":1,"visible":null})", "invalid type: null, expected a boolean"},
      {R"({"rect":{"x":0,"y":0,"w":1},"dpr":1,"visible":true})", "missing field `h`"},
  };
  for (const auto& c : cases) {
    PreviewFixture f;
    const auto answer = f.place(c.placement);
    // The whole error text is compared. An absent visible and a null one give different details,
    // and a gap inside rect is reported by the inner name alone.
    EXPECT_EQ(answer.text, testing::arg_error("set_preview_placement", "placement", c.detail)) << c.placement;
    EXPECT_EQ(f.generation(), 0u);
    EXPECT_FALSE(f.placement().has_value());
  }
}

TEST(PreviewPlacement, TheNativeViewIsAskedToMoveAfterTheNewPlacementIsStored) {
  PreviewFixture f;
  base::record_main_thread();  // this thread stands in for the main loop: the post runs inline
  std::vector<float> seen;
  {
    // The scope ends before the first command, so the test does not hold this lock while the
    // command works with the callback.
    std::lock_guard lock(f.shared().place_preview_view.lock);
    // The callback takes placement.lock on the thread that issued the command, so with a plain
    // mutex the command must have released that lock first or it would block on itself.
    f.shared().place_preview_view.value = [&] {
      std::lock_guard inner(f.shared().placement.lock);
      seen.push_back(f.shared().placement.value->rect.x);
    };
  }
  EXPECT_EQ(f.place(R"({"rect":{"x":7,"y":0,"w":1,"h":1},"dpr":1,"visible":true})").text, "false");
  EXPECT_EQ(f.place(R"({"rect":{"x":9,"y":0,"w":1,"h":1},"dpr":1,"visible":true})").text, "false");
  // Had the callback run before the store, the first call would have found an empty optional and
  // the second would have seen 7 instead of 9.
  EXPECT_EQ(seen, (std::vector<float>{7.0f, 9.0f}));
}

TEST(PreviewPlacement, APlacementThatCannotReachTheMainThreadStaysStored) {
  // Recording a main thread lasts for the process, so this case can be reached only where no
  // earlier test has done it.
  if (base::main_thread_recorded()) GTEST_SKIP() << "a main thread was recorded by an earlier test in this process";
  PreviewFixture f;
  {
    std::lock_guard lock(f.shared().place_preview_view.lock);
    f.shared().place_preview_view.value = [] { ADD_FAILURE() << "ran without a main thread"; };
  }
  const auto answer = f.place(R"({"rect":{"x":7,"y":0,"w":1,"h":1},"dpr":1,"visible":true})");
  // Unlike an argument error, this failure comes after the store: the reply is an error, yet the
  // generation is 1 and the value remains. A caller cannot read "internal" as "nothing changed".
  EXPECT_EQ(answer.code(), "internal");
  EXPECT_EQ(answer.message(), "the main loop has ended");
  EXPECT_EQ(f.generation(), 1u);
  EXPECT_TRUE(f.placement().has_value());
}

// Builds a JSON array whose sources count from 1 while bad_index counts from 0, so cells(7, 1)
// spoils the cell with source 2. Its x of 1e39 becomes infinite as a float.
std::string cells(int count, int bad_index) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    out += R"({"source":)" + std::to_string(i + 1) + R"(,"rect":{"x":)" + (i == bad_index ? "1e39" : std::to_string(i)) +
           R"(,"y":0,"w":10,"h":10}})";
  }
  return out + "]";
}

TEST(PreviewChrome, FreeformCellsAndGuidesAreCutThenCleaned) {
  PreviewFixture f;
  ASSERT_EQ(f.dress(R"({"freeform":{"cells":)" + cells(7, 1) +
                    R"(,"guidesX":[1,2,3,4,5,6,7,8,9,10],"guidesY":[1,1e39,3],"active":null,"grid":true}})")
                .text,
            "null");
  const auto chrome = f.chrome();
  ASSERT_TRUE(chrome.freeform.has_value());
  std::vector<std::uint32_t> sources;
  for (const auto& c : chrome.freeform->cells) sources.push_back(c.source);
  // Cleaning before cutting would have let source 7 move up into the sixth place, giving 1, 3, 4,
  // 5, 6, 7.
  EXPECT_EQ(sources, (std::vector<std::uint32_t>{1, 3, 4, 5, 6}));  // the 7th was cut first, then the 2nd dropped
  EXPECT_EQ(chrome.freeform->guidesX, (std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Only the infinite guide goes; its neighbours close up in their order.
  EXPECT_EQ(chrome.freeform->guidesY, (std::vector<float>{1, 3}));
  EXPECT_TRUE(chrome.freeform->grid);
}

TEST(PreviewChrome, HintsAreCutToOneHundredTwentyCharactersAndBlankOnesDropped) {
  struct Case {
    std::string hint;
    std::optional<std::string> stored;
  };
  // 130 characters make 260 bytes in UTF-8. A limit counted in bytes would keep only 60 of them.
  std::string accented;
  for (int i = 0; i < 130; ++i) accented += "\u00e9";
  // Blankness decides only whether a hint is kept, and kept hints are not trimmed: " drop here "
  // retains both spaces. The last row fixes the order, since testing for blanks before the cut
  // would find the x and store 120 spaces.
  const Case cases[] = {
      {std::string(130, 'a'), std::string(120, 'a')},
      {accented, accented.substr(0, 240)},  // 120 scalar values of two bytes each
      {"   ", std::nullopt},
      {" drop here ", " drop here "},
      {std::string(120, ' ') + "x", std::nullopt},  // what stays after the cut is blank
  };
  for (const auto& c : cases) {
    PreviewFixture f;
    ASSERT_EQ(f.dress(nlohmann::json{{"hint", c.hint}}.dump()).text, "null");
    EXPECT_EQ(f.chrome().hint, c.stored) << c.hint;
  }
}

TEST(PreviewChrome, NonFiniteRectanglesDropTheirMarkAndKeepTheRest) {
  PreviewFixture f;
  ASSERT_EQ(f.dress(R"({"rubberBand":{"source":1,"rect":{"x":0,"y":0,"w":-1e39,"h":4}},)"
                    R"("regionDraft":{"region":3,"rect":{"x":0.1,"y":0.1,"w":0.2,"h":0.2}},)"
                    R"("arrange":{"source":2,"target":1,"ghost":{"x":1e39,"y":0,"w":1,"h":1}},"hover":2,"light":true,)"
                    R"("pen":{"x":960,"y":-1e39,"drawing":true}})")
                .text,
            "null");
  const auto chrome = f.chrome();
  // The rectangle is required here, so one infinite side, even a negative one, removes the whole
  // mark.
  EXPECT_FALSE(chrome.rubberBand.has_value());
  ASSERT_TRUE(chrome.regionDraft.has_value());
  EXPECT_EQ(chrome.regionDraft->region, 3u);
  // The ghost is optional within arrange, so its infinite x clears just the ghost, and the source
  // and target survive.
  ASSERT_TRUE(chrome.arrange.has_value());
  EXPECT_EQ(chrome.arrange->target, 1u);
  EXPECT_FALSE(chrome.arrange->ghost.has_value());
  EXPECT_FALSE(chrome.pen.has_value());
  EXPECT_EQ(chrome.hover, 2u);
  EXPECT_TRUE(chrome.light);
}

TEST(PreviewChrome, AbsentMembersAreNoneOrFalseAndAnEmptyRecordClearsEveryMark) {
  PreviewFixture f;
  // The unknown member somethingNew is ignored rather than refused, and a null before reads the
  // same as an absent one.
  ASSERT_EQ(f.dress(R"({"hover":1,"blurEdit":true,"hoverRegion":4,"keyFocus":2,"reorder":{"source":1,"before":null},)"
                    R"("arrange":{"source":2},"front":{"source":1},"pen":{"x":960.5,"y":540},"hint":"x","light":true,)"
                    R"("somethingNew":[1]})")
                .text,
            "null");
  auto chrome = f.chrome();
  EXPECT_EQ(chrome.hover, 1u);
  EXPECT_TRUE(chrome.blurEdit);
  EXPECT_EQ(chrome.hoverRegion, 4u);
  EXPECT_EQ(chrome.keyFocus, 2u);
  ASSERT_TRUE(chrome.reorder && chrome.arrange && chrome.front);
  EXPECT_FALSE(chrome.reorder->before.has_value());
  EXPECT_FALSE(chrome.arrange->target.has_value());
  EXPECT_FALSE(chrome.arrange->ghost.has_value());
  EXPECT_FALSE(chrome.front->hot);
  EXPECT_FALSE(chrome.front->focused);
  EXPECT_EQ(chrome.pen, (core::PenMarkerChrome{960.5f, 540.0f, false}));
  // Each accepted record replaces the previous one whole instead of merging into it, so leaving a
  // member out is how a mark is cleared.
  ASSERT_EQ(f.dress("{}").text, "null");
  EXPECT_EQ(f.chrome(), core::PreviewChrome{});
}

TEST(PreviewChrome, NullWhereABooleanOrListIsRequiredIsAnArgumentErrorThatStoresNothing) {
  struct Case {
    const char* chrome;
    const char* detail;
  };
  // Absent and null differ for booleans and lists: front without hot is accepted as false, but a
  // null hot is refused.
  const Case cases[] = {
      {R"({"front":{"source":1,"hot":null}})", "invalid type: null, expected a boolean"},
      {R"({"light":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"blurEdit":null})", "invalid type: null, expected a boolean"},
      {R"({"freeform":{"cells":null}})", "invalid type: null, expected a sequence"},
      {R"({"front":{"hot":true}})", "missing field `source`"},
      {R"({"hover":-1})", "invalid value: integer `-1`, expected u32"},
  };
  for (const auto& c : cases) {
    PreviewFixture f;
    // Seeds a value that differs from the default, so the last check can tell a record left
    // untouched from one that was reset.
    ASSERT_EQ(f.dress(R"({"hover":5})").text, "null");
    EXPECT_EQ(f.dress(c.chrome).text, testing::arg_error("set_preview_chrome", "chrome", c.detail)) << c.chrome;
    EXPECT_EQ(f.chrome().hover, 5u) << c.chrome;
  }
}

}  // namespace
}  // namespace brelvano::app
