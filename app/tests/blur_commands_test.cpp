/*
 * Sends the blur commands by name with JSON arguments and checks the answer, the stored session
 * and what was published. BlurFixture puts a session into a fake host's state and records the
 * payload of each session_state_changed event, so the length of that list tells how often the
 * commands published. A change that succeeds publishes once and a refused command does not
 * publish, and many tests count on that. The last test calls set_source_blur_core directly and
 * works on the usage queue of the whole process, which it empties before and after.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "../commands/blur.hpp"
#include "../runtime/analytics/usage_queue.hpp"
#include "brelvano/core/placements.hpp"
#include "command_test_support.hpp"

namespace brelvano::app {
namespace {

using testing::call;

struct BlurFixture {
  testing::FakeDispatchHost host;
  // Shared with the listener, which holds its own reference. The members are destroyed in reverse
  // order, so this one goes before the host, and the list has to outlive it for as long as the hub
  // may still call the listener.
  std::shared_ptr<std::vector<std::string>> published = std::make_shared<std::vector<std::string>>();

  // Live with two sources unless a test asks otherwise. Putting the session in place publishes
  // nothing, so the counts in the tests start from zero.
  explicit BlurFixture(core::SessionStatus status = core::SessionStatus::Live, int sources = 2) {
    host.state = testing::make_state();
    host.hub.listen("session_state_changed", [p = published](const std::string& payload) { p->push_back(payload); });
    testing::put_session(*host.state, status, sources);
  }
  core::Session session() { return testing::session_of(*host.state); }
  // Gives a copy, so it can be used on the temporary result of session() and kept after that is
  // gone. The source must exist, as the result of the search is not checked.
  core::SessionSource source(const core::Session& s, std::uint32_t id) { return *core::find_session_source(s, id); }
  // Where the default layout places the source, in canvas pixels. An unknown source marks the test
  // as failed and gives an empty rectangle.
  core::Rect fitted(std::uint32_t source) {
    const auto s = session();
    for (const auto& p : core::session_placements(s, core::layout_settings(core::default_settings()))) {
      if (p.id == source) return p.rect;
    }
    ADD_FAILURE() << "source " << source << " has no placement";
    return {};
  }
  // A null style leaves the member out of the arguments altogether, which is not the same input as
  // a JSON null; the tests that need a null write their JSON by hand.
  testing::Answer add(std::uint32_t source, const nlohmann::json& rect, const char* style = nullptr) {
    nlohmann::json args{{"source", source}, {"rect", rect}};
    if (style) args["style"] = style;
    return call(host, "add_blur_region", args);
  }
};

nlohmann::json rect(double x, double y, double w, double h) { return {{"x", x}, {"y", y}, {"w", w}, {"h", h}}; }

// Coordinates arrive as doubles and are stored as 32-bit floats, and cutting adds rounding, so
// they are compared with a tolerance.
void expect_rect(const core::Rect& got, float x, float y, float w, float h) {
  EXPECT_NEAR(got.x, x, 1e-5);
  EXPECT_NEAR(got.y, y, 1e-5);
  EXPECT_NEAR(got.w, w, 1e-5);
  EXPECT_NEAR(got.h, h, 1e-5);
}

TEST(BlurCommands, EveryCommandNeedsASessionAndADraftIsOne) {
  BlurFixture idle(core::SessionStatus::Idle, 0);
  // The order matters for the draft, where all five run on one session: the first call makes
  // region 1, which the third updates and the fourth removes.
  const std::pair<const char*, const char*> calls[] = {
      {"add_blur_region", R"({"source":1,"rect":{"x":0,"y":0,"w":0.5,"h":0.5}})"},
      {"add_blur_region_at", R"({"rect":{"x":0,"y":0,"w":0.5,"h":0.5}})"},
      {"update_blur_region", R"({"region":1,"rect":{"x":0,"y":0,"w":0.5,"h":0.5}})"},
      {"remove_blur_region", R"({"region":1})"},
      {"set_source_blur", R"({"source":1,"style":"blur"})"},
  };
  for (const auto& [command, args] : calls) {
    const auto answer = call(idle.host, command, args);
    EXPECT_EQ(answer.code(), "noSession") << command;
    EXPECT_EQ(answer.message(), "Brelvano Presenter isn't open") << command;
  }
  // A refusal for want of a session publishes nothing.
  EXPECT_TRUE(idle.published->empty());
  BlurFixture draft(core::SessionStatus::Draft, 1);
  for (const auto& [command, args] : calls) EXPECT_TRUE(call(draft.host, command, args).ok) << command;
  // One publish for each of the five calls, so the second rectangle did land on the draft's only
  // source.
  EXPECT_EQ(draft.published->size(), 5u);
}

TEST(BlurCommands, RegionsAreNormalisedIntoTheWindow) {
  struct Case {
    nlohmann::json rect;
    bool ok;
    core::Rect stored;
  };
  // The first starts at 0.9 and is cut at the edge, which leaves 0.1. Negative sizes are turned
  // round: 0.5 - 0.2 gives x = 0.3 and 0.5 - 0.1 gives y = 0.4. The third spans -0.5 to 0.5 and
  // keeps the part from 0. A width of 0.001 is too small to count, and a start at 1.2 leaves
  // nothing inside.
  const Case cases[] = {
      {rect(0.9, 0.9, 0.5, 0.5), true, {0.9f, 0.9f, 0.1f, 0.1f}},
      {rect(0.5, 0.5, -0.2, -0.1), true, {0.3f, 0.4f, 0.2f, 0.1f}},
      {rect(-0.5, 0.25, 1.0, 0.5), true, {0.0f, 0.25f, 0.5f, 0.5f}},
      {rect(0.1, 0.1, 0.001, 0.5), false, {}},
      {rect(1.2, 0.0, 0.5, 0.5), false, {}},
      {rect(0.1, 0.1, 1e39, 0.5), false, {}},  // infinite as a 32-bit float
  };
  for (const auto& c : cases) {
    // A new session for each case, so the first region gets the id 1 every time.
    BlurFixture f;
    const auto answer = f.add(1, c.rect);
    if (!c.ok) {
      EXPECT_EQ(answer.code(), "invalidArgument") << c.rect;
      EXPECT_EQ(answer.message(), "rect is empty or outside 0..1") << c.rect;
      EXPECT_TRUE(f.source(f.session(), 1).blurRegions.empty());
      EXPECT_TRUE(f.published->empty());
      continue;
    }
    ASSERT_EQ(answer.text, "1") << c.rect;
    const auto regions = f.source(f.session(), 1).blurRegions;
    ASSERT_EQ(regions.size(), 1u);
    expect_rect(regions[0].rectNormalized, c.stored.x, c.stored.y, c.stored.w, c.stored.h);
    // No style was given, and Blur is what a new region gets then.
    EXPECT_EQ(regions[0].style, core::BlurStyle::Blur);
    EXPECT_EQ(f.published->size(), 1u);
  }
}

TEST(BlurCommands, IdsCountPerSessionAcrossSourcesAndAFailureUsesNone) {
  BlurFixture f;
  EXPECT_EQ(f.add(1, rect(0, 0, 0.5, 0.5)).text, "1");
  // The width is too small, so this is refused. The next region gets 2 and not 3, though it lies
  // on the other source.
  EXPECT_FALSE(f.add(2, rect(0, 0, 0.0001, 0.5)).ok);
  EXPECT_EQ(f.add(2, rect(0, 0, 0.5, 0.5), "solidFill").text, "2");
  const auto s = f.session();
  EXPECT_EQ(f.source(s, 2).blurRegions.at(0).style, core::BlurStyle::SolidFill);
  EXPECT_EQ(f.source(s, 2).blurRegions.at(0).source, 2u);
  // Published as part of the source.
  const auto state = nlohmann::json::parse(f.published->back());
  // The sources are listed in order, so index 1 is source 2.
  EXPECT_EQ(state["sources"][1]["blurRegions"][0]["id"], 2);
  EXPECT_EQ(state["sources"][1]["blurRegions"][0]["style"], "solidFill");
}

TEST(BlurCommands, TheSeventeenthRegionOnASourceIsRefused) {
  BlurFixture f;
  // The 16 regions are identical: the limit counts regions, and overlapping ones are not merged or
  // refused.
  for (int i = 1; i <= 16; ++i) ASSERT_EQ(f.add(1, rect(0, 0, 0.5, 0.5)).text, std::to_string(i));
  const auto answer = f.add(1, rect(0, 0, 0.5, 0.5));
  EXPECT_EQ(answer.code(), "invalidArgument");
  EXPECT_EQ(answer.message(), "a source can have at most 16 blur regions");
  EXPECT_EQ(f.source(f.session(), 1).blurRegions.size(), 16u);
  EXPECT_EQ(f.add(2, rect(0, 0, 0.5, 0.5)).text, "17");  // the other source still takes one
}

TEST(BlurCommands, ChecksComeInTheirOrder) {
  BlurFixture f;
  // There is a region, so "unknown blur region 9" below is about the id and not about an empty
  // session.
  ASSERT_EQ(f.add(1, rect(0, 0, 0.5, 0.5)).text, "1");
  struct Case {
    const char* command;
    const char* args;
    const char* code;
    const char* message;
  };
  // Where a row holds two mistakes, its message shows which check comes first: the first row has
  // an unknown source and an empty rectangle, and the source is named.
  const Case cases[] = {
      // The source before the rectangle.
      {"add_blur_region", R"({"source":9,"rect":{"x":0,"y":0,"w":0,"h":0}})", "notFound", "unknown source 9"},
      // The rectangle before the region.
      {"update_blur_region", R"({"region":9,"rect":{"x":0,"y":0,"w":0,"h":0}})", "invalidArgument",
       "rect is empty or outside 0..1"},
      {"update_blur_region", R"({"region":9,"rect":{"x":0,"y":0,"w":1,"h":1}})", "notFound", "unknown blur region 9"},
      {"remove_blur_region", R"({"region":9})", "notFound", "unknown blur region 9"},
      {"set_source_blur", R"({"source":9,"style":"blur"})", "notFound", "unknown source 9"},
  };
  for (const auto& c : cases) {
    const auto answer = call(f.host, c.command, c.args);
    EXPECT_EQ(answer.code(), c.code) << c.args;
    EXPECT_EQ(answer.message(), c.message) << c.args;
  }
  EXPECT_EQ(f.published->size(), 1u);  // failures publish nothing
}

TEST(BlurCommands, UpdateKeepsIdSourceAndPlaceAndTheStyleUnlessGiven) {
  BlurFixture f;
  ASSERT_EQ(f.add(1, rect(0, 0, 0.5, 0.5)).text, "1");
  ASSERT_EQ(f.add(1, rect(0.5, 0.5, 0.5, 0.5)).text, "2");
  // A null style means to keep the present one, here Blur from the add. The answer of a successful
  // update is null, unlike that of an add, which is the new id.
  EXPECT_EQ(call(f.host, "update_blur_region", R"({"region":1,"rect":{"x":0.1,"y":0.2,"w":0.3,"h":0.4},"style":null})").text,
            "null");
  auto regions = f.source(f.session(), 1).blurRegions;
  ASSERT_EQ(regions.size(), 2u);
  // Region 1 is still first in the list: an update changes it in place and does not move it behind
  // region 2.
  EXPECT_EQ(regions[0].id, 1u);
  expect_rect(regions[0].rectNormalized, 0.1f, 0.2f, 0.3f, 0.4f);
  EXPECT_EQ(regions[0].style, core::BlurStyle::Blur);
  EXPECT_EQ(call(f.host, "update_blur_region", R"({"region":1,"rect":{"x":0.1,"y":0.2,"w":0.3,"h":0.4},"style":"solidFill"})").text,
            "null");
  EXPECT_EQ(f.source(f.session(), 1).blurRegions[0].style, core::BlurStyle::SolidFill);
  EXPECT_EQ(call(f.host, "remove_blur_region", R"({"region":1})").text, "null");
  regions = f.source(f.session(), 1).blurRegions;
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].id, 2u);
  // Two adds, two updates and one removal.
  EXPECT_EQ(f.published->size(), 5u);
}

TEST(BlurCommands, AStyleIsANameOrAOneMemberObject) {
  BlurFixture f;
  ASSERT_EQ(f.add(1, rect(0, 0, 0.5, 0.5)).text, "1");
  // The object form has the style's name as its one member, with null as the value. It must mean
  // the same as the plain name, for a region and for a whole source.
  EXPECT_EQ(call(f.host, "update_blur_region",
                 R"({"region":1,"rect":{"x":0,"y":0,"w":0.5,"h":0.5},"style":{"solidFill":null}})")
                .text,
            "null");
  EXPECT_EQ(f.source(f.session(), 1).blurRegions.at(0).style, core::BlurStyle::SolidFill);
  EXPECT_EQ(call(f.host, "set_source_blur", R"({"source":2,"style":{"blur":null}})").text, "null");
  EXPECT_EQ(f.source(f.session(), 2).wholeBlur, core::BlurStyle::Blur);
}

TEST(BlurCommands, StylesOutsideTheTwoNamesAreArgumentErrors) {
  BlurFixture f;
  const auto answer = call(f.host, "set_source_blur", R"({"source":1,"style":"gaussian"})");
  // The whole text is compared, so the wording, the backquotes and the order of the two names are
  // part of what callers get.
  EXPECT_EQ(answer.text, testing::arg_error("set_source_blur", "style",
                                            "unknown variant `gaussian`, expected `blur` or `solidFill`"));
  // The rectangle lacks its height. The error names the argument "rect" and the field, and the
  // command stops before it changes or publishes anything.
  const auto missing = call(f.host, "add_blur_region", R"({"source":1,"rect":{"x":0,"y":0,"w":1}})");
  EXPECT_EQ(missing.text, testing::arg_error("add_blur_region", "rect", "missing field `h`"));
  EXPECT_TRUE(f.published->empty());
}

TEST(BlurCommands, WholeWindowBlurIsSetAndClearedAndAlwaysPublished) {
  BlurFixture f;
  // Clearing a source that has none still succeeds and publishes.
  EXPECT_EQ(call(f.host, "set_source_blur", R"({"source":1,"style":null})").text, "null");
  // Leaving the style out clears the blur just as a null does. For update_blur_region a null keeps
  // the style instead.
  EXPECT_EQ(call(f.host, "set_source_blur", R"({"source":2})").text, "null");
  EXPECT_EQ(f.published->size(), 2u);
  ASSERT_EQ(f.add(1, rect(0, 0, 0.5, 0.5)).text, "1");
  EXPECT_EQ(call(f.host, "set_source_blur", R"({"source":1,"style":"solidFill"})").text, "null");
  auto s = f.session();
  EXPECT_EQ(f.source(s, 1).wholeBlur, core::BlurStyle::SolidFill);
  // Whole-window blur and regions are kept apart: setting one does not remove the other.
  EXPECT_EQ(f.source(s, 1).blurRegions.size(), 1u);  // regions untouched
  EXPECT_EQ(nlohmann::json::parse(f.published->back())["sources"][0]["wholeBlur"], "solidFill");
  EXPECT_EQ(call(f.host, "set_source_blur", R"({"source":1})").text, "null");
  EXPECT_FALSE(f.source(f.session(), 1).wholeBlur.has_value());
}

TEST(BlurCommands, AddAtTheCanvasFindsTheSourceUnderTheCentre) {
  BlurFixture f(core::SessionStatus::Live, 1);
  // The source's place in canvas pixels. Dividing by W and H below turns it into the 0..1 canvas
  // coordinates the command takes.
  const core::Rect r = f.fitted(1);
  const float W = 1280.0f, H = 720.0f;
  // On the background (the canvas's top-left corner lies in the padding): null, no publish.
  const auto background = call(f.host, "add_blur_region_at", nlohmann::json{{"rect", rect(0, 0, 1.0 / W, 1.0 / H)}});
  EXPECT_EQ(background.text, "null");
  EXPECT_TRUE(f.published->empty());
  // A rectangle over the window's left half, reaching past its top: cut to the window.
  const nlohmann::json over = rect(r.x / W, (r.y - r.h * 0.25) / H, (r.w * 0.5) / W, (r.h * 0.75) / H);
  const auto answer = call(f.host, "add_blur_region_at", nlohmann::json{{"rect", over}, {"style", "solidFill"}});
  ASSERT_EQ(answer.text, "1");
  const auto region = f.source(f.session(), 1).blurRegions.at(0);
  expect_rect(region.rectNormalized, 0.0f, 0.0f, 0.5f, 0.5f);
  EXPECT_EQ(region.style, core::BlurStyle::SolidFill);
  EXPECT_EQ(f.published->size(), 1u);
}

TEST(BlurOperations, SetSourceBlurCoreRecordsWholeBlurOnlyWhenAStyleIsSet) {
  // The queue belongs to the process, so other tests in this binary may have left entries in it.
  // Sending is switched on and both lists are emptied, each under its own lock, before anything is
  // measured.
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
  // Collects the feature names in the order they were queued and passes over other kinds of event.
  // It copies them under the lock, so the result can be used after the queue is emptied.
  auto features = [&] {
    std::vector<analytics::FeatureName> out;
    std::lock_guard lock(queue.queue_lock);
    for (const auto& e : queue.events) {
      if (const auto* used = std::get_if<analytics::FeatureUsed>(&e.event)) out.push_back(used->feature);
    }
    return out;
  };
  BlurFixture f;
  int published = 0;
  // Clearing succeeds and publishes, but it is not a use of the feature, so the queue stays empty.
  EXPECT_TRUE(set_source_blur_core(*f.host.state, 1, std::nullopt, [&] { ++published; }).has_value());
  EXPECT_TRUE(features().empty());
  EXPECT_TRUE(set_source_blur_core(*f.host.state, 1, core::BlurStyle::Blur, [&] { ++published; }).has_value());
  // An unknown source fails before the publish callback, so the count below is 2 and not 3.
  EXPECT_EQ(set_source_blur_core(*f.host.state, 7, core::BlurStyle::Blur, [&] { ++published; }).error().message,
            "unknown source 7");
  EXPECT_EQ(published, 2);
  // Goes through the command and not the core function, so it publishes through the host and
  // leaves the local count alone.
  ASSERT_TRUE(f.add(2, rect(0, 0, 1, 1)).ok);
  // Taken before the clean-up, which empties the queue, and compared after it.
  const auto recorded = features();
  queue.sending = false;
  {  // leave the process queue as the other tests in this binary expect it
    std::lock_guard lock(queue.queue_lock);
    queue.events.clear();
  }
  {
    std::lock_guard lock(queue.features_lock);
    queue.features_seen.clear();
  }
  // In the order of the calls. Neither the clearing nor the call for source 7 has an entry.
  const std::vector<analytics::FeatureName> expected = {analytics::FeatureName::WholeBlur,
                                                        analytics::FeatureName::BlurRegion};
  EXPECT_EQ(recorded, expected);
}

}  // namespace
}  // namespace brelvano::app
