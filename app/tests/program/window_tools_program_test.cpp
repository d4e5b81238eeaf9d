// The window tools in the real program, on a 4K desktop with openbox: the toolbar under a
// shared xterm, arming the pen from it, the input shape over the window, a stroke drawn with
// the pointer over the xterm and in the Presenter, Escape handing the keyboard back to the
// xterm, blur regions with their delete button and limit, an outside click (and clicks on
// Studio and the Presenter, which are none), the stacking after a raise, and a desktop without
// a compositing manager.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <xcb/shape.h>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;

const char* const kToolsLog = "info,brelvano_app_lib::runtime::window_tools=debug";

// The toolbar at placement 0: below the outline, left-aligned with it.
std::optional<unsigned long> toolbar_under(const WindowArea& client) {
  for (const auto xid : windows_named("Brelvano Window Tools")) {
    const auto g = geometry_of(xid);
    if (g && g->x == client.x - 2 && g->y == client.y + client.h + 2 && g->w == 448 && g->h == 30) return xid;
  }
  return std::nullopt;
}

// The layer lying exactly over the client.
std::optional<unsigned long> layer_over(const WindowArea& client) {
  for (const auto xid : windows_named("Brelvano Window Tools Layer", false)) {
    const auto g = geometry_of(xid);
    if (g && g->x == client.x && g->y == client.y && g->w == client.w && g->h == client.h) return xid;
  }
  return std::nullopt;
}

// Whether the window's input shape covers the point (relative to the window). xwininfo
// -shape names only the bounding and clip shapes, so the input shape is asked directly.
bool input_shape_covers(unsigned long xid, int x, int y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return false;
  }
  bool covered = false;
  auto* reply = xcb_shape_get_rectangles_reply(
      c, xcb_shape_get_rectangles(c, static_cast<xcb_window_t>(xid), XCB_SHAPE_SK_INPUT), nullptr);
  if (reply != nullptr) {
    const xcb_rectangle_t* r = xcb_shape_get_rectangles_rectangles(reply);
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(reply); ++i) {
      if (x >= r[i].x && y >= r[i].y && x < r[i].x + r[i].width && y < r[i].y + r[i].height) covered = true;
    }
    free(reply);
  }
  xcb_disconnect(c);
  return covered;
}

std::optional<Grab> grab_tools_root() {
  const auto text = run_command("xwininfo -root 2>/dev/null");
  const auto at = text.find("Window id: ");
  if (at == std::string::npos) return std::nullopt;
  return grab_window(std::stoul(text.substr(at + 11), nullptr, 16));
}

// Reddish pixels on the row `y` between x0 and x1 (a thin stroke blends into the white
// behind it).
int red_pixels(const Grab& grab, int y, int x0, int x1) {
  int n = 0;
  for (int x = x0; x < x1; ++x) {
    const auto p = grab.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    if (p.r > 180 && p.r - p.g > 70 && p.r - p.b > 70) ++n;
  }
  return n;
}

void click_at(int x, int y) {
  run_command("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1 2>/dev/null");
}

void drag(int x0, int y0, int x1, int y1) {
  run_command("xdotool mousemove " + std::to_string(x0) + " " + std::to_string(y0) + " mousedown 1 2>/dev/null");
  for (int i = 1; i <= 10; ++i) {
    run_command("xdotool mousemove " + std::to_string(x0 + (x1 - x0) * i / 10) + " " +
                std::to_string(y0 + (y1 - y0) * i / 10) + " 2>/dev/null");
  }
  run_command("xdotool mouseup 1 2>/dev/null");
}

std::string tool_ids(std::initializer_list<std::uint64_t> windows) {
  std::string out = "[";
  for (const auto w : windows) out += (out.size() > 1 ? "," : "") + std::to_string(w);
  return out + "]";
}

// A white xterm whose keyboard input `cat` writes into a file.
class TypingXterm {
 public:
  TypingXterm(const std::string& title, const std::string& file, int x, int y)
      : title_(title),
        client_({"xterm", "-bg", "white", "-fg", "white", "-title", title, "-geometry",
                 "60x20+" + std::to_string(x) + "+" + std::to_string(y), "-e", "sh", "-c", "cat > " + file}) {
    if (client_.started()) {
      eventually([&] { return (window_ = find_window_by_name("^" + title + "$")).has_value(); }, 20s);
    }
  }
  bool ok() const { return client_.started() && window_.has_value(); }
  unsigned long window() const { return window_.value_or(0); }
  const std::string& title() const { return title_; }

