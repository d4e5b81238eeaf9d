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

// The default theme's canvas background (Meet Green), which the view shows along the
// element's edges; Studio's page never paints it around the element (its own preview is
// transparent while the native one is up).
const Grab::Rgb kCanvasBackground{30, 142, 90};

bool far_from(const Grab::Rgb& a, const Grab::Rgb& b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 60;
}

// The element's rectangle in device pixels: left and top the first pixel inside it, right
// and bottom the first outside.
struct DeviceRect {
  int left = 0, top = 0, right = 0, bottom = 0;
};
DeviceRect device_rect(const Box& box) {
  return {static_cast<int>(std::lround(box.x * box.dpr)), static_cast<int>(std::lround(box.y * box.dpr)),
          static_cast<int>(std::lround((box.x + box.w) * box.dpr)),
          static_cast<int>(std::lround((box.y + box.h) * box.dpr))};
}

// Each edge of the element, at a quarter, a half and three quarters of its length: the
// second pixel inside shows the view (the canvas background) and the second outside the
// page (anything else), so every edge of the view lies within 1 px of the element's. Empty
// when all hold; else what failed where.
std::string edge_faults(const Grab& grab, const Box& box) {
  const DeviceRect r = device_rect(box);
  if (r.left < 3 || r.top < 3 || r.right + 3 >= static_cast<int>(grab.width) ||
      r.bottom + 3 >= static_cast<int>(grab.height) || r.right - r.left < 40 || r.bottom - r.top < 40) {
    return "the element is not inside the grab";
  }
  std::string faults;
  const auto check = [&](const char* edge, int ix, int iy, int ox, int oy) {
    const auto in = grab.at(ix, iy);
    const auto out = grab.at(ox, oy);
    if (!same(in, kCanvasBackground, 10)) {
      faults += fmt::format("{} edge: inside ({},{}) is {},{},{}; ", edge, ix, iy, in.r, in.g, in.b);
    }
    if (!far_from(out, kCanvasBackground)) {
      faults += fmt::format("{} edge: outside ({},{}) is the view's {},{},{}; ", edge, ox, oy, out.r, out.g, out.b);
    }
  };
  for (const double t : {0.25, 0.5, 0.75}) {
    const int x = r.left + static_cast<int>((r.right - r.left) * t);
    const int y = r.top + static_cast<int>((r.bottom - r.top) * t);
    check("left", r.left + 1, y, r.left - 2, y);
    check("right", r.right - 2, y, r.right + 1, y);
    check("top", x, r.top + 1, x, r.top - 2);
    check("bottom", x, r.bottom - 2, x, r.bottom + 1);
  }
  return faults;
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
  std::string faults;
  const auto view_in_place = [&] {
    faults = grab ? edge_faults(*grab, box) : "no grab";
    return faults.empty();
  };
  const bool shown = eventually([&] {
    box = preview_box(program);
    cells = placements(program);
    grab = testing::grab_window(*studio);
    return grab && box.w > 0 && view_in_place() && shows_patterns(*grab, box, cells, 1280);
  });
  ASSERT_TRUE(grab) << "ffmpeg could not grab Studio";
  EXPECT_TRUE(shown) << "the patterns inside the preview element at " << box.x << "," << box.y << " " << box.w << "x"
                     << box.h << " (dpr " << box.dpr << "): " << faults << "\n" << program.log();

  // Studio's layout drop-down opened over the preview: the page shows where it covers the
  // element (the popover), and the view is gone from the rest of the element too, since an X
  // window cannot show around a hole; it comes back once the drop-down closes.
  program.studio().run("document.querySelector('[data-dropdown=layout]').click(); done(1);");
  nlohmann::json pop;
  ASSERT_TRUE(eventually([&] {
    pop = program.studio().run(
        "const p = document.querySelector('.popover'); if (!p) { done(null); } else {"
        "const b = p.getBoundingClientRect(); done({x: b.x, y: b.y, w: b.width, h: b.height}); }");
    return pop.is_object();
  })) << "the layout drop-down opens";
  const double px0 = std::max(pop["x"].get<double>(), box.x), py0 = std::max(pop["y"].get<double>(), box.y);
  const double px1 = std::min(pop["x"].get<double>() + pop["w"].get<double>(), box.x + box.w);
  const double py1 = std::min(pop["y"].get<double>() + pop["h"].get<double>(), box.y + box.h);
  ASSERT_TRUE(px1 - px0 > 8 && py1 - py0 > 8) << "the drop-down covers part of the preview: " << pop.dump();
  std::string covered;
  EXPECT_TRUE(eventually([&] {
    grab = testing::grab_window(*studio);
    if (!grab) return false;
    covered.clear();
    // Inside the popover, a few pixels in from its corner within the element: its own background.
    const auto at_popover = grab->at(static_cast<std::uint32_t>((px0 + 4) * box.dpr), static_cast<std::uint32_t>((py0 + 4) * box.dpr));
    if (!far_from(at_popover, kCanvasBackground)) covered += "the view shows through the drop-down; ";
    // The element's edges away from the popover: the page, no view.
    const DeviceRect r = device_rect(box);
    for (const double t : {0.5, 0.75}) {
      const int y = r.top + static_cast<int>((r.bottom - r.top) * t);
      for (const int x : {r.left + 1, r.right - 2}) {
        const auto c = grab->at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        if (!far_from(c, kCanvasBackground)) covered += fmt::format("the view still shows at ({},{}); ", x, y);
      }
    }
    return covered.empty();
  })) << "the page shows where Studio's drop-down covers the preview: " << covered;
  program.studio().run("document.querySelector('[data-dropdown=layout]').click(); done(1);");
  EXPECT_TRUE(eventually([&] { return program.studio().run("done(!document.querySelector('.popover'));") == true; }))
      << "the drop-down closes";
  EXPECT_TRUE(eventually([&] {
    grab = testing::grab_window(*studio);
    return grab && view_in_place() && shows_patterns(*grab, box, cells, 1280);
  })) << "the view returns when the drop-down closes: " << faults;

  // Studio at 1600 × 900: the patterns in the new rectangle, and the surface at the new size
  // by the second preview frame after the placement that carries it.
  const auto before = box;
  (void)testing::run_command("xdotool windowsize --sync " + std::to_string(*studio) + " 1600 900 2>/dev/null");
  EXPECT_TRUE(eventually([&] {
    box = preview_box(program);
    cells = placements(program);
    grab = testing::grab_window(*studio);
    return grab && (box.w != before.w || box.h != before.h) && view_in_place() &&
           shows_patterns(*grab, box, cells, 1280);
  })) << "the patterns in the resized element at " << box.x << "," << box.y << " " << box.w << "x" << box.h << ": "
      << faults << "\n" << program.log();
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

// The X windows under `xid` (xwininfo -tree): each with its depth below it, its map state
// and its inside on the root.
struct ChildWindow {
  unsigned long xid = 0;
  int depth = 0;
  testing::WindowArea area;
};
std::vector<ChildWindow> child_windows(unsigned long xid) {
  std::vector<ChildWindow> out;
  std::istringstream lines(testing::run_command("xwininfo -tree -id " + std::to_string(xid) + " 2>/dev/null"));
  bool below = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("children:") != std::string::npos || line.find("child:") != std::string::npos) {
      below = true;
      continue;
    }
    const auto id = line.find("0x");
    if (!below || id == std::string::npos) continue;
    // "   0x2000012 (has no name): ()  640x360+0+0  +10+20": three blanks a level.
    ChildWindow w;
    w.xid = std::stoul(line.substr(id), nullptr, 16);
    w.depth = static_cast<int>(id) / 3;
    const auto abs = line.rfind("  +");
    const auto size = line.rfind("  ", abs - 1);
    if (abs == std::string::npos || size == std::string::npos) continue;
    if (std::sscanf(line.c_str() + size, " %dx%d", &w.area.w, &w.area.h) != 2 ||
        std::sscanf(line.c_str() + abs, " %*[+]%d%*[+]%d", &w.area.x, &w.area.y) != 2) {
      continue;
    }
    out.push_back(w);
  }
  return out;
}

