// The session's poll thread in the real program, on a 4K desktop with openbox: the
// frontmost shared window becomes the main cell, a killed client's source leaves, a menu
// streams over its window's cell, a frame-rate change applies live, and stops end the thread.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "program/desktop.hpp"
#include "support/x11_client.hpp"
#include "brelvano_test_paths.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using nlohmann::json;
using capture_x11::testing::TestClient;

// The window of the source in the largest placement (the main cell).
std::uint64_t main_window(const json& state) {
  const json* best = nullptr;
  for (const auto& p : state["placements"]) {
    const auto area = [](const json& q) { return q["rect"]["w"].get<double>() * q["rect"]["h"].get<double>(); };
    if (best == nullptr || area(p) > area(*best)) best = &p;
  }
  if (best == nullptr) return 0;
  for (const auto& s : state["sources"]) {
    if (s["id"] == (*best)["id"]) return s["window"];
  }
  return 0;
}
const json* placement_of_window(const json& state, std::uint64_t window) {
  for (const auto& s : state["sources"]) {
    if (s["window"] != window) continue;
    for (const auto& p : state["placements"]) {
      if (p["id"] == s["id"]) return &p;
    }
  }
  return nullptr;
}

// Whether the Presenter shows `colour` at the centre of `window`'s placement.
bool presenter_shows(const json& state, std::uint64_t window, Grab::Rgb colour) {
  const auto presenter = presenter_window();
  const auto* placement = placement_of_window(state, window);
  if (!presenter || placement == nullptr) return false;
  const auto grab = grab_window(*presenter);
  return grab && near_colour(centre_of(*grab, (*placement)["rect"]), colour, 40);
}

std::string poll_ids(std::initializer_list<std::uint64_t> windows) {
  std::string out = "[";
  for (const auto w : windows) out += (out.size() > 1 ? "," : "") + std::to_string(w);
  return out + "]";
}

std::string start_args(std::initializer_list<std::uint64_t> windows, bool present, const char* layout) {
  std::string list;
  for (const auto w : windows) list += (list.empty() ? "" : ",") + std::to_string(w);
  return "{request: {windows: [" + list + "], present: " + (present ? "true" : "false") + ", layout: '" + layout +
         "'}}";
}

// The poll thread numbers its ticks in the log ("poll tick N", at trace level): the number
// of the last tick that began before `end` of the log, 0 when none did.
std::uint64_t tick_before(const std::string& log, std::size_t end = std::string::npos) {
  const std::string mark = "poll tick ";
  for (auto at = log.rfind(mark, end); at != std::string::npos; at = at == 0 ? std::string::npos : log.rfind(mark, at - 1)) {
    const auto digits = at + mark.size();
    if (digits < log.size() && std::isdigit(static_cast<unsigned char>(log[digits])) != 0) {
      return std::stoull(log.substr(digits));
    }
  }
  return 0;
}
const char* const kTickLog = "info,brelvano_app_lib::runtime::poll=trace,brelvano_app_lib::runtime::capture=debug";

// A GTK application of its own process, whose menus and pop-ups are GTK's.
std::unique_ptr<TestClient> gtk_client(const std::string& title) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  return TestClient::spawn_program(BRELVANO_GTK_TEST_CLIENT, {"--size", "400x300", "--title", title});
}

// How many points of a 4 px lattice over `rect` of the Presenter show `colour`.
int colour_in(const json& rect, Grab::Rgb colour) {
  const auto presenter = presenter_window();
  if (!presenter) return 0;
  const auto grab = grab_window(*presenter);
  if (!grab) return 0;
  int n = 0;
  const double x0 = rect["x"].get<double>(), y0 = rect["y"].get<double>();
  for (double py = y0; py < y0 + rect["h"].get<double>(); py += 4) {
    for (double px = x0; px < x0 + rect["w"].get<double>(); px += 4) {
      n += near_colour(grab->at(static_cast<std::uint32_t>(px), static_cast<std::uint32_t>(py)), colour, 40);
    }
  }
  return n;
}