 private:
  std::string title_;
  Child client_;
  std::optional<unsigned long> window_;
};

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}



// Whether `above`, in order, lie directly over `frame`.
bool stacked_directly_above(unsigned long frame, const std::vector<unsigned long>& above) {
  const auto children = root_children();
  const auto at = std::find(children.begin(), children.end(), frame);
  if (at == children.end() || static_cast<std::size_t>(children.end() - at) <= above.size()) return false;
  return std::equal(above.begin(), above.end(), at + 1);
}

void listen_for_toasts(const DrivenProgram& program) {
  (void)program.studio().run(
      "window.__toasts = []; window.__BRELVANO_IPC__.listen('toast', (t) => window.__toasts.push(t)); done(1);");
}
json toasts(const DrivenProgram& program) { return program.studio().run("done(window.__toasts);"); }

std::size_t region_count(const DrivenProgram& program) {
  const auto state = program.session_state();
  return state["sources"].empty() ? 0 : state["sources"][0].value("blurRegions", json::array()).size();
}

class WindowToolsProgram : public OnOpenbox {
 protected:
  void SetUp() override {
    OnOpenbox::SetUp();
    if (std::system("command -v WebKitWebDriver >/dev/null && command -v xterm >/dev/null && command -v xcompmgr "
                    ">/dev/null && command -v xdotool >/dev/null") != 0) {
      GTEST_SKIP() << "needs WebKitWebDriver, xterm, xcompmgr and xdotool (scripts/deps.sh)";
    }
  }
};

