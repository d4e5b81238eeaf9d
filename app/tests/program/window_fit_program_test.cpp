// Fitting windows in the real program on a desktop that openbox manages: an xterm, which
// sizes itself in character steps, and a test client with a client-side shadow. Fit all,
// one window at a time, 1:1 and restore all from Studio's page; automatic fits after
// layout changes; and the windows put back when a source leaves and when the session ends.

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>

#include "program/desktop.hpp"

namespace brelvano::app {
namespace {

using namespace testing;
using capture_x11::testing::TestClient;
using nlohmann::json;

struct Geometry {
  int x = 0, y = 0, w = 0, h = 0;
};

// The window's inside in root coordinates, as xwininfo tells it.
std::optional<Geometry> geometry(unsigned long xid) {
  const auto text = run_command("xwininfo -id " + std::to_string(xid) + " 2>/dev/null");
  Geometry g;
  int found = 0;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"(Absolute upper-left X:\s+(-?\d+))"))) g.x = std::stoi(m[1]), ++found;
    if (std::regex_search(line, m, std::regex(R"(Absolute upper-left Y:\s+(-?\d+))"))) g.y = std::stoi(m[1]), ++found;
    if (std::regex_search(line, m, std::regex(R"(^\s*Width:\s+(\d+))"))) g.w = std::stoi(m[1]), ++found;
    if (std::regex_search(line, m, std::regex(R"(^\s*Height:\s+(\d+))"))) g.h = std::stoi(m[1]), ++found;
  }
  if (found != 4) return std::nullopt;
  return g;
}

bool within_one(const Geometry& a, const Geometry& b) {
  return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1 && std::abs(a.w - b.w) <= 1 && std::abs(a.h - b.h) <= 1;
}

// base size and resize increments from WM_NORMAL_HINTS, as xprop prints them.
struct Increments {
  int base_w = 0, base_h = 0, inc_w = 1, inc_h = 1;
};
std::optional<Increments> increments(unsigned long xid) {
  const auto text = run_command("xprop -id " + std::to_string(xid) + " WM_NORMAL_HINTS 2>/dev/null");
  std::smatch m;
  Increments out;
  if (!std::regex_search(text, m, std::regex(R"(resize increment: (\d+) by (\d+))"))) return std::nullopt;
  out.inc_w = std::stoi(m[1]);
  out.inc_h = std::stoi(m[2]);
  if (std::regex_search(text, m, std::regex(R"(base size: (\d+) by (\d+))"))) {
    out.base_w = std::stoi(m[1]);
    out.base_h = std::stoi(m[2]);
  }
  return out;
}

bool on_increments(const Geometry& g, const Increments& i) {
  return g.w >= i.base_w && g.h >= i.base_h && (g.w - i.base_w) % i.inc_w == 0 && (g.h - i.base_h) % i.inc_h == 0;
}

// The window's frame in the program's own listing (points).
std::optional<json> listed_frame(const DrivenProgram& program, std::uint64_t id) {
  const auto windows = program.reply("list_windows", {{"includeTestPatterns", false}});
  for (const auto& w : windows.value("value", json::array())) {
    if (w["id"] == id) return w["frame"];
  }
  return std::nullopt;
}

bool frame_near(const std::optional<json>& frame, const json& rect) {
  if (!frame) return false;
  for (const char* k : {"x", "y", "w", "h"}) {
    if (std::fabs((*frame)[k].get<double>() - rect[k].get<double>()) > 1.0) return false;
  }
  return true;
}

std::uint32_t source_of(const json& state, std::uint64_t window) {
  for (const auto& s : state["sources"]) {
    if (s["window"] == window) return s["id"];
  }
  return 0;
}

json cell_of(const json& state, std::uint32_t source) {
  for (const auto& p : state["placements"]) {
    if (p["id"] == source) return p["cell"];
  }
  return json();
}

json resized(const DrivenProgram& program) { return program.call("get_window_size_state")["resized"]; }

