// The native Studio preview as the user sees it in Studio: the canvas drawn over the page's
// preview element, exactly inside it; gone while a page overlay covers it; following the
// window's size; letting the pointer through to the page; the Presenter kept below Studio;
// and a main thread that answers late.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <string>
#include <vector>

#include "program/desktop.hpp"
#include "program/driven_program.hpp"
#include "support/pattern_checks.hpp"

namespace brelvano::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DrivenProgram;
using testing::eventually;
using testing::Grab;

constexpr const char* kPreviewLog = "info,brelvano_app_lib::runtime::preview=debug,brelvano_app_lib::runtime::canvas=debug";

class NativePreviewProgram : public testing::OnOpenbox {};

// The preview element's box in CSS pixels and the page's device pixel ratio.
struct Box {
  double x = 0, y = 0, w = 0, h = 0, dpr = 1;
};

Box preview_box(const DrivenProgram& program) {
  const auto r = program.studio().run(
      "const e = document.querySelector('[data-preview]'); if (!e) { done(null); } else {"
      "const b = e.getBoundingClientRect(); done({x: b.x, y: b.y, w: b.width, h: b.height, dpr: devicePixelRatio}); }");
  if (!r.is_object()) return {};
  return {r["x"].get<double>(), r["y"].get<double>(), r["w"].get<double>(), r["h"].get<double>(),
          r["dpr"].get<double>()};
}

// Where the page's viewport starts inside Studio's X window (the web view fills it).
core::Rect in_grab(const Box& box, const core::Rect& canvas_rect, float canvas_width) {
  const float f = static_cast<float>(box.w) / canvas_width;
  const float d = static_cast<float>(box.dpr);
  return {static_cast<float>(box.x + canvas_rect.x * f) * d, static_cast<float>(box.y + canvas_rect.y * f) * d,
          canvas_rect.w * f * d, canvas_rect.h * f * d};
}

std::vector<core::Rect> placements(const DrivenProgram& program) {
  std::vector<core::Rect> cells;
  for (const auto& p : program.session_state().value("placements", nlohmann::json::array())) {
    const auto& r = p["rect"];
    cells.push_back({r["x"].get<float>(), r["y"].get<float>(), r["w"].get<float>(), r["h"].get<float>()});
  }
  return cells;
}

bool shows_patterns(const Grab& grab, const Box& box, const std::vector<core::Rect>& cells, float canvas_width) {
  return cells.size() == 3 && testing::shows_checker(grab, in_grab(box, cells[0], canvas_width)) &&
         testing::shows_bars_and_ramp(grab, in_grab(box, cells[1], canvas_width)) &&
         testing::shows_checker(grab, in_grab(box, cells[2], canvas_width));
}