class PollProgram : public OnOpenbox {};

TEST_F(PollProgram, TheActivatedSharedWindowBecomesTheMainCellAndOthersChangeNothing) {
  Xterm red("red", "brelvano-red", 200, 1300);
  Xterm blue("blue", "brelvano-blue", 1200, 1300);
  Xterm other("green", "brelvano-unshared", 2200, 1300);
  ASSERT_TRUE(red.ok() && blue.ok() && other.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}, .environment = {{"BRELVANO_LOG", kTickLog}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto studio = find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  const auto r = program.listed_window(red.title()).value_or(0);
  const auto b = program.listed_window(blue.title()).value_or(0);
  ASSERT_TRUE(r && b);

  activate(red.window());
  ASSERT_EQ(program.go_live(poll_ids({r, b}), "followActive"), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  move_window(*presenter_window(), 0, 0);
  ASSERT_TRUE(eventually([&] { return main_window(program.last_state()) == r; })) << program.last_state().dump();
  ASSERT_TRUE(eventually([&] { return presenter_shows(program.last_state(), r, kRed); }, 30s));

  // Quiet first: the streams have started and nothing else publishes.
  std::size_t before = 0;
  ASSERT_TRUE(eventually([&] {
    before = program.state_events();
    std::this_thread::sleep_for(1s);
    return program.state_events() == before;
  }, 30s));
  activate(blue.window());
  // Every tick after this one began once the window manager had made blue active.
  const auto activated_tick = tick_before(program.log());
  ASSERT_TRUE(eventually([&] { return main_window(program.last_state()) == b; })) << program.last_state().dump();
  {
    const auto log = program.log();
    std::uint64_t blue_source = 0;
    const auto state = program.last_state();
    for (const auto& source : state["sources"]) {
      if (source["window"] == b) blue_source = source["id"];
    }
    const auto changed =
        log.find("active source " + std::to_string(blue_source) + " (window " + std::to_string(b) + ")");
    ASSERT_NE(changed, std::string::npos) << "source " << blue_source << ", window " << b << "\n"
                                          << program.last_state().dump() << "\n" << log;
    EXPECT_LE(tick_before(log, changed), activated_tick + 3)
        << "blue becomes the active source within three ticks of its activation";
  }
  EXPECT_TRUE(eventually([&] { return presenter_shows(program.last_state(), b, kBlue); }, 30s))
      << "the blue window fills the main cell";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(program.state_events(), before + 1) << "one session_state_changed for the change";

  // Studio or an unshared window in front changes nothing.
  for (const auto window : {*studio, other.window()}) {
    activate(window);
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(program.state_events(), before + 1);
    EXPECT_EQ(main_window(program.last_state()), b);
  }

  // In the grid the change is kept, not published; following again shows it.
  ASSERT_EQ(program.invoke("set_layout", "{layout: 'autoGrid'}"), "ok null");
  ASSERT_TRUE(eventually([&] { return program.last_state()["layout"] == "autoGrid"; }));
  const auto in_grid = program.state_events();
  activate(red.window());
  std::this_thread::sleep_for(1500ms);
  EXPECT_EQ(program.state_events(), in_grid) << "autoGrid publishes no active-source change";
  ASSERT_EQ(program.invoke("set_layout", "{layout: 'followActive'}"), "ok null");
  EXPECT_TRUE(eventually([&] {
    const auto s = program.last_state();
    return s["layout"] == "followActive" && main_window(s) == r;
  })) << program.last_state().dump();
}

// How many points of `rect` in a grab of the Presenter show the pointer's black fill (its
// thin white outline blends into the red window at 720p).
int pointer_pixels_in(const json& rect) {
  const auto presenter = presenter_window();
  if (!presenter) return 0;
  const auto grab = grab_window(*presenter);
  if (!grab) return 0;
  int black = 0;
  const auto x0 = static_cast<std::uint32_t>(rect["x"].get<double>());
  const auto y0 = static_cast<std::uint32_t>(rect["y"].get<double>());
  const auto x1 = std::min<std::uint32_t>(grab->width, x0 + static_cast<std::uint32_t>(rect["w"].get<double>()));
  const auto y1 = std::min<std::uint32_t>(grab->height, y0 + static_cast<std::uint32_t>(rect["h"].get<double>()));
  for (std::uint32_t y = y0; y < y1; ++y) {
    for (std::uint32_t x = x0; x < x1; ++x) black += near_colour(grab->at(x, y), {0, 0, 0}, 60);
  }
  return black;
}

TEST_F(PollProgram, WithDrawCursorAtItsDefaultThePointerOverTheSharedWindowShowsInItsCell) {
  Xterm red("red", "brelvano-red", 200, 1300);
  ASSERT_TRUE(red.ok());
  // drawCursor is not written: its default holds.
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto r = program.listed_window(red.title()).value_or(0);
  ASSERT_TRUE(r);
  // Away from every shared window first: nothing of the pointer is drawn.
  run_command("xdotool mousemove 3800 2100");
  ASSERT_EQ(program.go_live(poll_ids({r}), "autoGrid"), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  move_window(*presenter_window(), 0, 0);
  ASSERT_TRUE(eventually([&] { return presenter_shows(program.last_state(), r, kRed); }, 30s)) << program.log();
  const json state = program.last_state();
  const json* placement = placement_of_window(state, r);
  ASSERT_NE(placement, nullptr);
  const json rect = (*placement)["rect"];
  EXPECT_EQ(pointer_pixels_in(rect), 0) << "a red cell without the pointer";
  // Onto the shared window: the arrow shows over its cell.
  run_command("xdotool mousemove --window " + std::to_string(red.window()) + " 120 90");
  int seen = 0;
  EXPECT_TRUE(eventually([&] { return (seen = pointer_pixels_in(rect)) >= 10; }, 30s)) << "black " << seen;
  run_command("xdotool mousemove 3800 2100");
  EXPECT_TRUE(eventually([&] { return pointer_pixels_in(rect) == 0; }, 30s)) << "and goes with it";
}

TEST_F(PollProgram, AKilledClientsSourceLeavesAndADraftWhoseLastWindowClosesEnds) {
  Xterm red("red", "brelvano-red", 200, 1300);
  Xterm blue("blue", "brelvano-blue", 1200, 1300);
  ASSERT_TRUE(red.ok() && blue.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}}, .environment = {{"BRELVANO_LOG", kTickLog}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto r = program.listed_window(red.title()).value_or(0);
  const auto b = program.listed_window(blue.title()).value_or(0);
  ASSERT_TRUE(r && b);
  ASSERT_EQ(program.go_live(poll_ids({r, b})), "ok null") << program.log();
  ASSERT_TRUE(eventually([&] { return program.last_state()["sources"].size() == 2; }));
  std::uint64_t red_source = 0;
  const auto started = program.last_state();
  for (const auto& s : started["sources"]) {
    if (s["window"] == r) red_source = s["id"];
  }
  const auto before = program.state_events();
  run_command("xdotool windowkill " + std::to_string(red.window()) + " 2>&1");
  ASSERT_TRUE(program.wait_log("source " + std::to_string(red_source) + " (")) << program.last_state().dump() << "\n"
                                                                              << program.log();
  EXPECT_EQ(program.log_count(") closed; removed"), 1u) << program.log();
  {
    // The source leaves within two ticks of its stream reporting the window closed.
    const auto log = program.log();
    const auto closed = log.find("source " + std::to_string(red_source) + " is closed");
    const auto removed = log.find("source " + std::to_string(red_source) + " (");
    // (The stream's thread writes its line after the status changed, so the tick may log
    // the removal first.)
    ASSERT_NE(closed, std::string::npos) << log;
    EXPECT_LE(tick_before(log, removed), tick_before(log, closed) + 2) << log;
  }
  ASSERT_TRUE(eventually([&] { return program.last_state()["sources"].size() == 1; }));
  EXPECT_GT(program.state_events(), before);
  EXPECT_EQ(program.last_state()["sources"][0]["window"], b);
  EXPECT_EQ(program.last_state()["status"], "live");

  // A draft of the blue one alone ends when it closes.
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  ASSERT_TRUE(program.invoke("start_session", start_args({b}, false, "autoGrid")).starts_with("ok "));
  ASSERT_TRUE(eventually([&] { return program.last_state()["status"] == "draft"; })) << program.last_state().dump();
  run_command("xdotool windowkill " + std::to_string(blue.window()) + " 2>&1");
  EXPECT_TRUE(program.wait_log("draft has no sources left; ending it")) << program.log();
  EXPECT_TRUE(eventually([&] { return program.last_state()["status"] == "idle"; })) << program.last_state().dump();
}

TEST_F(PollProgram, AMenuStreamsOverItsWindowsCellUntilItClosesAndFiftyCyclesLeaveNoThread) {
  auto client = gtk_client("brelvano-menu-owner");
  ASSERT_TRUE(client);
  move_window(client->window(), 300, 1300);
  DrivenProgram program({.settings = {{"outputResolution", "720p"}},
                         .environment = {{"BRELVANO_LOG", "info,brelvano_app_lib::runtime::poll=debug"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto w = program.listed_window("brelvano-menu-owner").value_or(0);
  ASSERT_TRUE(w);
  ASSERT_EQ(program.go_live(poll_ids({w})), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  move_window(*presenter_window(), 0, 0);
  ASSERT_TRUE(eventually([&] { return program.last_state()["placements"].size() == 1; }));

  // A magenta context menu (a colour the window never paints) over the middle of the
  // window, as a right click opens one.
  const std::string open_menu = "menu 150 90 ff00ff";
  const auto answer = client->command(open_menu, 20s);
  ASSERT_TRUE(answer.starts_with("menu ") && answer != "menu failed") << answer;
  const auto menu = std::stoul(answer.substr(5));
  EXPECT_TRUE(program.wait_log("related[1]: streaming window " + std::to_string(menu))) << program.log();
  // Magenta anywhere inside the window's cell.
  const auto rect = program.last_state()["placements"][0]["rect"];
  const auto shows_menu = [&] { return colour_in(rect, {255, 0, 255}) > 20; };
  EXPECT_TRUE(eventually(shows_menu, 30s)) << "the menu's pixels over the cell " << rect.dump() << "\n"
                                          << program.log();

  ASSERT_EQ(client->command("popdown " + std::to_string(menu), 20s), "ok");
  EXPECT_TRUE(program.wait_log("related[1]: window " + std::to_string(menu) + " gone")) << program.log();
  EXPECT_TRUE(eventually([&] { return !shows_menu(); }, 30s)) << "the menu's stream and slot are dropped";

  // The stop while the thread waits ends it with its count.
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  EXPECT_TRUE(program.wait_log("poll thread stopped after ")) << program.log();
  // The idle count, once what the session started has ended.
  std::size_t idle_threads = 0;
  ASSERT_TRUE(eventually([&] {
    idle_threads = program.thread_count();
    std::this_thread::sleep_for(1s);
    return program.thread_count() == idle_threads;
  }, 30s));

  // Fifty start and stop cycles, each stopped with a menu open and streaming (a menu counts
  // as related only when it opens after its window is tracked), end at the idle thread count.
  for (int i = 0; i < 50; ++i) {
    ASSERT_TRUE(program.invoke("start_session", start_args({w}, true, "autoGrid")).starts_with("ok "))
        << "cycle " << i + 1;
    ASSERT_TRUE(eventually([&] { return program.log_count("poll thread started") == static_cast<std::size_t>(i + 2); }));
    // A menu that opened before the first tick saw the window counts as one of the windows
    // the application already had; the next one is related.
    std::string open;
    for (int attempt = 0; attempt < 5 && open.empty(); ++attempt) {
      const auto made = client->command(open_menu, 20s);
      ASSERT_TRUE(made.starts_with("menu ") && made != "menu failed") << made;
      if (program.wait_log("streaming window " + made.substr(5), 5s)) {
        open = made.substr(5);
      } else {
        ASSERT_EQ(client->command("popdown " + made.substr(5), 20s), "ok");
      }
    }
    ASSERT_FALSE(open.empty()) << "cycle " << i + 1 << ": no menu streamed\n" << program.log();
    ASSERT_EQ(program.invoke("stop_session"), "ok null") << "cycle " << i + 1;
    ASSERT_EQ(client->command("popdown " + open, 20s), "ok");
  }
  EXPECT_TRUE(eventually([&] { return program.thread_count() <= idle_threads; }, 20s))
      << program.thread_count() << " threads, " << idle_threads << " when idle: " << [&] {
           std::string names;
           for (const auto& n : program.thread_names()) names += n + " ";
           return names;
         }();
  EXPECT_EQ(program.log_count("poll thread stopped after "), 51u);
}

TEST_F(PollProgram, SevenPopUpsOverASharedWindowStreamTheSixFrontMost) {
  auto client = gtk_client("brelvano-popup-owner");
  ASSERT_TRUE(client);
  move_window(client->window(), 300, 1300);
  DrivenProgram program({.settings = {{"outputResolution", "720p"}},
                         .environment = {{"BRELVANO_LOG", "info,brelvano_app_lib::runtime::poll=debug"}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto w = program.listed_window("brelvano-popup-owner").value_or(0);
  ASSERT_TRUE(w);
  ASSERT_EQ(program.go_live(poll_ids({w})), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  move_window(*presenter_window(), 0, 0);
  ASSERT_TRUE(eventually([&] { return program.last_state()["placements"].size() == 1; }));
  // The first tick has seen the window: what opens now is related.
  ASSERT_TRUE(program.wait_log("poll thread started")) << program.log();
  std::this_thread::sleep_for(1s);

  // Seven pop-ups side by side with gaps between them, each of its own colour, opened back
  // to front: the first (orange) ends up the back-most.
  struct Opened {
    std::string id;
    Grab::Rgb colour;
  };
  const std::vector<std::pair<const char*, Grab::Rgb>> colours = {
      {"ff8000", {255, 128, 0}}, {"ff0000", {255, 0, 0}},   {"00ff00", {0, 255, 0}},  {"0000ff", {0, 0, 255}},
      {"ffff00", {255, 255, 0}}, {"00ffff", {0, 255, 255}}, {"ff00ff", {255, 0, 255}}};
  std::vector<Opened> popups;
  for (std::size_t i = 0; i < colours.size(); ++i) {
    const auto answer = client->command(
        "popup " + std::to_string(10 + 55 * i) + " 100 45 80 " + colours[i].first, 20s);
    ASSERT_TRUE(answer.starts_with("popup ")) << answer;
    popups.push_back({answer.substr(6), colours[i].second});
  }
  // Whether a pop-up streams now: the ticks between two openings may start one that a
  // later opening pushes out again ("gone" then means gone from the six).
  const auto streaming = [&](const Opened& p) {
    return program.log_count("related[1]: streaming window " + p.id + "\n") >
           program.log_count("related[1]: window " + p.id + " gone");
  };
  for (std::size_t i = 1; i < popups.size(); ++i) {
    EXPECT_TRUE(eventually([&] { return streaming(popups[i]); })) << "pop-up " << i << "\n" << program.log();
  }
  const auto rect = program.last_state()["placements"][0]["rect"];
  for (std::size_t i = 1; i < popups.size(); ++i) {
    EXPECT_TRUE(eventually([&] { return colour_in(rect, popups[i].colour) > 10; }, 30s))
        << "pop-up " << i << " shows over the cell " << rect.dump();
  }
  // The back-most one does not stream or show, and over a few more ticks it stays so.
  EXPECT_TRUE(eventually([&] { return !streaming(popups[0]) && colour_in(rect, popups[0].colour) == 0; }, 30s))
      << program.log();
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(streaming(popups[0])) << program.log();
  EXPECT_EQ(colour_in(rect, popups[0].colour), 0);

  // The front-most one closes: the back-most is among the six front-most now.
  ASSERT_EQ(client->command("popdown " + popups.back().id, 20s), "ok");
  EXPECT_TRUE(program.wait_log("related[1]: window " + popups.back().id + " gone")) << program.log();
  EXPECT_TRUE(eventually([&] { return streaming(popups[0]); })) << program.log();
  EXPECT_TRUE(eventually([&] { return colour_in(rect, popups[0].colour) > 10; }, 30s))
      << "the back-most pop-up shows once it is among the six";
  EXPECT_TRUE(eventually([&] { return colour_in(rect, popups.back().colour) == 0; }, 30s));
  for (std::size_t i = 0; i + 1 < popups.size(); ++i) ASSERT_EQ(client->command("popdown " + popups[i].id, 20s), "ok");
}

TEST_F(PollProgram, AFrameRateChangeWhileLiveRestartsTheCapturesAndADraftGetsNoResize) {
  Xterm red("red", "brelvano-red", 200, 1300);
  ASSERT_TRUE(red.ok());
  DrivenProgram program({.settings = {{"outputResolution", "720p"}, {"openPresenterAtLaunch", false}}});
  ASSERT_TRUE(program.ok()) << program.log();
  const auto r = program.listed_window(red.title()).value_or(0);
  ASSERT_TRUE(r);
  const auto set_frame_rate = [&](int rate) {
    return program.studio().run("window.__BRELVANO_IPC__.invoke('get_settings', {}).then((s) => {"
                                "  s.frameRate = " + std::to_string(rate) + ";"
                                "  return window.__BRELVANO_IPC__.invoke('set_settings', {settings: s});"
                                "}).then((s) => done(String(s.frameRate)), (e) => done('err ' + JSON.stringify(e)));");
  };
  ASSERT_EQ(program.go_live(poll_ids({r})), "ok null") << program.log();
  ASSERT_TRUE(eventually([] { return presenter_window().has_value(); }));
  const auto events = program.state_events();
  ASSERT_EQ(set_frame_rate(60), "60");
  EXPECT_TRUE(program.wait_log("output changed live: 1280x720 @ 60 fps")) << program.log();
  const auto restarted = [&](int rate) {
    const auto log = program.log();
    const auto line = log.rfind("X11 stream started for window " + std::to_string(r) + " ");
    return line != std::string::npos && log.find(", " + std::to_string(rate) + " fps", line) < log.find('\n', line);
  };
  EXPECT_TRUE(eventually([&] { return restarted(60); })) << "the capture runs again at 60 fps\n" << program.log();
  EXPECT_TRUE(eventually([&] { return program.state_events() > events; }));
  EXPECT_TRUE(eventually([&] { return presenter_window() && window_size(*presenter_window()) ==
                                          std::pair<std::uint32_t, std::uint32_t>{1280, 720}; }));

  // A draft: the change applies to its canvas and its capture, with no Presenter to resize.
  ASSERT_EQ(program.invoke("stop_session"), "ok null");
  ASSERT_TRUE(program.invoke("start_session", start_args({r}, false, "autoGrid")).starts_with("ok "));
  ASSERT_TRUE(eventually([&] { return program.last_state()["status"] == "draft"; })) << program.last_state().dump();
  ASSERT_EQ(set_frame_rate(30), "30");
  EXPECT_TRUE(program.wait_log("output changed live: 1280x720 @ 30 fps")) << program.log();
  EXPECT_TRUE(eventually([&] { return restarted(30); })) << program.log();
  EXPECT_FALSE(presenter_window().has_value());
  EXPECT_EQ(program.log().find("resize canvas window"), std::string::npos) << program.log();
}

}  // namespace
}  // namespace brelvano::app
