// The Presenter of the real program as a meeting app sees it: a draft of the three test
// patterns made in Studio, then attached to a Presenter by Go Live (open_presenter), read
// back with ffmpeg's x11grab; also with the display at twice the scale.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program/driven_program.hpp"
#include "support/pattern_checks.hpp"

namespace brelvano::app {
namespace {

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

// The draft goes Live on a Presenter of 1280x720 device pixels, whatever the scale, and
// shows each pattern at the centre of its placement.
void draft_attached_to_the_presenter_shows_each_pattern(const char* gdk_scale) {
  if (std::system("command -v WebKitWebDriver >/dev/null && command -v ffmpeg >/dev/null") != 0) {
    GTEST_SKIP() << "needs WebKitWebDriver and ffmpeg (scripts/deps.sh)";
  }
  testing::ProgramOptions options;
  options.settings = {{"outputResolution", "720p"}, {"drawCursor", false}, {"hideNonWorkApps", false}};
  options.test_capture = true;
  options.environment = {{"GDK_SCALE", gdk_scale}};
  testing::DrivenProgram program(std::move(options));
  ASSERT_EQ(program.failure(), "");

  const auto draft = program.reply(
      "start_session", {{"request", {{"windows", {9000001, 9000002, 9000003}}, {"present", false}}}});
  ASSERT_TRUE(draft.value("ok", false)) << draft.dump();
  ASSERT_EQ(program.session_state().value("status", ""), "draft");
  EXPECT_FALSE(testing::find_window_by_name("^Brelvano Presenter$")) << "a draft has no Presenter";

  const auto live = program.reply("open_presenter", {{"live", true}});
  ASSERT_TRUE(live.value("ok", false)) << live.dump();
  const auto xid = program.presenter({kWidth, kHeight});
  ASSERT_TRUE(xid) << "no Brelvano Presenter of 1280x720 inside; sized "
                   << [&] {
                        const auto w = testing::find_window_by_name("^Brelvano Presenter$");
                        const auto s = w ? testing::window_size(*w) : std::nullopt;
                        return s ? std::to_string(s->first) + "x" + std::to_string(s->second) : std::string("-");
                      }()
                   << "\n" << program.log();
  // The program did run at that scale: Studio, made as small as it goes, keeps its
  // smallest size of 960x600 in logical pixels.
  const auto studio = testing::find_window_by_name("^Brelvano Studio$");
  const auto studio_size = studio ? testing::window_size(*studio) : std::nullopt;
  ASSERT_TRUE(studio_size);
  EXPECT_EQ(studio_size->first, 960u * static_cast<std::uint32_t>(std::atoi(gdk_scale))) << "Studio's width";
  const auto state = program.session_state();
  EXPECT_EQ(state.value("status", ""), "live");
  EXPECT_EQ(state.value("hasShared", false), true);

  // The placements follow the sources' frame sizes once their first frames came, so they
  // are read again with every grab.
  std::vector<core::Rect> cells;
  std::optional<testing::Grab> grab;
  const bool shown = testing::eventually([&] {
    cells.clear();
    for (const auto& p : program.session_state().value("placements", nlohmann::json::array())) {
      const auto& r = p["rect"];
      cells.push_back({r["x"].get<float>(), r["y"].get<float>(), r["w"].get<float>(), r["h"].get<float>()});
    }
    grab = testing::grab_window(*xid);
    return cells.size() == 3 && grab && testing::shows_checker(*grab, cells[0]) &&
           testing::shows_bars_and_ramp(*grab, cells[1]) && testing::shows_checker(*grab, cells[2]);
  });
  ASSERT_EQ(cells.size(), 3u);
  ASSERT_TRUE(grab) << "ffmpeg could not grab the Presenter";
  EXPECT_TRUE(shown);
  EXPECT_EQ(grab->width, kWidth);
  EXPECT_EQ(grab->height, kHeight);
  EXPECT_TRUE(testing::shows_checker(*grab, cells[0])) << "9000001 at its placement";
  EXPECT_TRUE(testing::shows_bars_and_ramp(*grab, cells[1])) << "9000002 at its placement";
  EXPECT_TRUE(testing::shows_checker(*grab, cells[2])) << "9000003 at its placement";
}

TEST(PresenterProgram, ADraftAttachedToThePresenterShowsEachPatternAtItsPlacement) {
  draft_attached_to_the_presenter_shows_each_pattern("1");
}

TEST(PresenterProgram, AtTwiceTheScaleThePresenterIsStill1280x720AndShowsEachPattern) {
  draft_attached_to_the_presenter_shows_each_pattern("2");
}

}  // namespace
}  // namespace brelvano::app