bool same(const Grab::Rgb& a, const Grab::Rgb& b, int tolerance = 6) {
  return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

// The native view clears to Studio's backdrop, which shows in its rounded corners: the
// pixel one in from the element's top-left corner is the backdrop exactly when the native
// view covers the element, and what lies two pixels outside it is the page's.
bool native_view_at(const Grab& grab, const Box& box) {
  const int left = static_cast<int>(std::lround(box.x * box.dpr));
  const int top = static_cast<int>(std::lround(box.y * box.dpr));
  const int right = static_cast<int>(std::lround((box.x + box.w) * box.dpr));
  const int bottom = static_cast<int>(std::lround((box.y + box.h) * box.dpr));
  if (left < 3 || top < 3 || right + 3 >= static_cast<int>(grab.width) || bottom + 3 >= static_cast<int>(grab.height)) {
    return false;
  }
  const Grab::Rgb dark{14, 15, 18};
  const Grab::Rgb light{239, 240, 243};
  const auto corner = grab.at(left + 1, top + 1);
  const auto far_corner = grab.at(right - 2, bottom - 2);
  const bool backdrop = (same(corner, dark) && same(far_corner, dark)) || (same(corner, light) && same(far_corner, light));
  return backdrop;
}

// What an X error leaves in the log: GDK's report or our own private connections' line.
bool no_x_error(const std::string& log) {
  return log.find("X Window System error") == std::string::npos && log.find("BadWindow") == std::string::npos &&
         log.find("X error") == std::string::npos;
}

std::optional<unsigned long> studio_window() { return testing::find_window_by_name("^Brelvano Studio$"); }

TEST_F(NativePreviewProgram, ADraftShowsInsideThePreviewElementAndFollowsStudiosSize) {
  DrivenProgram program({.settings = {{"outputResolution", "720p"}, {"drawCursor", false}},
                         .test_capture = true,
                         .environment = {{"BRELVANO_LOG", kPreviewLog}}});
  ASSERT_TRUE(program.ok()) << program.failure();
  ASSERT_TRUE(past_onboarding(program));
  const auto studio = studio_window();
  ASSERT_TRUE(studio);
  (void)testing::run_command("xdotool windowmove --sync " + std::to_string(*studio) + " 0 0 2>/dev/null");
  const auto draft = program.reply(
      "start_session", {{"request", {{"windows", {9000001, 9000002, 9000003}}, {"present", false}}}});
  ASSERT_TRUE(draft.value("ok", false)) << draft.dump();
  ASSERT_TRUE(program.wait_log("native Studio preview ready")) << program.log();
  ASSERT_TRUE(program.wait_log("native preview: frame ")) << program.log();

  Box box;
  std::optional<Grab> grab;
  std::vector<core::Rect> cells;
  const bool shown = eventually([&] {
    box = preview_box(program);
    cells = placements(program);
    grab = testing::grab_window(*studio);
    return grab && box.w > 0 && native_view_at(*grab, box) && shows_patterns(*grab, box, cells, 1280);
  });
  ASSERT_TRUE(grab) << "ffmpeg could not grab Studio";
  EXPECT_TRUE(shown) << "the patterns inside the preview element at " << box.x << "," << box.y << " " << box.w << "x"
                     << box.h << "\n" << program.log();

  // A drop-down over the preview: the page shows there; the view comes back once it closes.
  program.studio().run(
      "const o = document.createElement('div'); o.id = '__cover'; o.setAttribute('data-overlay', '');"
      "o.textContent = 'menu'; const b = document.querySelector('[data-preview]').getBoundingClientRect();"
      "Object.assign(o.style, {position: 'fixed', left: b.x + 'px', top: b.y + 'px', width: '40px', height: '20px',"
      "background: 'rgb(255, 0, 255)', zIndex: 1000}); document.body.appendChild(o); done(1);");
  EXPECT_TRUE(eventually([&] {
    grab = testing::grab_window(*studio);
    return grab && !native_view_at(*grab, box);
  })) << "the page shows where its overlay covers the preview";
  program.studio().run("document.getElementById('__cover').remove(); done(1);");
  EXPECT_TRUE(eventually([&] {
    grab = testing::grab_window(*studio);
    return grab && native_view_at(*grab, box) && shows_patterns(*grab, box, cells, 1280);
  })) << "the view returns when the overlay closes";

  // Studio at 1600 × 900: the patterns in the new rectangle, and the surface at the new size
  // by the second preview frame after the placement that carries it.
  const auto before = box;
  (void)testing::run_command("xdotool windowsize --sync " + std::to_string(*studio) + " 1600 900 2>/dev/null");
  EXPECT_TRUE(eventually([&] {
    box = preview_box(program);
    cells = placements(program);
    grab = testing::grab_window(*studio);
    return grab && (box.w != before.w || box.h != before.h) && native_view_at(*grab, box) &&
           shows_patterns(*grab, box, cells, 1280);
  })) << "the patterns in the resized element\n" << program.log();
  const auto w = static_cast<std::uint32_t>(std::lround((std::round((box.x + box.w) * box.dpr) - std::round(box.x * box.dpr))));
  const auto h = static_cast<std::uint32_t>(std::lround((std::round((box.y + box.h) * box.dpr) - std::round(box.y * box.dpr))));
  const std::string placed = fmt::format("native preview: placement {}x{}", w, h);
  const std::string sized = fmt::format(" presented at {}x{}", w, h);
  ASSERT_TRUE(program.wait_log(placed)) << program.log();
  EXPECT_TRUE(eventually([&] {
    const std::string all = program.log();
    const auto at = all.rfind(placed);
    if (at == std::string::npos) return false;
    // Preview frames after that placement, up to the one that first has the new size.
    int frames = 0;
    for (auto p = all.find("native preview: frame ", at); p != std::string::npos;
         p = all.find("native preview: frame ", p + 1)) {
      ++frames;
      const auto end = all.find('\n', p);
      if (all.substr(p, end - p).find(sized) != std::string::npos) return frames <= 2;
    }
    return false;
  })) << "the surface has " << w << "x" << h << " by the second frame after its placement\n" << program.log();
}

TEST_F(NativePreviewProgram, ThePointerPassesThroughToThePage) {
  DrivenProgram program({.settings = {{"outputResolution", "720p"}, {"drawCursor", false}},
                         .test_capture = true,
                         .environment = {{"BRELVANO_LOG", kPreviewLog}}});
  ASSERT_TRUE(program.ok()) << program.failure();
  ASSERT_TRUE(past_onboarding(program));
  const auto studio = studio_window();
  ASSERT_TRUE(studio);
  (void)testing::run_command("xdotool windowmove --sync " + std::to_string(*studio) + " 0 0 2>/dev/null");
  const auto draft = program.reply("start_session", {{"request",
                                                      {{"windows", {9000001, 9000002, 9000003}},
                                                       {"present", false},
                                                       {"layout", "focusFilmstrip"}}}});
  ASSERT_TRUE(draft.value("ok", false)) << draft.dump();
  ASSERT_TRUE(program.wait_log("native preview: frame ")) << program.log();
  Box box;
  std::vector<core::Rect> cells;
  ASSERT_TRUE(eventually([&] {
    box = preview_box(program);
    cells = placements(program);
    return box.w > 0 && cells.size() == 3;
  }));
  const auto state = program.session_state();
  // A tile that is not the focus: its hover ring, then a click makes it the focus.
  std::size_t pick = 0;
  const auto focus = state.value("focus", nlohmann::json());
  const auto& sources = state["placements"];
  for (std::size_t i = 0; i < sources.size(); ++i) {
    if (sources[i].value("id", 0u) != focus) pick = i;
  }
  const std::uint64_t picked = sources[pick]["id"];
  const auto tile = in_grab(box, cells[pick], 1280);
  const auto root_x = static_cast<int>(tile.x + tile.w / 2);
  const auto root_y = static_cast<int>(tile.y + tile.h / 2);
  // Studio sits at the top left, its web view at the top of the window.
  const auto origin = testing::run_command("xdotool getwindowgeometry " + std::to_string(*studio));
  int wx = 0, wy = 0;
  if (const auto at = origin.find("Position: "); at != std::string::npos) std::sscanf(origin.c_str() + at, "Position: %d,%d", &wx, &wy);
  // The hover ring lies on the tile's edge: that pixel brightens once the page hears the
  // pointer through the native area and asks for the ring.
  const auto edge_x = static_cast<std::uint32_t>(tile.x);
  const auto edge_y = static_cast<std::uint32_t>(tile.y + tile.h / 2);
  const auto brightness = [](const Grab::Rgb& c) { return c.r + c.g + c.b; };
  const auto before = testing::grab_window(*studio);
  ASSERT_TRUE(before);
  const int unhovered = brightness(before->at(edge_x, edge_y));
  (void)testing::run_command(fmt::format("xdotool mousemove --sync {} {}", wx + root_x, wy + root_y));
  EXPECT_TRUE(eventually([&] {
    const auto grab = testing::grab_window(*studio);
    return grab && brightness(grab->at(edge_x, edge_y)) >= unhovered + 120;
  })) << "the tile's hover ring in the grab (edge was " << unhovered << ")";
  (void)testing::run_command("xdotool click 1");
  EXPECT_TRUE(eventually([&] { return program.value("get_session_state").value("focus", nlohmann::json()) == picked; }))
      << "a click on the tile makes it the focus: " << program.value("get_session_state").dump();
}

// Whether `below` is directly under `above` among the root's children (frames included).
bool directly_below(unsigned long below, unsigned long above) {
  const auto frame_of = [](unsigned long xid) {
    const auto tree = testing::run_command("xwininfo -children -id " + std::to_string(xid) + " 2>/dev/null");
    const auto at = tree.find("Parent window id: ");
    if (at == std::string::npos) return xid;
    const auto parent = std::stoul(tree.substr(at + 18), nullptr, 0);
    const auto root = testing::run_command("xwininfo -root 2>/dev/null");
    const auto root_at = root.find("Window id: ");
    const auto root_id = root_at == std::string::npos ? 0ul : std::stoul(root.substr(root_at + 11), nullptr, 0);
    return parent == root_id ? xid : parent;
  };
  const auto b = frame_of(below);
  const auto a = frame_of(above);
  // xwininfo lists the root's children from the top down.
  const auto list = testing::run_command("xwininfo -root -children 2>/dev/null");
  std::vector<unsigned long> order;
  std::istringstream lines(list);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("0x");
    if (at != std::string::npos && line.find("child") == std::string::npos) order.push_back(std::stoul(line.substr(at), nullptr, 16));
  }
  for (std::size_t i = 0; i + 1 < order.size(); ++i) {
    if (order[i] == a) return order[i + 1] == b;
  }
  return false;
}

