// Fitting windows in the real program on a desktop that openbox manages: an xterm, which
// sizes itself in character steps, and a test client with a client-side shadow. Fit all,
// one window at a time, 1:1 and restore all from Studio's page; fits and restores of one
// window in turn; automatic fits after layout changes; and the windows put back when a
// source leaves and when the session ends. Frames and geometries compare exactly.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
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

// Whether openbox has taken the window in: it sets _NET_FRAME_EXTENTS when it frames it,
// and only from then on does the window sit where it stays.
bool framed(unsigned long xid) {
  return run_command("xprop -id " + std::to_string(xid) + " _NET_FRAME_EXTENTS 2>/dev/null").find(" = ") !=
         std::string::npos;
}

std::string text(const std::optional<Geometry>& g) {
  return g ? fmt::format("{}x{}+{}+{}", g->w, g->h, g->x, g->y) : "none";
}

bool same(const Geometry& a, const Geometry& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; }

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

bool frame_is(const std::optional<json>& frame, const json& rect) {
  if (!frame) return false;
  for (const char* k : {"x", "y", "w", "h"}) {
    if ((*frame)[k].get<double>() != rect[k].get<double>()) return false;
  }
  return true;
}

// The frame fit all asks for: the cell's shape over the window's area, centred where the
// window was (whole points, halves away from zero). The desktop is large enough that
// nothing is clamped.
json asked_frame(const json& before, const json& cell) {
  const double a = cell["w"].get<double>() / cell["h"].get<double>();
  const double area = before["w"].get<double>() * before["h"].get<double>();
  const double w = std::round(std::sqrt(area * a));
  const double h = std::round(std::sqrt(area / a));
  const double cx = before["x"].get<double>() + before["w"].get<double>() / 2;
  const double cy = before["y"].get<double>() + before["h"].get<double>() / 2;
  return {{"x", std::round(cx - w / 2)}, {"y", std::round(cy - h / 2)}, {"w", w}, {"h", h}};
}

// The frames of the "restored window {} to Rect { … }" lines, by window.
std::map<std::uint64_t, Geometry> restored_lines(const std::string& log) {
  std::map<std::uint64_t, Geometry> out;
  const std::regex line(R"(restored window (\d+) to Rect \{ x: (-?[\d.]+), y: (-?[\d.]+), w: ([\d.]+), h: ([\d.]+) \})");
  for (auto it = std::sregex_iterator(log.begin(), log.end(), line); it != std::sregex_iterator(); ++it) {
    const auto& m = *it;
    out[std::stoull(m[1])] = {static_cast<int>(std::lround(std::stod(m[2]))), static_cast<int>(std::lround(std::stod(m[3]))),
                              static_cast<int>(std::lround(std::stod(m[4]))), static_cast<int>(std::lround(std::stod(m[5])))};
  }
  return out;
}

// The reports of the automatic runs, in order, from the debug line each run writes.
std::vector<json> auto_reports(const std::string& log) {
  std::vector<json> out;
  const std::string marker = "auto-fit report: ";
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find(marker);
    if (at != std::string::npos) out.push_back(json::parse(line.substr(at + marker.size()), nullptr, false));
  }
  return out;
}

bool skipped_for(const json& report, std::uint32_t source, const std::string& reason) {
  for (const auto& s : report.value("skipped", json::array())) {
    if (s["source"] == source && s["reason"] == reason) return true;
  }
  return false;
}