TEST_F(WindowToolsProgram, ThePenFromTheToolbarDrawsOverTheWindowAndEscapeHandsTheKeyboardBack) {
  Child compositor({"xcompmgr"});
  ASSERT_TRUE(compositor.started());
  const auto typed = std::filesystem::temp_directory_path() / ("brelvano-tools-typed-" + std::to_string(getpid()));
  TypingXterm xterm("brelvano-tools-a", typed.string(), 300, 1200);
  ASSERT_TRUE(xterm.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}, .environment = {{"BRELVANO_LOG", kToolsLog}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto wa = program.listed_window(xterm.title()).value_or(0);
  ASSERT_TRUE(wa);
  ASSERT_EQ(program.go_live(tool_ids({wa})), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  move_window(*presenter_window(), 2000, 100);

  const auto g = geometry_of(xterm.window()).value();
  ASSERT_TRUE(eventually([&] { return toolbar_under(g).has_value(); })) << "the toolbar sits under the xterm\n"
                                                                         << program.log();
  const auto bar = geometry_of(*toolbar_under(g)).value();
  // The user works in the xterm; persistent ink first, so that no check races a fade; then
  // the pen.
  activate(xterm.window());
  click_at(bar.x + 295, bar.y + 15);
  ASSERT_TRUE(program.wait_log("window tools: toolbar ToggleFading on")) << program.log();
  click_at(bar.x + 41, bar.y + 15);
  ASSERT_TRUE(program.wait_log("window tools: toolbar Pick(Pen) on")) << program.log();
  ASSERT_TRUE(eventually([&] {
    const auto layer = layer_over(g);
    return layer && input_shape_covers(*layer, g.w / 2, g.h / 2);
  })) << "the armed layer takes the pointer over the window";

  drag(g.x + 40, g.y + g.h / 2, g.x + g.w - 40, g.y + g.h / 2);
  EXPECT_TRUE(eventually([&] {
    const auto grab = grab_tools_root();
    return grab && red_pixels(*grab, g.y + g.h / 2, g.x, g.x + g.w) > g.w / 2;
  })) << "a red stroke over the xterm on the desktop";
  EXPECT_TRUE(eventually([&] {
    const auto presenter = presenter_window();
    const auto grab = presenter ? grab_window(*presenter) : std::nullopt;
    if (!grab) return false;
    for (int y = 0; y < static_cast<int>(grab->height); y += 2) {
      if (red_pixels(*grab, y, 0, static_cast<int>(grab->width)) > 100) return true;
    }
    return false;
  }, 90s)) << "and the stroke in the Presenter";

  run_command("xdotool key Escape 2>/dev/null");
  EXPECT_TRUE(program.wait_log("window tools: disarmed (Escape { key: ")) << program.log();
  EXPECT_TRUE(eventually([&] {
    return run_command("xdotool getwindowfocus 2>/dev/null").find(std::to_string(xterm.window())) != std::string::npos;
  })) << "the keyboard goes back to the xterm";
  run_command("xdotool type --delay 20 'brelvano' 2>/dev/null");
  EXPECT_TRUE(eventually([&] { return read_file(typed).find("brelvano") != std::string::npos; }) ||
              eventually([&] {
                run_command("xdotool key Return 2>/dev/null");
                return read_file(typed).find("brelvano") != std::string::npos;
              }))
      << "typed text reaches the xterm";
  std::filesystem::remove(typed);
  // The Studio preview, presented after the Presenter in the frames of the stroke, draws
  // into its own surface.
  EXPECT_EQ(program.log_count("GL_INVALID_FRAMEBUFFER_OPERATION"), 0u) << program.log();
}

TEST_F(WindowToolsProgram, BlurRegionsComeAndGoAnOutsideClickDisarmsAndTheOverlaysFollowARaise) {
  Child compositor({"xcompmgr"});
  ASSERT_TRUE(compositor.started());
  Xterm a("white", "brelvano-tools-blur", 300, 1200);
  Xterm b("blue", "brelvano-tools-other", 1600, 1200);
  ASSERT_TRUE(a.ok() && b.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}, .environment = {{"BRELVANO_LOG", kToolsLog}}});
  ASSERT_TRUE(program.ok()) << program.log();
  listen_for_toasts(program);
  const auto wa = program.listed_window(a.title()).value_or(0);
  ASSERT_TRUE(wa);
  ASSERT_EQ(program.go_live(tool_ids({wa})), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  move_window(*presenter_window(), 2000, 100);
  const auto g = geometry_of(a.window()).value();
  ASSERT_TRUE(eventually([&] { return toolbar_under(g).has_value(); })) << program.log();
  const auto bar_id = *toolbar_under(g);
  const auto bar = geometry_of(bar_id).value();

  click_at(bar.x + 330, bar.y + 15);  // Blur
  ASSERT_TRUE(program.wait_log("window tools: toolbar Pick(Blur) on")) << program.log();
  ASSERT_TRUE(eventually([&] { return layer_over(g) && input_shape_covers(*layer_over(g), g.w / 2, g.h / 2); }));
  drag(g.x + 20, g.y + 20, g.x + 200, g.y + 120);
  ASSERT_TRUE(eventually([&] { return region_count(program) == 1; })) << program.log();
  EXPECT_TRUE(eventually([&] {
    const auto grab = grab_tools_root();
    if (!grab) return false;
    // The box's middle no longer shows the xterm's plain white.
    const auto p = grab->at(static_cast<std::uint32_t>(g.x + 110), static_cast<std::uint32_t>(g.y + 70));
    return !(p.r > 240 && p.g > 240 && p.b > 240);
  })) << "a box over the region on the desktop";

  // Its delete button: 18 points square, 4 in from the top right corner.
  click_at(g.x + 200 - 13, g.y + 20 + 13);
  EXPECT_TRUE(eventually([&] { return region_count(program) == 0; })) << "the delete button removes it";

  for (int i = 0; i < 16; ++i) drag(g.x + 20 + i * 10, g.y + 150, g.x + 60 + i * 10, g.y + 200);
  ASSERT_TRUE(eventually([&] { return region_count(program) == 16; })) << program.log();
  drag(g.x + 20, g.y + 210, g.x + 80, g.y + 250);
  EXPECT_TRUE(eventually([&] {
    for (const auto& t : toasts(program)) {
      if (t == json{{"level", "warn"}, {"message", "a source can have at most 16 blur regions"}}) return true;
    }
    return false;
  })) << toasts(program).dump();
  EXPECT_EQ(region_count(program), 16u);

  // A click in another window disarms.
  const auto bg = geometry_of(b.window()).value();
  click_at(bg.x + bg.w / 2, bg.y + bg.h / 2);
  EXPECT_TRUE(program.wait_log("window tools: disarmed (OutsideClick { key: ")) << program.log();
  EXPECT_TRUE(eventually([&] { return !input_shape_covers(layer_over(g).value_or(0), g.w / 2, g.h / 2); }))
      << "a disarmed layer takes no input";

  // Raised by the window manager, the xterm gets its overlays back directly above it.
  const auto frame = frame_of(a.window());
  const auto layer = layer_over(g).value_or(0);
  const auto outline = [&] {
    for (const auto xid : windows_named("Brelvano Highlight Outline")) {
      const auto o = geometry_of(xid);
      if (o && o->x == g.x - 2 && o->y == g.y - 2) return xid;
    }
    return 0ul;
  }();
  const auto tab = [&] {
    for (const auto xid : windows_named("Brelvano Highlight Tab")) {
      const auto t = geometry_of(xid);
      if (t && t->x == g.x - 2 && t->y + t->h == g.y - 2) return xid;
    }
    return 0ul;
  }();
  ASSERT_TRUE(frame && layer && outline && tab);
  run_command("xdotool windowraise " + std::to_string(a.window()) + " 2>/dev/null");
  run_command("xdotool windowraise " + std::to_string(frame) + " 2>/dev/null");
  EXPECT_TRUE(eventually([&] { return stacked_directly_above(frame, {layer, outline, bar_id, tab}); }))
      << "input layer, outline, toolbar, tab directly above the frame";
}

// Studio and the Presenter sit inside openbox's frames: a press on either is the program's own,
// and only a press in another application's window disarms.
TEST_F(WindowToolsProgram, ClicksOnStudioAndThePresenterKeepThePenArmedAClickInAnotherWindowDisarms) {
  Xterm a("white", "brelvano-tools-kept", 300, 1200);
  Xterm b("blue", "brelvano-tools-elsewhere", 1600, 1200);
  ASSERT_TRUE(a.ok() && b.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}, .environment = {{"BRELVANO_LOG", kToolsLog}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto wa = program.listed_window(a.title()).value_or(0);
  ASSERT_TRUE(wa);
  ASSERT_EQ(program.go_live(tool_ids({wa})), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  const auto presenter = *presenter_window();
  // Left of Studio (at x 2300), above the xterms.
  move_window(presenter, 900, 100);
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  const auto g = geometry_of(a.window()).value();
  ASSERT_TRUE(eventually([&] { return toolbar_under(g).has_value(); })) << program.log();
  const auto bar = geometry_of(*toolbar_under(g)).value();
  click_at(bar.x + 41, bar.y + 15);
  ASSERT_TRUE(program.wait_log("window tools: toolbar Pick(Pen) on")) << program.log();
  ASSERT_TRUE(eventually([&] { return layer_over(g) && input_shape_covers(*layer_over(g), g.w / 2, g.h / 2); }));

  const auto studio_area = geometry_of(*studio).value();
  const auto studio_frame = geometry_of(frame_of(*studio)).value();
  const auto presenter_area = geometry_of(presenter).value();
  ASSERT_LT(studio_frame.y, studio_area.y) << "Studio has a title bar of openbox's";
  ASSERT_LE(presenter_area.x + presenter_area.w, studio_frame.x) << "the Presenter lies clear of Studio";
  // Studio's title bar, a plain corner of its page, the Presenter's canvas.
  click_at(studio_area.x + studio_area.w / 2, (studio_frame.y + studio_area.y) / 2);
  click_at(studio_area.x + studio_area.w - 4, studio_area.y + studio_area.h - 4);
  click_at(presenter_area.x + presenter_area.w / 2, presenter_area.y + presenter_area.h / 2);
  // The pen still draws on the xterm: those presses have all been read by then.
  drag(g.x + 40, g.y + g.h / 2, g.x + g.w - 40, g.y + g.h / 2);
  EXPECT_TRUE(program.wait_log("window tools: stroke ")) << program.log();
  EXPECT_EQ(program.log_count("window tools: disarmed"), 0u) << program.log();

  const auto bg = geometry_of(b.window()).value();
  click_at(bg.x + bg.w / 2, bg.y + bg.h / 2);
  EXPECT_TRUE(program.wait_log("window tools: disarmed (OutsideClick { key: ")) << program.log();
  EXPECT_TRUE(eventually([&] { return !input_shape_covers(layer_over(g).value_or(0), g.w / 2, g.h / 2); }))
      << "a disarmed layer takes no input";
  EXPECT_EQ(program.log_count("window tools: disarmed"), 1u) << program.log();
}

TEST_F(WindowToolsProgram, WithoutACompositingManagerInkReachesOnlyThePresenterAndOneToastSaysSo) {
  Xterm a("white", "brelvano-tools-plain", 300, 1200);
  ASSERT_TRUE(a.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}, .environment = {{"BRELVANO_LOG", kToolsLog}}});
  ASSERT_TRUE(program.ok()) << program.log();
  listen_for_toasts(program);
  const auto wa = program.listed_window(a.title()).value_or(0);
  ASSERT_TRUE(wa);
  ASSERT_EQ(program.go_live(tool_ids({wa})), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  // Without a compositing manager a covered part of a window shows what covers it, and
  // Studio stands at the top right: the Presenter goes where nothing covers it.
  move_window(*presenter_window(), 1000, 1300);
  const auto g = geometry_of(a.window()).value();
  ASSERT_TRUE(eventually([&] { return toolbar_under(g).has_value(); })) << program.log();
  const auto bar = geometry_of(*toolbar_under(g)).value();
  click_at(bar.x + 295, bar.y + 15);  // persistent ink
  ASSERT_TRUE(program.wait_log("window tools: toolbar ToggleFading on")) << program.log();
  click_at(bar.x + 41, bar.y + 15);
  ASSERT_TRUE(program.wait_log("window tools: toolbar Pick(Pen) on")) << program.log();
  EXPECT_TRUE(program.wait_log("window tools: no compositing manager; desktop ink shows only in Brelvano Presenter"));
  // The notice comes once the panels are armed.
  ASSERT_TRUE(eventually([&] { return layer_over(g) && input_shape_covers(*layer_over(g), g.w / 2, g.h / 2); }));
  drag(g.x + 40, g.y + g.h / 2, g.x + g.w - 40, g.y + g.h / 2);
  EXPECT_TRUE(program.wait_log("window tools: stroke ")) << "the input-only layer takes the pointer";
  EXPECT_TRUE(eventually([&] {
    const auto presenter = presenter_window();
    const auto grab = presenter ? grab_window(*presenter) : std::nullopt;
    if (!grab) return false;
    for (int y = 0; y < static_cast<int>(grab->height); y += 2) {
      if (red_pixels(*grab, y, 0, static_cast<int>(grab->width)) > 100) return true;
    }
    return false;
  }, 90s)) << "the stroke in the Presenter";
  const auto grab = grab_tools_root();
  ASSERT_TRUE(grab);
  EXPECT_EQ(red_pixels(*grab, g.y + g.h / 2, g.x, g.x + g.w), 0) << "nothing over the xterm";
  // Arming again says nothing more.
  click_at(bar.x + 67, bar.y + 15);
  ASSERT_TRUE(program.wait_log("window tools: toolbar Pick(Highlighter) on")) << program.log();
  const json expected = {{"level", "info"},
                         {"message", "Your ink shows in Brelvano Presenter, but not over your windows: drawing on the "
                                     "desktop needs a compositing manager."}};
  EXPECT_TRUE(eventually([&] { return toasts(program).size() >= 1; }));
  std::size_t notices = 0;
  for (const auto& t : toasts(program)) notices += t == expected ? 1 : 0;
  EXPECT_EQ(notices, 1u) << toasts(program).dump();
  EXPECT_EQ(program.log_count("window tools: no compositing manager"), 1u);
  // Nothing draws into a framebuffer it lacks: the layer draws nothing, and the Studio
  // preview, presented after the Presenter in the frames of the stroke, into its own surface.
  EXPECT_EQ(program.log_count("GL_INVALID_FRAMEBUFFER_OPERATION"), 0u) << program.log();
}

}  // namespace
}  // namespace brelvano::app