TEST_F(NativePreviewProgram, ThePresenterOpensDirectlyBelowStudio) {
  DrivenProgram program({.settings = {{"outputResolution", "720p"}, {"openPresenterAtLaunch", false}},
                         .test_capture = true});
  ASSERT_TRUE(program.ok()) << program.failure();
  const auto studio = studio_window();
  ASSERT_TRUE(studio);
  // Go Live of a draft.
  ASSERT_TRUE(program.reply("start_session", {{"request", {{"windows", {9000001}}, {"present", false}}}}).value("ok", false));
  ASSERT_TRUE(program.reply("open_presenter", {{"live", true}}).value("ok", false));
  auto presenter = testing::presenter_window();
  ASSERT_TRUE(eventually([&] { return (presenter = testing::presenter_window()) && directly_below(*presenter, *studio); }))
      << testing::run_command("xwininfo -root -children");
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  // A start with present true, after the kept Presenter is closed.
  (void)testing::run_command("wmctrl -i -c " + std::to_string(*presenter) + " 2>&1");
  ASSERT_TRUE(eventually([] { return !testing::presenter_window().has_value(); }));
  ASSERT_TRUE(program.reply("start_session", {{"request", {{"windows", {9000001}}, {"present", true}}}}).value("ok", false));
  EXPECT_TRUE(eventually([&] { return (presenter = testing::presenter_window()) && directly_below(*presenter, *studio); }))
      << testing::run_command("xwininfo -root -children");
}

