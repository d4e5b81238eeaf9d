// The outline and tab around each shared window in the real program, on a 4K desktop with
// openbox: the ring in a grab of the whole screen (with and without a compositing manager),
// the tab's place and colour, the overlays following a moved window, their stacking directly
// above the window's frame and its repair, a desktop switch, a maximised window's tab in the
// title bar, and the tab's menu removing a source.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <vector>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;

constexpr Grab::Rgb kAccent{30, 142, 90};
constexpr Grab::Rgb kGrey{0x8e, 0x8e, 0x93};
const char* const kHighlightLog = "info,brelvano_app_lib::runtime::highlight=trace";

// The overlay of this kind whose place matches `wanted`.
std::optional<unsigned long> overlay_at(const std::string& name, const std::function<bool(const WindowArea&)>& wanted) {
  for (const auto xid : windows_named(name)) {
    if (const auto g = geometry_of(xid); g && wanted(*g)) return xid;
  }
  return std::nullopt;
}

std::optional<unsigned long> outline_of(const WindowArea& client) {
  return overlay_at("Brelvano Highlight Outline", [&](const WindowArea& g) {
    return g == WindowArea{client.x - 2, client.y - 2, client.w + 4, client.h + 4};
  });
}
// The tab at placement 0: on top of the outline, left-aligned.
std::optional<unsigned long> tab_on_top_of(const WindowArea& client) {
  return overlay_at("Brelvano Highlight Tab",
                    [&](const WindowArea& g) { return g.x == client.x - 2 && g.y == client.y - 2 - 20 && g.h == 20; });
}

std::optional<Grab> grab_root() {
  const auto text = run_command("xwininfo -root 2>/dev/null");
  const auto at = text.find("Window id: ");
  if (at == std::string::npos) return std::nullopt;
  return grab_window(std::stoul(text.substr(at + 11), nullptr, 16));
}

// The 2 px ring just outside the client area, on its left, right and bottom edges (the tab
// covers part of the top one).
bool ring_around(const WindowArea& c, Grab::Rgb colour) {
  const auto grab = grab_root();
  if (!grab) return false;
  const auto mid_y = static_cast<std::uint32_t>(c.y + c.h / 2);
  const auto mid_x = static_cast<std::uint32_t>(c.x + c.w / 2);
  for (const auto& [x, y] : std::vector<std::pair<int, int>>{{c.x - 1, mid_y},
                                                             {c.x - 2, mid_y},
                                                             {c.x + c.w, mid_y},
                                                             {c.x + c.w + 1, mid_y},
                                                             {mid_x, c.y + c.h},
                                                             {mid_x, c.y + c.h + 1}}) {
    if (!near_colour(grab->at(x, y), colour, 12)) return false;
  }
  // Inside, the window shows through.
  return !near_colour(grab->at(c.x + 10, mid_y), colour, 12);
}

bool tab_shows(unsigned long tab, Grab::Rgb colour) {
  const auto g = geometry_of(tab);
  const auto grab = grab_root();
  return g && grab && near_colour(grab->at(g->x + 2, g->y + 10), colour, 12);
}


// Outline, then tab, directly above the frame.
bool stacked_above(unsigned long frame, unsigned long outline, unsigned long tab) {
  const auto children = root_children();
  const auto at = std::find(children.begin(), children.end(), frame);
  return at != children.end() && at + 2 < children.end() && *(at + 1) == outline && *(at + 2) == tab;
}

std::string ids(std::initializer_list<std::uint64_t> windows) {
  std::string out = "[";
  for (const auto w : windows) out += (out.size() > 1 ? "," : "") + std::to_string(w);
  return out + "]";
}

// A pop-up menu is mapped on top of the stack (a GTK menu's toplevel says what it is).
bool menu_shown() {
  const auto children = root_children();
  for (auto it = children.rbegin(); it != children.rend() && it - children.rbegin() < 4; ++it) {
    const auto id = std::to_string(*it);
    if (run_command("xprop -id " + id + " _NET_WM_WINDOW_TYPE 2>/dev/null").find("POPUP_MENU") != std::string::npos &&
        run_command("xwininfo -id " + id + " 2>/dev/null").find("IsViewable") != std::string::npos) {
      return true;
    }
  }
  return false;
}

