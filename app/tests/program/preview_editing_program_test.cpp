// Editing on Studio's preview in the real program, with the pointer as WebKitWebDriver moves
// it over the page: a freeform cell dragged onto a guide, a pen stroke and a blur band, each
// checked in the session state and in a grab of the 720p Presenter. The three test patterns
// are Live in the Free layout; the native preview lies over the page, which still takes the
// pointer.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "program/desktop.hpp"
#include "program/driven_program.hpp"
#include "support/pattern_checks.hpp"

namespace brelvano::app {
namespace {

using testing::CanvasRect;
using testing::DrivenProgram;
using testing::eventually;
using testing::Grab;

constexpr double kEditWidth = 1280;
constexpr double kEditHeight = 720;

struct EditBox {
  double x = 0, y = 0, w = 0, h = 0;
};

// An element's box in the page's CSS pixels (the viewport WebDriver's pointer moves in).
std::optional<EditBox> box_of(const DrivenProgram& program, const std::string& selector) {
  const auto r = program.studio().run(
      "const e = document.querySelector(arguments[0]); if (!e) { done(null); } else {"
      "const b = e.getBoundingClientRect(); done({x: b.x, y: b.y, w: b.width, h: b.height}); }",
      nlohmann::json::array({selector}));
  if (!r.is_object()) return std::nullopt;
  return EditBox{r["x"].get<double>(), r["y"].get<double>(), r["w"].get<double>(), r["h"].get<double>()};
}

// A press at `from`, moves through `path` in small steps, and a release.
nlohmann::json pointer_drag(std::pair<double, double> from, const std::vector<std::pair<double, double>>& path) {
  nlohmann::json ticks = nlohmann::json::array();
  const auto move = [&](double x, double y, int ms) {
    ticks.push_back({{"type", "pointerMove"}, {"duration", ms}, {"origin", "viewport"},
                     {"x", static_cast<int>(std::lround(x))}, {"y", static_cast<int>(std::lround(y))}});
  };
  move(from.first, from.second, 0);
  ticks.push_back({{"type", "pointerDown"}, {"button", 0}});
  auto at = from;
  for (const auto& to : path) {
    for (int i = 1; i <= 8; ++i) {
      move(at.first + (to.first - at.first) * i / 8.0, at.second + (to.second - at.second) * i / 8.0, 16);
    }
    at = to;
  }
  ticks.push_back({{"type", "pause"}, {"duration", 100}});
  ticks.push_back({{"type", "pointerUp"}, {"button", 0}});
  return nlohmann::json::array(
      {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", ticks}}});
}

std::optional<CanvasRect> freeform_of(const nlohmann::json& state, std::uint32_t source) {
  for (const auto& f : state.value("freeform", nlohmann::json::array())) {
    if (f.value("source", 0u) != source) continue;
    const auto& r = f["rect"];
    return CanvasRect{r["x"].get<double>(), r["y"].get<double>(), r["w"].get<double>(), r["h"].get<double>()};
  }
  return std::nullopt;
}

core::Rect core_rect(const CanvasRect& r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.w), static_cast<float>(r.h)};
}

// The pen's "red" as the canvas draws it.
bool is_edit_ink_red(Grab::Rgb p) { return testing::near_colour(p, {0xff, 0x3b, 0x30}, 50); }

class PreviewEditingProgram : public testing::OnOpenbox {
 protected:
  void SetUp() override {
    testing::OnOpenbox::SetUp();
    if (HasFatalFailure()) return;
    if (std::system("command -v WebKitWebDriver >/dev/null && command -v ffmpeg >/dev/null") != 0) {
      GTEST_SKIP() << "needs WebKitWebDriver and ffmpeg (scripts/deps.sh)";
    }
    program_ = std::make_unique<DrivenProgram>(testing::ProgramOptions{
        .settings = {{"outputResolution", "720p"}, {"drawCursor", false}}, .test_capture = true});
    ASSERT_TRUE(program_->ok()) << program_->failure();
    ASSERT_TRUE(past_onboarding(*program_));
    const auto live = program_->go_live("[9000001, 9000002, 9000003]", "freeform");
    ASSERT_TRUE(live.starts_with("ok ")) << live;
    const auto xid = program_->presenter({1280, 720});
    ASSERT_TRUE(xid) << "no 1280x720 Brelvano Presenter\n" << program_->log();
    presenter_ = *xid;
    const auto state = program_->session_state();
    ASSERT_EQ(state.value("status", ""), "live") << state.dump();
    for (const auto& s : state["sources"]) ids_.push_back(s["id"].get<std::uint32_t>());
    ASSERT_EQ(ids_.size(), 3u);
    // The page shows the session with its cells, and the Presenter the three patterns.
    ASSERT_TRUE(eventually([&] { return box_of(*program_, "[data-cell]").has_value(); })) << "no freeform cells";
    ASSERT_TRUE(eventually([&] {
      const auto grab = testing::grab_window(presenter_);
      const auto r = testing::placement_of(program_->session_state(), ids_[1]);
      return grab && r && testing::shows_bars_and_ramp(*grab, core_rect(*r));
    })) << "the bars never showed on the Presenter";
  }