// The native view's own X window inside Studio's: the one window of more than a pixel. Besides
// it Studio's window holds only GDK's 1x1 helper windows; where the view hangs in the tree
// (under the page's overlay layer, or straight under Studio's window) depends on the renderer.
std::optional<unsigned long> view_window(unsigned long studio) {
  std::optional<unsigned long> found;
  for (const auto& c : child_windows(studio)) {
    if (c.area.w <= 1 || c.area.h <= 1) continue;
    if (found) return std::nullopt;
    found = c.xid;
  }
  return found;
}

bool viewable(unsigned long xid) {
  return testing::run_command("xwininfo -id " + std::to_string(xid) + " 2>/dev/null").find("IsViewable") !=
         std::string::npos;
}

// The element's box as the page sends it (CSS pixels to two decimals), and the page's size.
struct PageBox {
  Box box;
  int inner_width = 0, inner_height = 0;
};
std::optional<PageBox> page_box(const DrivenProgram& program) {
  const auto r = program.studio().run(
      "const e = document.querySelector('[data-preview]'); const r = (v) => Math.round(v * 100) / 100;"
      "const b = e ? e.getBoundingClientRect() : null;"
      "done({box: b && b.width > 0 ? {x: r(b.x), y: r(b.y), w: r(b.width), h: r(b.height)} : null,"
      " dpr: devicePixelRatio, iw: innerWidth, ih: innerHeight});");
  if (!r.is_object()) return std::nullopt;
  PageBox out;
  out.inner_width = r["iw"].get<int>();
  out.inner_height = r["ih"].get<int>();
  if (const auto& b = r["box"]; b.is_object()) {
    out.box = {b["x"].get<double>(), b["y"].get<double>(), b["w"].get<double>(), b["h"].get<double>(),
               r["dpr"].get<double>()};
  }
  return out;
}