class WindowFitProgram : public OnOpenbox {
 protected:
  void start(const json& settings) {
    xterm_ = std::make_unique<Xterm>("white", "brelvano-fit-xterm", 200, 300);
    client_ = TestClient::spawn({"--size", "400x300", "--frame-extents", "10,10,10,10", "--title", "brelvano-fit-client"});
    ASSERT_TRUE(xterm_->ok() && client_);
    before_xterm_ = geometry(xterm_->window());
    before_client_ = geometry(client_->window());
    ASSERT_TRUE(before_xterm_ && before_client_);
    program_ = std::make_unique<DrivenProgram>(ProgramOptions{.settings = settings});
    ASSERT_TRUE(program_->ok()) << program_->log();
    a_ = program_->listed_window(xterm_->title()).value_or(0);
    b_ = program_->listed_window("brelvano-fit-client").value_or(0);
    ASSERT_TRUE(a_ && b_) << program_->log();
    (void)program_->studio().run(
        "window.__resized = []; window.__BRELVANO_IPC__.listen('windows_resized', (r) => window.__resized.push(r));"
        " done(null);");
    ASSERT_TRUE(program_->go_live("[" + std::to_string(a_) + "," + std::to_string(b_) + "]").starts_with("ok "))
        << program_->log();
    ASSERT_TRUE(eventually([&] { return program_->last_state()["status"] == "live"; })) << program_->log();
    const auto state = program_->last_state();
    sa_ = source_of(state, a_);
    sb_ = source_of(state, b_);
    ASSERT_TRUE(sa_ && sb_) << state.dump();
  }
  std::size_t resized_events() const {
    const auto n = program_->studio().run("done(window.__resized.length);");
    return n.is_number() ? n.get<std::size_t>() : 0;
  }
  bool both_back() const {
    const auto x = geometry(xterm_->window());
    const auto c = geometry(client_->window());
    return x && c && within_one(*x, *before_xterm_) && within_one(*c, *before_client_);
  }

  std::unique_ptr<Xterm> xterm_;
  std::unique_ptr<TestClient> client_;
  std::optional<Geometry> before_xterm_, before_client_;
  std::unique_ptr<DrivenProgram> program_;
  std::uint64_t a_ = 0, b_ = 0;
  std::uint32_t sa_ = 0, sb_ = 0;
};

TEST_F(WindowFitProgram, FitAllOneWindowAtATimeAndRestoreAllPutBothBack) {
  start({{"outputResolution", "720p"}});
  const auto hints = increments(xterm_->window());
  ASSERT_TRUE(hints);

  const auto all = program_->call("fit_all_windows");
  EXPECT_EQ(all["action"], "fitToCell") << all.dump();
  EXPECT_EQ(all["level"], "warn") << all.dump();
  EXPECT_EQ(all["done"], (json{sa_, sb_})) << all.dump();
  EXPECT_TRUE(eventually([&] {
    const auto g = geometry(xterm_->window());
    return g && !within_one(*g, *before_xterm_) && on_increments(*g, *hints);
  })) << "the xterm ends on its character steps";
  const auto cell = cell_of(program_->session_state(), sb_);
  EXPECT_TRUE(eventually([&] {
    const auto f = listed_frame(*program_, b_);
    if (!f) return false;
    const double w = (*f)["w"], h = (*f)["h"];
    return std::fabs(w / h - cell["w"].get<double>() / cell["h"].get<double>()) * h <= 1.0;
  })) << cell.dump();
  EXPECT_EQ(resized(*program_), (json{sa_, sb_}));

  // The client's cell shows its window edge to edge: its four colours reach the corners.
  const auto presenter = program_->presenter({1280, 720});
  ASSERT_TRUE(presenter);
  const auto placed = cell_of(program_->session_state(), sb_);
  EXPECT_TRUE(eventually([&] {
    const auto grab = grab_window(*presenter);
    if (!grab) return false;
    const double x = placed["x"], y = placed["y"], w = placed["w"], h = placed["h"];
    const auto at = [&](double fx, double fy) {
      return grab->at(static_cast<std::uint32_t>(x + fx), static_cast<std::uint32_t>(y + fy));
    };
    return near_colour(at(15, h / 4), kRed, 40) && near_colour(at(w - 16, h / 4), {0, 255, 0}, 40) &&
           near_colour(at(15, 3 * h / 4), kBlue, 40) && near_colour(at(w - 16, 3 * h / 4), {0x12, 0x34, 0x56}, 40);
  })) << placed.dump();

  for (const auto source : {sa_, sb_}) {
    const auto one = program_->call("fit_window_to_cell", {{"source", source}});
    EXPECT_EQ(one["action"], "fitToCell") << one.dump();
    const bool off = std::fabs(one["requested"]["w"].get<double>() - one["actual"]["w"].get<double>()) > 1 ||
                     std::fabs(one["requested"]["h"].get<double>() - one["actual"]["h"].get<double>()) > 1;
    EXPECT_EQ(one["level"], off ? "warn" : "info") << one.dump();
    if (source == sb_) {
      EXPECT_EQ(one["level"], "info") << one.dump();
      EXPECT_TRUE(eventually([&] { return frame_near(listed_frame(*program_, b_), one["requested"]); })) << one.dump();
    } else {
      EXPECT_TRUE(eventually([&] { return frame_near(listed_frame(*program_, a_), one["actual"]); })) << one.dump();
    }
  }
  const auto sharp = program_->call("fit_window_sharp", {{"source", sb_}});
  EXPECT_EQ(sharp["action"], "sharpest") << sharp.dump();
  EXPECT_EQ(sharp["oneToOne"], true) << sharp.dump();
  EXPECT_EQ(sharp["level"], "info") << sharp.dump();
  EXPECT_TRUE(eventually([&] { return frame_near(listed_frame(*program_, b_), sharp["requested"]); })) << sharp.dump();

  const auto back = program_->call("restore_all_windows");
  EXPECT_EQ(back["message"], "2 windows are back to their original size.") << back.dump();
  EXPECT_EQ(back["level"], "info");
  EXPECT_TRUE(eventually([&] { return both_back(); }));
  EXPECT_EQ(resized(*program_), json::array());
  EXPECT_EQ(program_->call("restore_all_windows")["message"],
            "Brelvano hasn't resized any windows, so there is nothing to restore.");
}