  void use_tool(const std::string& tool) const {
    program_->call("set_tool_state", {{"state", {{"tool", tool}, {"color", "red"}, {"fading", false}, {"blurStyle", "blur"}}}});
    // The page takes the tool from the event that follows.
    const std::string taken = tool == "blur" ? "document.querySelector('[data-freeform]')?.classList.contains('ff-passive')"
                                             : "document.querySelector('[data-ink-layer]')?.classList.contains('ink-active')";
    ASSERT_TRUE(eventually([&] { return program_->studio().run("done((" + taken + ") === true);") == true; }))
        << "the page did not take the tool " << tool;
  }

  std::unique_ptr<DrivenProgram> program_;
  std::vector<std::uint32_t> ids_;
  unsigned long presenter_ = 0;
};

// Guides a cell's left edge can meet: the twelfths of the width and the other cells' edges.
std::vector<double> guide_lines(const nlohmann::json& state, const std::vector<std::uint32_t>& ids, std::uint32_t moved) {
  std::vector<double> lines;
  for (int k = 0; k <= 12; ++k) lines.push_back(k * kEditWidth / 12);
  for (const auto id : ids) {
    if (id == moved) continue;
    if (const auto o = freeform_of(state, id)) lines.insert(lines.end(), {o->x, o->x + o->w});
  }
  return lines;
}

bool on_a_line(double v, const std::vector<double>& lines) {
  for (const double l : lines) {
    if (std::abs(v - l) < 0.05) return true;
  }
  return false;
}

// A drag of about 300 CSS px towards the side with room, aimed 3 px past the nearest twelfth
// so that the cell's left edge has a line within the 7 px reach: the pointer's x movement.
double aimed_drag(const CanvasRect& start, double scale) {
  const double step = kEditWidth / 12;
  const double toward = start.x + 300 / scale < kEditWidth - 80 - start.w / 2 ? 300 / scale : -300 / scale;
  const double line = std::round((start.x + toward) / step) * step;
  return (line - start.x) * scale + 3;
}

TEST_F(PreviewEditingProgram, ACellDraggedAboutThreeHundredPixelsEndsOnAGuideAndThePresenterShowsItThere) {
  const auto preview = box_of(*program_, "[data-preview]");
  ASSERT_TRUE(preview);
  const double s = preview->w / kEditWidth;
  const auto source = ids_[1];
  const auto cell = box_of(*program_, "[data-cell=\"" + std::to_string(source) + "\"]");
  ASSERT_TRUE(cell);
  const auto start = freeform_of(program_->session_state(), source);
  ASSERT_TRUE(start) << program_->session_state().dump();
  const double dx = aimed_drag(*start, s);
  const std::pair<double, double> grab_at{cell->x + cell->w / 2, cell->y + cell->h / 2};
  ASSERT_TRUE(program_->studio().perform(pointer_drag(grab_at, {{grab_at.first + dx, grab_at.second}})));

  // Where the cell ended: on a twelfth or on another cell's edge, in canvas pixels.
  std::optional<CanvasRect> ended;
  ASSERT_TRUE(eventually([&] {
    ended = freeform_of(program_->session_state(), source);
    return ended && std::abs(ended->x - start->x) > 1;
  })) << "the cell did not move";
  const auto lines = guide_lines(program_->session_state(), ids_, source);
  const auto on_line = [&](double v) { return on_a_line(v, lines); };
  EXPECT_TRUE(on_line(ended->x) || on_line(ended->x + ended->w))
      << "the cell ended at x " << ended->x << " (w " << ended->w << "), off every guide";
  EXPECT_NEAR(ended->w, start->w, 0.05);
  // The Presenter shows the bars at their new placement.
  std::optional<Grab> grab;
  EXPECT_TRUE(eventually([&] {
    grab = testing::grab_window(presenter_);
    const auto r = testing::placement_of(program_->session_state(), source);
    return grab && r && r->x >= ended->x - 0.5 && testing::shows_bars_and_ramp(*grab, core_rect(*r));
  })) << "the Presenter does not show the moved source where its cell went";
}

// Real X input: openbox takes Alt with a button press for itself, so Alt is pressed after the
// button, and the moves that follow it place the cell freely.
TEST_F(PreviewEditingProgram, AltPressedAfterTheButtonEndsTheDragOffTheGuides) {
  const auto studio = testing::find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  const auto preview = box_of(*program_, "[data-preview]");
  ASSERT_TRUE(preview);
  const double s = preview->w / kEditWidth;
  const auto source = ids_[1];
  const auto cell = box_of(*program_, "[data-cell=\"" + std::to_string(source) + "\"]");
  ASSERT_TRUE(cell);
  const auto start = freeform_of(program_->session_state(), source);
  ASSERT_TRUE(start);
  const double dx = aimed_drag(*start, s);
  const auto geometry = testing::run_command("xdotool getwindowgeometry " + std::to_string(*studio));
  int wx = 0, wy = 0;
  if (const auto at = geometry.find("Position: "); at != std::string::npos) {
    std::sscanf(geometry.c_str() + at, "Position: %d,%d", &wx, &wy);
  }
  const int x0 = wx + static_cast<int>(std::lround(cell->x + cell->w / 2));
  const int y0 = wy + static_cast<int>(std::lround(cell->y + cell->h / 2));
  const auto to = [&](double f) {
    (void)testing::run_command("xdotool mousemove --sync " + std::to_string(x0 + static_cast<int>(std::lround(dx * f))) + " " +
                               std::to_string(y0));
  };
  to(0);
  (void)testing::run_command("xdotool mousedown 1");
  for (const double f : {0.1, 0.2, 0.3}) to(f);
  (void)testing::run_command("xdotool keydown alt");
  for (const double f : {0.5, 0.7, 0.9, 1.0}) to(f);
  (void)testing::run_command("xdotool mouseup 1");
  (void)testing::run_command("xdotool keyup alt");

  std::optional<CanvasRect> ended;
  ASSERT_TRUE(eventually([&] {
    ended = freeform_of(program_->session_state(), source);
    return ended && std::abs(ended->x - (start->x + dx / s)) < 2;
  })) << "the cell did not go where the pointer put it: from " << start->x << " by " << dx / s << " to "
      << (ended ? ended->x : -1);
  const auto lines = guide_lines(program_->session_state(), ids_, source);
  EXPECT_FALSE(on_a_line(ended->x, lines)) << "the left edge snapped to " << ended->x;
  EXPECT_FALSE(on_a_line(ended->x + ended->w, lines)) << "the right edge snapped to " << ended->x + ended->w;
}

TEST_F(PreviewEditingProgram, APenStrokeOnThePreviewShowsRedAlongItsPathOnThePresenter) {
  use_tool("pen");
  const auto layer = box_of(*program_, "[data-ink-layer]");
  ASSERT_TRUE(layer);
  const double row = 0.5, x0 = 0.2, x1 = 0.8;
  ASSERT_TRUE(program_->studio().perform(pointer_drag(
      {layer->x + layer->w * x0, layer->y + layer->h * row},
      {{layer->x + layer->w * (x0 + x1) / 2, layer->y + layer->h * row}, {layer->x + layer->w * x1, layer->y + layer->h * row}})));
  // Along the mapped row of the canvas, ink red within 3 px above or below.
  double share = 0;
  EXPECT_TRUE(eventually([&] {
    const auto grab = testing::grab_window(presenter_);
    if (!grab) return false;
    int hit = 0, total = 0;
    for (double x = kEditWidth * x0 + 8; x < kEditWidth * x1 - 8; x += 4) {
      ++total;
      for (int dy = -3; dy <= 3; ++dy) {
        if (is_edit_ink_red(grab->at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(kEditHeight * row + dy)))) {
          ++hit;
          break;
        }
      }
    }
    share = static_cast<double>(hit) / total;
    return share > 0.8;
  })) << "only " << share << " of the stroke's path shows ink red";
  // Nothing red far off the path.
  const auto grab = testing::grab_window(presenter_);
  ASSERT_TRUE(grab);
  int stray = 0;
  for (std::uint32_t x = static_cast<std::uint32_t>(kEditWidth * x0); x < kEditWidth * x1; x += 2) {
    stray += is_edit_ink_red(grab->at(x, static_cast<std::uint32_t>(kEditHeight * row + 40)));
  }
  EXPECT_EQ(stray, 0);
}

TEST_F(PreviewEditingProgram, ABandDrawnOverATileAddsARegionAndThePresenterBlursThatArea) {
  use_tool("blur");
  const auto source = ids_[0];
  const auto tile = box_of(*program_, "[data-tile=\"" + std::to_string(source) + "\"]");
  ASSERT_TRUE(tile);
  const auto placed = testing::placement_of(program_->session_state(), source);
  ASSERT_TRUE(placed);
  // Before: the checker shows in the middle of the tile.
  const core::Rect middle{static_cast<float>(placed->x + placed->w * 0.3), static_cast<float>(placed->y + placed->h * 0.3),
                          static_cast<float>(placed->w * 0.4), static_cast<float>(placed->h * 0.4)};
  ASSERT_TRUE(eventually([&] {
    const auto grab = testing::grab_window(presenter_);
    return grab && testing::shows_checker(*grab, middle);
  }));
  ASSERT_TRUE(program_->studio().perform(pointer_drag({tile->x + tile->w * 0.2, tile->y + tile->h * 0.2},
                                                      {{tile->x + tile->w * 0.8, tile->y + tile->h * 0.8}})));
  nlohmann::json region;
  ASSERT_TRUE(eventually([&] {
    const auto state = program_->session_state();
    for (const auto& s : state["sources"]) {
      if (s["id"] == source && !s["blurRegions"].empty()) region = s["blurRegions"][0];
    }
    return region.is_object();
  })) << "the band added no region: " << program_->session_state()["sources"].dump();
  const auto& r = region["rectNormalized"];
  EXPECT_NEAR(r["x"].get<double>(), 0.2, 0.03);
  EXPECT_NEAR(r["y"].get<double>(), 0.2, 0.03);
  EXPECT_NEAR(r["w"].get<double>(), 0.6, 0.03);
  EXPECT_NEAR(r["h"].get<double>(), 0.6, 0.03);
  EXPECT_EQ(region["style"], "blur");
  // After: the middle of the tile no longer shows the checker's sharp squares.
  EXPECT_TRUE(eventually([&] {
    const auto grab = testing::grab_window(presenter_);
    return grab && !testing::shows_checker(*grab, middle);
  })) << "the Presenter still shows the checker under the region";
}

}  // namespace
}  // namespace brelvano::app