std::size_t source_count(const DrivenProgram& program) { return program.session_state()["sources"].size(); }

class HighlightProgram : public OnOpenbox {
 protected:
  void SetUp() override {
    OnOpenbox::SetUp();
    if (std::system("command -v WebKitWebDriver >/dev/null && command -v ffmpeg >/dev/null && command -v xterm "
                    ">/dev/null && command -v wmctrl >/dev/null && command -v xcompmgr >/dev/null") != 0) {
      GTEST_SKIP() << "needs WebKitWebDriver, ffmpeg, xterm, wmctrl and xcompmgr (scripts/deps.sh)";
    }
  }
};

TEST_F(HighlightProgram, SharedWindowsCarryARingAndATabThatFollowThem) {
  Xterm a("red", "brelvano-highlight-a", 200, 1300);
  Xterm b("blue", "brelvano-highlight-b", 1400, 1300);
  ASSERT_TRUE(a.ok() && b.ok());
  // The outline and the tab alone: with the window tools on, the toolbar stands between them
  // (the window-tools tests check that order).
  DrivenProgram program({.settings = {{"outputResolution", "720p"}, {"showWindowTools", false}},
                         .environment = {{"BRELVANO_LOG", kHighlightLog}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto wa = program.listed_window(a.title()).value_or(0);
  const auto wb = program.listed_window(b.title()).value_or(0);
  ASSERT_TRUE(wa && wb);
  ASSERT_EQ(program.go_live(ids({wa, wb})), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  move_window(*presenter_window(), 2000, 100);

  const auto ga = geometry_of(a.window()).value();
  const auto gb = geometry_of(b.window()).value();
  for (const auto& g : {ga, gb}) {
    EXPECT_TRUE(eventually([&] { return tab_on_top_of(g).has_value() && outline_of(g).has_value(); }))
        << "each tab at placement 0\n" << program.log();
    EXPECT_TRUE(eventually([&] { return ring_around(g, kAccent); })) << "an accent ring without a compositing manager";
  }
  const auto tab_a = tab_on_top_of(ga).value_or(0);
  EXPECT_TRUE(eventually([&] { return tab_shows(tab_a, kAccent); }));

  // A static desktop: after the overlays are up, no further full sync is posted.
  const auto quiet = [&] {
    const auto before = program.log_count("highlight sync:");
    std::this_thread::sleep_for(2s);
    return program.log_count("highlight sync:") == before;
  };
  EXPECT_TRUE(eventually(quiet, 20s)) << "the overlays found out of order on every tick";

  // Stacking: outline then tab directly above the frame, repaired after a raise.
  const auto frame_a = frame_of(a.window());
  const auto outline_a = outline_of(ga).value_or(0);
  ASSERT_NE(frame_a, 0u);
  EXPECT_TRUE(eventually([&] { return stacked_above(frame_a, outline_a, tab_a); }));
  run_command("xdotool windowraise " + std::to_string(a.window()) + " 2>/dev/null");
  EXPECT_TRUE(eventually([&] { return stacked_above(frame_a, outline_a, tab_a); })) << "the order is repaired";

  // With a compositing manager the panels are translucent and the ring stays.
  {
    Child compositor({"xcompmgr"});
    ASSERT_TRUE(compositor.started());
    EXPECT_TRUE(eventually([&] { return ring_around(ga, kAccent) && ring_around(gb, kAccent); }))
        << "the ring with xcompmgr";
  }
  EXPECT_TRUE(eventually([&] { return ring_around(ga, kAccent); })) << "the ring once xcompmgr has gone";

  // Paused: the tab turns grey.
  ASSERT_EQ(program.invoke("set_sharing", "{sharing: false}"), "ok null");
  EXPECT_TRUE(eventually([&] {
    const auto tab = tab_on_top_of(ga);
    return tab && tab_shows(*tab, kGrey);
  })) << "a paused session's tab is #8e8e93";

  // Moving the window: the ring follows.
  move_window(a.window(), ga.x + 200 - 1, ga.y - 21);
  const auto moved = geometry_of(a.window()).value();
  ASSERT_NE(moved.x, ga.x);
  EXPECT_TRUE(eventually([&] { return outline_of(moved).has_value() && ring_around(moved, kGrey); }))
      << "the ring follows the moved window";

  // Another desktop: every overlay goes; back again, they return.
  run_command("wmctrl -s 1");
  EXPECT_TRUE(eventually([] {
    return windows_named("Brelvano Highlight Outline").empty() && windows_named("Brelvano Highlight Tab").empty();
  })) << "no overlay on another desktop";
  run_command("wmctrl -s 0");
  EXPECT_TRUE(eventually([] {
    return windows_named("Brelvano Highlight Outline").size() == 2 && windows_named("Brelvano Highlight Tab").size() == 2;
  })) << "the overlays come back";
}

TEST_F(HighlightProgram, AMaximisedWindowsTabSitsInItsTitleBar) {
  Xterm a("red", "brelvano-highlight-max", 200, 1300);
  ASSERT_TRUE(a.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto wa = program.listed_window(a.title()).value_or(0);
  ASSERT_TRUE(wa);
  ASSERT_EQ(program.go_live(ids({wa})), "ok null") << program.log();
  run_command("wmctrl -i -r " + std::to_string(a.window()) + " -b add,maximized_vert,maximized_horz");
  const auto frame = frame_of(a.window());
  EXPECT_TRUE(eventually([&] {
    const auto client = geometry_of(a.window());
    const auto outer = geometry_of(frame);
    if (!client || !outer || client->w < 3000) return false;
    return overlay_at("Brelvano Highlight Tab", [&](const WindowArea& g) {
             // Its middle in the bar, nothing of it over the client.
             return g.x == client->x + 84 && g.y + g.h / 2 >= outer->y && g.y + g.h <= client->y;
           }).has_value();
  })) << "the tab in the title bar, between the frame's top and the client's: "
         << run_command("xprop -id " + std::to_string(a.window()) + " _NET_FRAME_EXTENTS") << "client "
         << run_command("xwininfo -id " + std::to_string(a.window()) + " | grep -E 'Absolute|Width|Height'") << "tabs "
         << [&] {
              std::string out;
              for (const auto tab : windows_named("Brelvano Highlight Tab")) {
                const auto g = geometry_of(tab).value_or(WindowArea{});
                out += std::to_string(g.x) + "," + std::to_string(g.y) + " " + std::to_string(g.w) + "x" +
                       std::to_string(g.h) + "; ";
              }
              return out;
            }();
}

TEST_F(HighlightProgram, TheTabsMenuUnsharesItsWindow) {
  Xterm a("red", "brelvano-highlight-menu-a", 200, 1300);
  Xterm b("blue", "brelvano-highlight-menu-b", 1400, 1300);
  ASSERT_TRUE(a.ok() && b.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto wa = program.listed_window(a.title()).value_or(0);
  const auto wb = program.listed_window(b.title()).value_or(0);
  ASSERT_TRUE(wa && wb);
  // A draft of both windows.
  ASSERT_TRUE(program.invoke("start_session", "{request: {windows: " + ids({wa, wb}) +
                                                  ", present: false, layout: 'autoGrid'}}")
                  .starts_with("ok "))
      << program.log();

  const auto unshare = [&](const Xterm& xterm) {
    const auto g = geometry_of(xterm.window()).value();
    std::optional<unsigned long> tab;
    if (!eventually([&] { return (tab = tab_on_top_of(g)).has_value(); })) return false;
    const auto tg = geometry_of(*tab).value();
    run_command("xdotool mousemove " + std::to_string(tg.x + tg.w - 6) + " " + std::to_string(tg.y + 10) +
                " click 1");
    if (!eventually(menu_shown, 10s)) return false;
    // Bring to front, Focus, Blur, Add blur region, Window size, Unshare window.
    run_command("xdotool key --delay 80 Down Down Down Down Down Down Return");
    return true;
  };
  ASSERT_TRUE(unshare(a)) << "the tab's menu opened";
  EXPECT_TRUE(eventually([&] { return source_count(program) == 1; })) << program.session_state().dump();
  ASSERT_TRUE(unshare(b));
  EXPECT_TRUE(eventually([&] { return program.session_state()["status"] == "idle"; }))
      << "the draft's last source ends the draft: " << program.session_state().dump();
}

}  // namespace
}  // namespace brelvano::app