TEST_F(NativePreviewProgram, FiftyDraftsAndALateMainThread) {
  const auto hold_folder = fs::temp_directory_path() / ("brelvano-hold-preview-" + std::to_string(::getpid()));
  fs::create_directories(hold_folder);
  const auto hold = hold_folder / "hold-preview";
  DrivenProgram program({.settings = {{"outputResolution", "720p"}},
                         .test_capture = true,
                         .environment = {{"BRELVANO_TEST_HOLD_PREVIEW", hold.string()}}});
  ASSERT_TRUE(program.ok()) << program.failure();
  const nlohmann::json draft = {{"request", {{"windows", {9000001, 9000002}}, {"present", false}}}};
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(program.reply("start_session", draft).value("ok", false)) << "cycle " << i + 1 << "\n" << program.log();
    ASSERT_EQ(program.invoke("stop_session"), "ok null") << "cycle " << i + 1;
  }
  EXPECT_TRUE(no_x_error(program.log())) << program.log();

  // The set-up held past the 10 s wait: the canvas starts without it and takes it late.
  std::ofstream(hold) << "held";
  ASSERT_TRUE(program.reply("start_session", draft).value("ok", false));
  ASSERT_TRUE(program.wait_log("native preview: main thread slow; the render thread takes it when ready", 40s))
      << program.log();
  fs::remove(hold);
  EXPECT_TRUE(program.wait_log("native Studio preview ready (late)")) << program.log();
  ASSERT_EQ(program.invoke("stop_session"), "ok null");

  // A draft ended while its set-up is held: the preview arrives for nobody.
  std::ofstream(hold) << "held";
  ASSERT_TRUE(program.reply("start_session", draft).value("ok", false));
  ASSERT_TRUE(eventually([&] { return program.log_count("native preview: main thread slow") == 2; }, 40s))
      << program.log();
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  fs::remove(hold);
  EXPECT_TRUE(program.wait_log("native preview arrived after its canvas closed; removing it")) << program.log();
  EXPECT_TRUE(no_x_error(program.log())) << program.log();
  fs::remove_all(hold_folder);
}

}  // namespace
}  // namespace brelvano::app