// Where the element lies in device pixels, as an X window inside Studio's would.
testing::WindowArea device_area(const Box& box) {
  const DeviceRect r = device_rect(box);
  return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

TEST_F(NativePreviewProgram, AViewHiddenWhileStudioChangesSizeComesBackAtTheElementsSize) {
  DrivenProgram program({.settings = {{"outputResolution", "720p"}, {"drawCursor", false}, {"openPresenterAtLaunch", false}},
                         .test_capture = true,
                         .environment = {{"BRELVANO_LOG", kPreviewLog}}});
  ASSERT_TRUE(program.ok()) << program.failure();
  ASSERT_TRUE(past_onboarding(program));
  const auto studio = studio_window();
  ASSERT_TRUE(studio);
  (void)testing::run_command("xdotool windowsize --sync " + std::to_string(*studio) +
                             " 1280 800 windowmove --sync " + std::to_string(*studio) + " 0 0 2>/dev/null");
  const auto draft = program.reply(
      "start_session", {{"request", {{"windows", {9000001, 9000002, 9000003}}, {"present", false}}}});
  ASSERT_TRUE(draft.value("ok", false)) << draft.dump();
  ASSERT_TRUE(program.wait_log("native preview: frame ")) << program.log();

  std::optional<unsigned long> view;
  std::optional<PageBox> page;
  std::optional<testing::WindowArea> studio_area, view_area;
  std::optional<Grab> grab;
  std::string faults;
  // The view's X window exactly over the element, and the canvas filling it to every edge.
  const auto in_place = [&] {
    page = page_box(program);
    studio_area = testing::geometry_of(*studio);
    view = view_window(*studio);
    view_area = view ? testing::geometry_of(*view) : std::nullopt;
    if (!page || page->box.w <= 0 || !studio_area || !view_area || !viewable(*view)) {
      faults = "no element, or no viewable view";
      return false;
    }
    const testing::WindowArea want = device_area(page->box);
    const testing::WindowArea got{view_area->x - studio_area->x, view_area->y - studio_area->y, view_area->w,
                                  view_area->h};
    if (got != want) {
      faults = fmt::format("the view's window is {}x{}+{}+{}, the element {}x{}+{}+{}", got.w, got.h, got.x, got.y,
                           want.w, want.h, want.x, want.y);
      return false;
    }
    grab = testing::grab_window(*studio);
    faults = grab ? edge_faults(*grab, page->box) : "no grab";
    if (faults.empty() && !shows_patterns(*grab, page->box, placements(program), 1280)) {
      faults = "the patterns are not where the element is";
    }
    return faults.empty();
  };
  ASSERT_TRUE(eventually(in_place)) << "the view over the element at first: " << faults << "\n" << program.log();

  struct Way {
    const char* name;
    std::string hide;     // page script
    std::string hidden;   // page script: whether the page took it
    std::string show;
    std::string shown;
    int width, height;    // Studio's size while the view is hidden
  };
  const Way ways[] = {
      {"the layout drop-down", "document.querySelector('[data-dropdown=layout]').click(); done(1);",
       "done(!!document.querySelector('.popover'));",
       "document.querySelector('[data-dropdown=layout]').click(); done(1);",
       "done(!document.querySelector('.popover'));", 1600, 900},
      {"the settings page", "document.querySelector('[data-rail=settings]').click(); done(1);",
       "done(!document.querySelector('[data-preview]'));",
       "document.querySelector('[data-rail=settings]').click(); done(1);",
       "done(!!document.querySelector('[data-preview]'));", 1180, 760},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    const auto before = page_box(program);
    ASSERT_TRUE(before);
    program.studio().run(way.hide);
    ASSERT_TRUE(eventually([&] { return program.studio().run(way.hidden) == true; })) << "the page never hid it";
    ASSERT_TRUE(eventually([&] { return !viewable(*view); })) << "the view stays on the screen";
    (void)testing::run_command(fmt::format("xdotool windowsize --sync {} {} {} 2>/dev/null", *studio, way.width,
                                           way.height));
    ASSERT_TRUE(eventually([&] {
      const auto now = page_box(program);
      return now && now->inner_width != before->inner_width && now->inner_height != before->inner_height;
    })) << "the page never took Studio's new size";
    program.studio().run(way.show);
    ASSERT_TRUE(eventually([&] { return program.studio().run(way.shown) == true; })) << "the page never showed it";
    EXPECT_TRUE(eventually(in_place)) << "the view over the element at Studio's " << way.width << "x" << way.height
                                      << ": " << faults << "\n" << program.log();
  }
}

// The pen marker's white ring, 4 to 6 CSS pixels from the pen's point, at four points
// 5 pixels out; the sides that are not white.
std::string unwhite_ring(const Grab& grab, double cx, double cy, double dpr) {
  std::string faults;
  const int r = static_cast<int>(std::lround(5 * dpr));
  const int x = static_cast<int>(std::floor(cx));
  const int y = static_cast<int>(std::floor(cy));
  for (const auto& [dx, dy] : {std::pair{r, 0}, std::pair{-r, 0}, std::pair{0, r}, std::pair{0, -r}}) {
    const auto c = grab.at(static_cast<std::uint32_t>(x + dx), static_cast<std::uint32_t>(y + dy));
    if (c.r < 220 || c.g < 220 || c.b < 220) faults += fmt::format("({},{}) is {},{},{}; ", x + dx, y + dy, c.r, c.g, c.b);
  }
  return faults;
}

TEST_F(NativePreviewProgram, TheKeyboardPensMarkerShowsInTheView) {
  DrivenProgram program({.settings = {{"outputResolution", "720p"}, {"drawCursor", false}, {"openPresenterAtLaunch", false}},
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
  ASSERT_TRUE(program.wait_log("native preview: frame ")) << program.log();
  program.call("set_tool_state", {{"state", {{"tool", "pen"}, {"color", "red"}, {"fading", true}, {"blurStyle", "blur"}}}});
  ASSERT_TRUE(eventually([&] {
    return program.studio().run("done(document.querySelector('[data-ink-layer]')?.classList.contains('ink-active') === true);") ==
           true;
  })) << "the page did not take the pen";

  Box box;
  std::optional<Grab> grab;
  std::vector<core::Rect> cells;
  ASSERT_TRUE(eventually([&] {
    box = preview_box(program);
    cells = placements(program);
    grab = testing::grab_window(*studio);
    return grab && box.w > 0 && edge_faults(*grab, box).empty() && shows_patterns(*grab, box, cells, 1280);
  })) << "the view shows the draft";
  // The pen starts at the middle of the canvas: the middle of the element.
  const double cx = (box.x + box.w / 2) * box.dpr;
  const double cy = (box.y + box.h / 2) * box.dpr;
  ASSERT_FALSE(unwhite_ring(*grab, cx, cy, box.dpr).empty()) << "the canvas is white where the marker will be";

  // Tab, as a person presses it, until the ink layer has the focus.
  testing::activate(*studio);
  const auto on_layer = [&] {
    return program.studio().run("done(document.activeElement?.hasAttribute('data-ink-layer') === true);") == true;
  };
  for (int i = 0; i < 80 && !on_layer(); ++i) (void)testing::run_command("xdotool key --clearmodifiers Tab 2>/dev/null");
  ASSERT_TRUE(on_layer()) << "Tab never reached the ink layer";
  std::string faults;
  EXPECT_TRUE(eventually([&] {
    grab = testing::grab_window(*studio);
    faults = grab ? unwhite_ring(*grab, cx, cy, box.dpr) : "no grab";
    return faults.empty();
  })) << "the marker's white ring around (" << cx << "," << cy << "): " << faults;

  // Gone with the focus.
  program.studio().run("document.activeElement.blur(); done(1);");
  EXPECT_TRUE(eventually([&] {
    grab = testing::grab_window(*studio);
    return grab && !unwhite_ring(*grab, cx, cy, box.dpr).empty();
  })) << "the marker stays after the ink layer lost the focus";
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


// The preview's frames since the log's `from`-th byte.
std::size_t preview_frames_after(const std::string& log, std::size_t from) {
  std::size_t n = 0;
  for (auto at = log.find("native preview: frame ", from); at != std::string::npos;
       at = log.find("native preview: frame ", at + 1)) {
    ++n;
  }
  return n;
}

constexpr const char* kOutOfSight = "canvas: the Studio preview is out of sight";
constexpr const char* kInSight = "canvas: the Studio preview is in sight";

// Where the render loop last said that the preview went out of sight (or came in sight),
// when that is the last it said about it.
std::optional<std::size_t> last_said(const std::string& log, bool in_sight) {
  const auto out = log.rfind(kOutOfSight);
  const auto in = log.rfind(kInSight);
  if (in_sight && in != std::string::npos && (out == std::string::npos || in > out)) return in;
  if (!in_sight && out != std::string::npos && (in == std::string::npos || out > in)) return out;
  return std::nullopt;
}

TEST_F(NativePreviewProgram, NothingIsDrawnIntoThePreviewWhileStudioIsMinimisedOrCoveredAndItShowsTheCanvasAgain) {
  // Live, with the Presenter drawing the test patterns as they move: minimised, then covered
  // by another window, Studio's preview gets no frame however many the Presenter draws; shown
  // again, the view over the element shows the canvas (X kept nothing of it meanwhile).
  DrivenProgram program({.settings = {{"outputResolution", "720p"}, {"drawCursor", false}, {"openPresenterAtLaunch", false}},
                         .test_capture = true,
                         .environment = {{"BRELVANO_LOG", kPreviewLog}}});
  ASSERT_TRUE(program.ok()) << program.failure();
  ASSERT_TRUE(past_onboarding(program));
  const auto studio = studio_window();
  ASSERT_TRUE(studio);
  (void)testing::run_command("xdotool windowsize --sync " + std::to_string(*studio) +
                             " 1280 800 windowmove --sync " + std::to_string(*studio) + " 0 0 2>/dev/null");
  ASSERT_EQ(program.go_live("[9000001, 9000002, 9000003]").substr(0, 2), "ok") << program.log();
  ASSERT_TRUE(program.wait_log("native preview: frame ")) << program.log();
  testing::activate(*studio);

  std::optional<unsigned long> view;
  std::optional<PageBox> page;
  std::string faults;
  // The view's X window exactly over the element, and the canvas in it to every edge.
  const auto in_place = [&] {
    page = page_box(program);
    const auto studio_area = testing::geometry_of(*studio);
    view = view_window(*studio);
    const auto view_area = view ? testing::geometry_of(*view) : std::nullopt;
    if (!page || page->box.w <= 0 || !studio_area || !view_area || !viewable(*view)) {
      faults = "no element, or no viewable view";
      return false;
    }
    const testing::WindowArea want = device_area(page->box);
    const testing::WindowArea got{view_area->x - studio_area->x, view_area->y - studio_area->y, view_area->w,
                                  view_area->h};
    if (got != want) {
      faults = fmt::format("the view's window is {}x{}+{}+{}, the element {}x{}+{}+{}", got.w, got.h, got.x, got.y,
                           want.w, want.h, want.x, want.y);
      return false;
    }
    const auto grab = testing::grab_window(*studio);
    faults = grab ? edge_faults(*grab, page->box) : "no grab";
    if (faults.empty() && !shows_patterns(*grab, page->box, placements(program), 1280)) {
      faults = "the patterns are not where the element is";
    }
    return faults.empty();
  };
  ASSERT_TRUE(eventually(in_place)) << "the view over the element at first: " << faults << "\n" << program.log();

  // Out of sight: the turns after the loop saw it draw the Presenter, never the preview.
  const auto stays_still = [&](const char* how) {
    SCOPED_TRACE(how);
    std::optional<std::size_t> from;
    ASSERT_TRUE(eventually([&] { return (from = last_said(program.log(), false)).has_value(); }))
        << "the loop never saw the preview go out of sight\n" << program.log();
    const std::size_t turns_before = program.log_count("canvas: turn ");
    ASSERT_TRUE(eventually([&] { return program.log_count("canvas: turn ") >= turns_before + 60; }, 60s))
        << "the Presenter drew no frames of the moving patterns\n" << program.log();
    const std::string log = program.log();
    EXPECT_EQ(preview_frames_after(log, *from), 0u) << "frames drawn into a preview nobody sees\n" << log.substr(*from);
  };
  const auto comes_back = [&](const char* how) {
    SCOPED_TRACE(how);
    std::optional<std::size_t> from;
    ASSERT_TRUE(eventually([&] { return (from = last_said(program.log(), true)).has_value(); }))
        << "the loop never saw the preview in sight again\n" << program.log();
    EXPECT_TRUE(eventually([&] { return preview_frames_after(program.log(), *from) > 0; })) << program.log();
    EXPECT_TRUE(eventually(in_place)) << "the view shows the canvas again: " << faults << "\n" << program.log();
  };

  (void)testing::run_command("xdotool windowminimize --sync " + std::to_string(*studio) + " 2>/dev/null");
  stays_still("minimised");
  testing::activate(*studio);
  comes_back("restored");

  // Another window over the whole of Studio (openbox frames included): X says Studio is fully
  // obscured. Then it goes away.
  testing::Xterm cover("grey", "Cover", 0, 0);
  ASSERT_TRUE(cover.ok());
  (void)testing::run_command(fmt::format("xdotool windowsize --sync {} 1500 1000 windowmove --sync {} 0 0 windowactivate --sync {} 2>/dev/null",
                                         cover.window(), cover.window(), cover.window()));
  stays_still("covered");
  (void)testing::run_command("xdotool windowminimize --sync " + std::to_string(cover.window()) + " 2>/dev/null");
  comes_back("uncovered");
}

}  // namespace
}  // namespace brelvano::app