TEST_F(WindowFitProgram, AutomaticFitsFollowTheLayoutAndLeavingSourcesAndSessionsPutWindowsBack) {
  start({{"outputResolution", "720p"}, {"autoFitWindows", true}, {"restoreWindowSizes", true}});
  const std::string line = "fit all (auto): ";
  // Going live is the session's first layout: one automatic run.
  ASSERT_TRUE(eventually([&] { return program_->log_count(line) >= 1; })) << program_->log();
  ASSERT_TRUE(eventually([&] { return resized(*program_).size() == 2; })) << program_->log();
  const auto runs = program_->log_count(line);
  // The xterm stops on its character steps, short of its cell: the first run tells Studio.
  ASSERT_TRUE(eventually([&] { return resized_events() == 1; })) << program_->log();
  const auto told = resized_events();

  program_->call("set_layout", {{"layout", "focusFilmstrip"}});
  ASSERT_TRUE(eventually([&] { return program_->log_count(line) == runs + 1; })) << program_->log();
  EXPECT_EQ(resized_events(), told) << "the same outcome is not told twice";

  // The user widens the client by 3 px: a focus change leaves it alone.
  ASSERT_TRUE(eventually([&] { return geometry(client_->window()).has_value(); }));
  const auto fitted = *geometry(client_->window());
  run_command("xdotool windowsize --sync " + std::to_string(client_->window()) + " " + std::to_string(fitted.w + 3) +
              " " + std::to_string(fitted.h) + " 2>/dev/null");
  ASSERT_TRUE(eventually([&] { return geometry(client_->window())->w == fitted.w + 3; }));
  program_->call("set_focus", {{"source", sb_}});
  ASSERT_TRUE(eventually([&] { return program_->log_count(line) == runs + 2; })) << program_->log();
  EXPECT_EQ(geometry(client_->window())->w, fitted.w + 3);
  EXPECT_EQ(resized_events(), told) << "a window the user sized is no news";
  // A new kind of layout fits it again.
  program_->call("set_layout", {{"layout", "autoGrid"}});
  ASSERT_TRUE(eventually([&] { return program_->log_count(line) == runs + 3; })) << program_->log();
  EXPECT_TRUE(eventually([&] { return geometry(client_->window())->w != fitted.w + 3; }));

  // Removing the client puts it back in the background.
  program_->call("remove_source", {{"source", sb_}});
  EXPECT_TRUE(program_->wait_log("(source " + std::to_string(sb_) + ") to Rect { x: ")) << program_->log();
  EXPECT_TRUE(eventually([&] { return within_one(*geometry(client_->window()), *before_client_); }));

  // Ending the session puts the xterm back.
  ASSERT_TRUE(program_->invoke("stop_session").starts_with("ok ")) << program_->log();
  EXPECT_TRUE(program_->wait_log("restored window " + std::to_string(a_) + " to Rect {")) << program_->log();
  EXPECT_TRUE(eventually([&] { return within_one(*geometry(xterm_->window()), *before_xterm_); }));
}

}  // namespace
}  // namespace brelvano::app