bool lists(const json& list, std::uint32_t source) {
  return std::find(list.begin(), list.end(), json(source)) != list.end();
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
  void start(const json& settings, std::vector<std::pair<std::string, std::string>> environment = {},
             bool client_first = false) {
    xterm_ = std::make_unique<Xterm>("white", "brelvano-fit-xterm", 200, 300);
    client_ = TestClient::spawn({"--size", "400x300", "--frame-extents", "10,10,10,10", "--title", "brelvano-fit-client"});
    ASSERT_TRUE(xterm_->ok() && client_);
    // Their geometry before any fit, once openbox has framed and placed them: two readings
    // in a row that agree.
    for (const auto& [xid, before] : {std::pair{xterm_->window(), &before_xterm_}, std::pair{static_cast<unsigned long>(client_->window()), &before_client_}}) {
      ASSERT_TRUE(eventually([&, xid = xid, before = before] {
        if (!framed(xid)) return false;
        const auto first = geometry(xid);
        const auto second = geometry(xid);
        *before = second;
        return first && second && first->x == second->x && first->y == second->y && first->w == second->w &&
               first->h == second->h;
      })) << xid;
    }
    program_ = std::make_unique<DrivenProgram>(ProgramOptions{.settings = settings, .environment = environment});
    ASSERT_TRUE(program_->ok()) << program_->log();
    a_ = program_->listed_window(xterm_->title()).value_or(0);
    b_ = program_->listed_window("brelvano-fit-client").value_or(0);
    ASSERT_TRUE(a_ && b_) << program_->log();
    (void)program_->studio().run(
        "window.__resized = []; window.__BRELVANO_IPC__.listen('windows_resized', (r) => window.__resized.push(r));"
        " done(null);");
    const auto order = client_first ? "[" + std::to_string(b_) + "," + std::to_string(a_) + "]"
                                    : "[" + std::to_string(a_) + "," + std::to_string(b_) + "]";
    ASSERT_TRUE(program_->go_live(order).starts_with("ok "))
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
  // The windows_resized events the page has, once every event sent before now has arrived:
  // a reply comes after the events published before it.
  std::size_t resized_events_so_far() const {
    (void)program_->call("get_window_size_state");
    return resized_events();
  }
  std::string both_now() const {
    return "xterm " + text(geometry(xterm_->window())) + " was " + text(before_xterm_) + ", client " +
           text(geometry(client_->window())) + " was " + text(before_client_);
  }
  bool both_back() const {
    const auto x = geometry(xterm_->window());
    const auto c = geometry(client_->window());
    return x && c && same(*x, *before_xterm_) && same(*c, *before_client_);
  }

  std::unique_ptr<Xterm> xterm_;
  std::unique_ptr<TestClient> client_;
  std::optional<Geometry> before_xterm_, before_client_;
  std::unique_ptr<DrivenProgram> program_;
  std::uint64_t a_ = 0, b_ = 0;
  std::uint32_t sa_ = 0, sb_ = 0;
};

TEST_F(WindowFitProgram, FitAllOneWindowAtATimeAndRestoreAllPutBothBack) {
  // The client first, in the left cell: the right one lies under the sharing badge, which the
  // layout keeps clear of the picture.
  start({{"outputResolution", "720p"}}, {}, /*client_first=*/true);
  const auto hints = increments(xterm_->window());
  ASSERT_TRUE(hints);
  const auto client_before = listed_frame(*program_, b_);
  ASSERT_TRUE(client_before);

  const auto all = program_->call("fit_all_windows");
  EXPECT_EQ(all["action"], "fitToCell") << all.dump();
  EXPECT_EQ(all["level"], "warn") << all.dump();
  EXPECT_EQ(all["done"], (json{sb_, sa_})) << all.dump();
  EXPECT_TRUE(eventually([&] {
    const auto g = geometry(xterm_->window());
    return g && !same(*g, *before_xterm_) && on_increments(*g, *hints);
  })) << "the xterm ends on its character steps";
  // The client's frame in the listing is what was asked: its shadow taken off
  // when the program read the frame and put back when it wrote it.
  const auto cell = cell_of(program_->session_state(), sb_);
  const auto asked = asked_frame(*client_before, cell);
  EXPECT_TRUE(eventually([&] { return frame_is(listed_frame(*program_, b_), asked); }))
      << "asked " << asked.dump() << ", listed " << listed_frame(*program_, b_).value_or(json()).dump();
  EXPECT_EQ(resized(*program_), (json{sb_, sa_}));

  // The client's cell shows its window edge to edge: 2 px inside each edge of the cell, a
  // quarter and three quarters along it, the Presenter shows the quadrant's colour, not its
  // background.
  const auto presenter = program_->presenter({1280, 720});
  ASSERT_TRUE(presenter);
  json placed;
  const Grab::Rgb kGreen{0, 255, 0}, kNavy{0x12, 0x34, 0x56};
  std::string seen;
  EXPECT_TRUE(eventually([&] {
    const auto grab = grab_window(*presenter);
    if (!grab) return false;
    const auto state = program_->session_state();
    for (const auto& p : state["placements"]) {
      if (p["id"] == sb_) placed = p;
    }
    const double x = placed["cell"]["x"], y = placed["cell"]["y"], w = placed["cell"]["w"], h = placed["cell"]["h"];
    const auto left = static_cast<std::uint32_t>(std::ceil(x)) + 1;
    const auto right = static_cast<std::uint32_t>(std::floor(x + w)) - 2;
    const auto top = static_cast<std::uint32_t>(std::ceil(y)) + 1;
    const auto bottom = static_cast<std::uint32_t>(std::floor(y + h)) - 2;
    const auto along_x = [&](double f) { return static_cast<std::uint32_t>(x + w * f); };
    const auto along_y = [&](double f) { return static_cast<std::uint32_t>(y + h * f); };
    const struct {
      std::uint32_t px, py;
      Grab::Rgb colour;
    } samples[] = {
        {along_x(0.25), top, kRed},     {along_x(0.75), top, kGreen},    // top edge
        {along_x(0.25), bottom, kBlue}, {along_x(0.75), bottom, kNavy},  // bottom edge
        {left, along_y(0.25), kRed},    {left, along_y(0.75), kBlue},    // left edge
        {right, along_y(0.25), kGreen}, {right, along_y(0.75), kNavy},   // right edge
    };
    seen.clear();
    bool all = true;
    for (const auto& p : samples) {
      const auto c = grab->at(p.px, p.py);
      seen += fmt::format(" ({},{})=#{:02x}{:02x}{:02x}", p.px, p.py, c.r, c.g, c.b);
      all = all && near_colour(c, p.colour, 40);
    }
    return all;
  })) << placed.dump() << seen << "; client listed at " << listed_frame(*program_, b_).value_or(json()).dump();

  for (const auto source : {sa_, sb_}) {
    const auto one = program_->call("fit_window_to_cell", {{"source", source}});
    EXPECT_EQ(one["action"], "fitToCell") << one.dump();
    const bool off = std::fabs(one["requested"]["w"].get<double>() - one["actual"]["w"].get<double>()) > 1 ||
                     std::fabs(one["requested"]["h"].get<double>() - one["actual"]["h"].get<double>()) > 1;
    EXPECT_EQ(one["level"], off ? "warn" : "info") << one.dump();
    if (source == sb_) {
      EXPECT_EQ(one["level"], "info") << one.dump();
      EXPECT_TRUE(eventually([&] { return frame_is(listed_frame(*program_, b_), one["requested"]); })) << one.dump();
    } else {
      EXPECT_TRUE(eventually([&] { return frame_is(listed_frame(*program_, a_), one["actual"]); })) << one.dump();
    }
  }
  const auto sharp = program_->call("fit_window_sharp", {{"source", sb_}});
  EXPECT_EQ(sharp["action"], "sharpest") << sharp.dump();
  EXPECT_EQ(sharp["oneToOne"], true) << sharp.dump();
  EXPECT_EQ(sharp["level"], "info") << sharp.dump();
  EXPECT_TRUE(eventually([&] { return frame_is(listed_frame(*program_, b_), sharp["requested"]); })) << sharp.dump();

  const auto back = program_->call("restore_all_windows");
  EXPECT_EQ(back["message"], "2 windows are back to their original size.") << back.dump();
  EXPECT_EQ(back["level"], "info");
  EXPECT_TRUE(eventually([&] { return both_back(); })) << both_now();
  EXPECT_EQ(resized(*program_), json::array());
  EXPECT_EQ(program_->call("restore_all_windows")["message"],
            "Brelvano hasn't resized any windows, so there is nothing to restore.");
}

// The xterm kept a border of its own from before openbox framed it, which a move by the
// client's corner counts in: fitted and restored three times, it is back exactly where and
// as large as it was each time, and each restore says so.
TEST_F(WindowFitProgram, AnXtermFittedAndRestoredThreeTimesIsBackWhereItWas) {
  start({{"outputResolution", "720p"}});
  const auto listed_before = listed_frame(*program_, a_);
  ASSERT_TRUE(listed_before);
  for (int round = 1; round <= 3; ++round) {
    const auto fit = program_->call("fit_window_to_cell", {{"source", sa_}});
    ASSERT_EQ(fit["action"], "fitToCell") << round << ": " << fit.dump();
    EXPECT_TRUE(eventually([&] { return frame_is(listed_frame(*program_, a_), fit["actual"]); }))
        << round << ": " << fit.dump() << ", listed " << listed_frame(*program_, a_).value_or(json()).dump();
    const auto back = program_->call("restore_window_size", {{"source", sa_}});
    EXPECT_EQ(back["action"], "restore") << round << ": " << back.dump();
    EXPECT_EQ(back["requested"], *listed_before) << round << ": " << back.dump();
    EXPECT_EQ(back["actual"], *listed_before) << round << ": " << back.dump();
    EXPECT_EQ(back["exact"], true) << round << ": " << back.dump();
    EXPECT_EQ(back["level"], "info") << round << ": " << back.dump();
    EXPECT_TRUE(back["message"].get<std::string>().ends_with(" is back to its original size.")) << back.dump();
    const auto now = geometry(xterm_->window());
    ASSERT_TRUE(now);
    EXPECT_TRUE(same(*now, *before_xterm_)) << "round " << round << ": xterm " << text(now) << " was "
                                            << text(before_xterm_);
  }
  EXPECT_EQ(resized(*program_), json::array());
}

TEST_F(WindowFitProgram, AutomaticFitsFollowTheLayoutAndEndingTheSessionPutsBothWindowsBack) {
  start({{"outputResolution", "720p"}, {"autoFitWindows", true}, {"restoreWindowSizes", true}},
        {{"BRELVANO_LOG", "info,brelvano_app_lib::runtime::window_size=debug"}});
  const std::string line = "fit all (auto): ";
  const auto reports = [&] { return auto_reports(program_->log()); };
  // Each automatic run writes its info line and then its report.
  const auto runs_agree = [&] { return program_->log_count(line) == reports().size(); };

  // Going live is the session's first layout: one run, which fits both.
  ASSERT_TRUE(eventually([&] { return resized(*program_).size() == 2; })) << program_->log();
  ASSERT_TRUE(eventually([&] { return !reports().empty(); })) << program_->log();
  // The xterm stops on its character steps, short of its cell: the first run tells Studio.
  ASSERT_TRUE(eventually([&] { return resized_events() == 1; })) << program_->log();
  const auto first = json::parse(program_->studio().run("done(JSON.stringify(window.__resized[0]));").get<std::string>());
  EXPECT_EQ(first["automatic"], true) << first.dump();
  EXPECT_TRUE(lists(first["partial"], sa_)) << first.dump();

  program_->call("set_layout", {{"layout", "focusFilmstrip"}});
  ASSERT_TRUE(eventually([&] { return reports().size() >= 2; })) << program_->log();

  // The user widens the client by 3 px: a focus change leaves it alone.
  ASSERT_TRUE(eventually([&] { return geometry(client_->window()).has_value(); }));
  const auto fitted = *geometry(client_->window());
  run_command("xdotool windowsize --sync " + std::to_string(client_->window()) + " " + std::to_string(fitted.w + 3) +
              " " + std::to_string(fitted.h) + " 2>/dev/null");
  ASSERT_TRUE(eventually([&] { return geometry(client_->window())->w == fitted.w + 3; }));
  program_->call("set_focus", {{"source", sb_}});
  // The run that skips it is the third: going live and the layout change made one run each.
  ASSERT_TRUE(eventually([&] {
    const auto all = reports();
    return std::any_of(all.begin(), all.end(), [&](const json& r) { return skipped_for(r, sb_, "userResized"); });
  })) << program_->log();
  {
    const auto all = reports();
    ASSERT_GE(all.size(), 3u);
    EXPECT_TRUE(skipped_for(all[2], sb_, "userResized")) << all[2].dump();
    for (std::size_t i = 0; i < 2; ++i) EXPECT_TRUE(lists(all[i]["done"], sb_)) << i << ": " << all[i].dump();
    // The layout change left the xterm short again: the same outcome as the first run's.
    EXPECT_TRUE(lists(all[1]["partial"], sa_)) << all[1].dump();
    EXPECT_TRUE(program_->wait_log(line + "1 done, 1 skipped: ")) << program_->log();
    EXPECT_TRUE(runs_agree());
  }
  EXPECT_EQ(geometry(client_->window())->w, fitted.w + 3);
  EXPECT_EQ(resized_events_so_far(), 1u) << "the same outcome is not told twice, and a window the user sized is no news";

  // A new kind of layout fits it again, in the fourth run.
  program_->call("set_layout", {{"layout", "autoGrid"}});
  ASSERT_TRUE(eventually([&] { return reports().size() >= 4; })) << program_->log();
  EXPECT_TRUE(lists(reports()[3]["done"], sb_)) << reports()[3].dump();
  EXPECT_TRUE(eventually([&] { return geometry(client_->window())->w != fitted.w + 3; }));
  EXPECT_EQ(resized(*program_), (json{sa_, sb_}));

  // Ending the session puts both back, each to its frame from before the first fit: the
  // xterm's as xwininfo gave it, the client's inside its 10 px shadow.
  ASSERT_TRUE(program_->invoke("stop_session").starts_with("ok ")) << program_->log();
  EXPECT_TRUE(eventually([&] { return restored_lines(program_->log()).size() == 2; }, 30s)) << program_->log();
  const auto lines = restored_lines(program_->log());
  ASSERT_TRUE(lines.contains(a_) && lines.contains(b_)) << program_->log();
  EXPECT_TRUE(same(lines.at(a_), *before_xterm_)) << program_->log();
  const Geometry client_inside{before_client_->x + 10, before_client_->y + 10, before_client_->w - 20,
                               before_client_->h - 20};
  EXPECT_TRUE(same(lines.at(b_), client_inside)) << program_->log();
  EXPECT_TRUE(eventually([&] { return both_back(); })) << both_now();
  // The session's four runs, none after its end.
  EXPECT_EQ(reports().size(), 4u) << program_->log();
  EXPECT_TRUE(runs_agree());
}

TEST_F(WindowFitProgram, RemovingAResizedSourcePutsItsWindowBackInTheBackground) {
  start({{"outputResolution", "720p"}, {"restoreWindowSizes", true}});
  const auto one = program_->call("fit_window_to_cell", {{"source", sb_}});
  ASSERT_EQ(one["action"], "fitToCell") << one.dump();
  ASSERT_TRUE(eventually([&] { return !same(*geometry(client_->window()), *before_client_); }));
  EXPECT_EQ(resized(*program_), (json{sb_}));

  program_->call("remove_source", {{"source", sb_}});
  EXPECT_TRUE(program_->wait_log("(source " + std::to_string(sb_) + ") to Rect { x: ")) << program_->log();
  EXPECT_TRUE(eventually([&] { return same(*geometry(client_->window()), *before_client_); }));
  EXPECT_EQ(resized(*program_), json::array());
  EXPECT_TRUE(same(*geometry(xterm_->window()), *before_xterm_))
      << "the xterm was never resized: " << text(geometry(xterm_->window())) << " was " << text(before_xterm_);

  // Nothing is left for the session's end to restore.
  ASSERT_TRUE(program_->invoke("stop_session").starts_with("ok ")) << program_->log();
  EXPECT_TRUE(eventually([&] { return program_->session_state()["status"] == "idle"; }));
  EXPECT_EQ(program_->log_count("restored window "), 0u) << program_->log();
}

}  // namespace
}  // namespace brelvano::app
