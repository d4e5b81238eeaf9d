// Ink and blur as the meeting sees them: the real program, a Live 720p session of a black
// xterm and test pattern 9000001 made from commands alone through Studio's bridge, and the
// Presenter read back with ffmpeg's x11grab. Fading is checked frame by frame against the
// ink time each frame on screen was drawn for, which the program traces: a busy machine
// shows frames late, but never a frame drawn for one time with the ink of another.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program/driven_program.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using testing::CanvasRect;
using testing::Grab;
using SystemClock = std::chrono::system_clock;

constexpr std::uint32_t kInkWidth = 1280;
constexpr std::uint32_t kInkHeight = 720;
constexpr const char* kInkTerminal = "Ink terminal";
// The default fade delay (fadeDelaySecs), and how long a fading stroke takes to go.
constexpr double kFadeDelay = 3.0;
constexpr double kFadeLength = 0.5;

// The pen's "red" as the canvas draws it, and what counts as it in a grab.
const Grab::Rgb kInkRed{0xff, 0x3b, 0x30};
bool is_ink_red(Grab::Rgb p) { return testing::near_colour(p, kInkRed, 50); }
// The laser glows and thins along its tail, so any clearly red pixel counts for it.
bool is_reddish(Grab::Rgb p) { return p.r > 120 && p.r - std::max(p.g, p.b) > 60; }

// What the program traces of each frame it presented and of each stroke's times (the
// program runs with these targets on).
constexpr const char* kTraceFilter = "info,brelvano_app_lib::runtime::canvas::frames=trace,brelvano_app_lib::commands::ink=debug";

struct PresentedFrame {
  double ink = 0;                        // the ink time it was drawn for
  SystemClock::time_point read_at;       // the wall clock when that time was read
  SystemClock::time_point presented_at;  // the wall clock when its present returned
};

std::vector<PresentedFrame> presented_frames(const std::string& log) {
  std::vector<PresentedFrame> frames;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    const auto at = line.find("presented frame ");
    if (at == std::string::npos) continue;
    unsigned long long n = 0;
    double ink = 0;
    long long read = 0, presented = 0;
    if (std::sscanf(line.c_str() + at, "presented frame %llu for ink time %lf, read at %lld us, presented at %lld us",
                    &n, &ink, &read, &presented) != 4) {
      continue;
    }
    frames.push_back({ink, SystemClock::time_point(std::chrono::microseconds(read)),
                      SystemClock::time_point(std::chrono::microseconds(presented))});
  }
  return frames;
}

// The ink time at which a stroke was "stored" or "ended", as the program traced it.
std::optional<double> stroke_time(const std::string& log, std::uint32_t stroke, const std::string& what) {
  const std::string key = "ink stroke " + std::to_string(stroke) + " " + what + " at ink time ";
  std::optional<double> found;
  for (auto at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
    found = std::strtod(log.c_str() + at + key.size(), nullptr);
  }
  return found;
}

// The ink times that the frame on screen may have been drawn for while ffmpeg grabbed
// between its stamp `from` and its next stamp `to`. Nothing is newer than the last frame
// whose time was read by `to`. Nothing is older than the newest frame surely on screen at
// `from`: the X server may take a present a moment after the swap returns, but it has
// surely taken it once the next frame has been presented too. Nothing when the trace does
// not tell.
struct InkRange {
  double earliest = 0, latest = 0;
};
std::optional<InkRange> drawn_for(const std::vector<PresentedFrame>& frames, SystemClock::time_point from,
                                  SystemClock::time_point to) {
  std::optional<double> earliest, latest;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    if (frames[k].read_at <= to) latest = std::max(latest.value_or(frames[k].ink), frames[k].ink);
    if (k + 1 < frames.size() && frames[k + 1].presented_at <= from) {
      earliest = std::max(earliest.value_or(frames[k].ink), frames[k].ink);
    }
  }
  if (!earliest || !latest) return std::nullopt;
  return InkRange{*earliest, *latest};
}

class PresenterInk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v WebKitWebDriver >/dev/null && command -v ffmpeg >/dev/null && command -v xterm >/dev/null") != 0) {
      GTEST_SKIP() << "needs WebKitWebDriver, ffmpeg and xterm (scripts/deps.sh)";
    }
    // Rows of text from top to bottom: what a blur must make unreadable.
    terminal_ = std::make_unique<testing::Child>(std::vector<std::string>{
        "xterm", "-bg", "black", "-fg", "white", "-geometry", "80x24+0+1000", "-T", kInkTerminal, "-e", "sh", "-c",
        "i=0; while [ $i -lt 40 ]; do echo \"$i The quick brown fox jumps over the lazy dog 0123456789 WXYZ\"; "
        "i=$((i+1)); done; exec sleep 3600"});
    ASSERT_TRUE(terminal_->started());
    testing::ProgramOptions options;
    options.settings = {{"outputResolution", "720p"}, {"drawCursor", false}, {"hideNonWorkApps", false}};
    options.environment = {{"BRELVANO_LOG", kTraceFilter}};
    program_ = std::make_unique<testing::DrivenProgram>(std::move(options));
    ASSERT_EQ(program_->failure(), "");
    const auto terminal = program_->listed_window(kInkTerminal);
    ASSERT_TRUE(terminal) << "the xterm is not listed";
    terminal_window_ = *terminal;
    const auto started = program_->reply(
        "start_session", {{"request", {{"windows", {*terminal, 9000001}}, {"present", true}}}});
    ASSERT_TRUE(started.value("ok", false)) << started.dump();
    const auto xid = program_->presenter({kInkWidth, kInkHeight});
    ASSERT_TRUE(xid) << "no 1280x720 Brelvano Presenter\n" << program_->log();
    presenter_ = *xid;
    // A Presenter opened with the session starts paused until sharing is resumed.
    program_->call("resume");
    auto state = program_->session_state();
    ASSERT_EQ(state.value("status", ""), "live") << state.dump();
    for (const auto& s : state["sources"]) {
      if (s["window"] == *terminal) terminal_source_ = s["id"];
    }
    ASSERT_NE(terminal_source_, 0u) << state.dump();
    if (const auto& b = state["badge"]; b.is_object()) {
      badge_ = CanvasRect{b["x"].get<double>(), b["y"].get<double>(), b["w"].get<double>(), b["h"].get<double>()};
    }
    // Until the xterm's first frame has come, its placement has no shape yet.
    ASSERT_TRUE(testing::eventually([&] {
      const auto rect = terminal_rect();
      if (!rect) return false;
      const auto grab = testing::grab_window(presenter_);
      return grab && text_variance(*grab, *rect, 0.55, 0.95) > 400.0;
    })) << "the xterm's text never showed on the Presenter";
  }

  std::optional<CanvasRect> terminal_rect() const {
    return testing::placement_of(program_->session_state(), terminal_source_);
  }

  // The variance of the grey level over a band of a rectangle (fractions of its height),
  // inset from its sides: text on black is far above a blurred or filled band.
  static double text_variance(const Grab& grab, const CanvasRect& r, double from, double to) {
    double sum = 0, squares = 0;
    int n = 0;
    for (double y = r.y + r.h * from; y < r.y + r.h * to; y += 1.0) {
      for (double x = r.x + r.w * 0.05; x < r.x + r.w * 0.95; x += 1.0) {
        const auto p = grab.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
        const double v = (p.r + p.g + p.b) / 3.0;
        sum += v;
        squares += v * v;
        ++n;
      }
    }
    if (n == 0) return 0;
    const double mean = sum / n;
    return squares / n - mean * mean;
  }

  // A stroke along a row of the canvas, from `x0` to `x1` (fractions of the canvas), sent in
  // batches of ten points as Studio sends them; gives its id.
  std::uint32_t draw(double x0, double x1, double y) const {
    const auto id = program_->call("ink_begin", {{"point", {{"x", x0}, {"y", y}, {"pressure", 0.5}, {"t", 0}}},
                                                 {"persistent", false}});
    EXPECT_TRUE(id.is_number()) << id.dump();
    nlohmann::json batch = nlohmann::json::array();
    for (int i = 1; i <= 60; ++i) {
      batch.push_back({x0 + (x1 - x0) * i / 60.0, y, 0.5, i * 16});
      if (batch.size() == 10) {
        program_->call("ink_points", {{"stroke", id}, {"points", batch}});
        batch = nlohmann::json::array();
      }
    }
    return id.is_number() ? id.get<std::uint32_t>() : 0;
  }
  void set_tool(const char* tool, bool fading) const {
    program_->call("set_ink_tool", {{"tool", {{"tool", tool}, {"color", "red"}, {"width", 4}, {"fading", fading}}}});
  }

  // The share of points along a canvas row (between x0 and x1, in canvas pixels) with ink red
  // within 3 pixels above or below; the grab starts at `top` of the canvas.
  static double ink_along(const Grab& grab, double x0, double x1, double row, std::uint32_t top = 0) {
    int hit = 0, total = 0;
    for (double x = x0 + 6; x < x1 - 6; x += 4) {
      ++total;
      for (int dy = -3; dy <= 3; ++dy) {
        const double y = row - top + dy;
        if (y < 0) continue;
        if (is_ink_red(grab.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y)))) {
          ++hit;
          break;
        }
      }
    }
    return total ? static_cast<double>(hit) / total : 0;
  }
  // Whether a canvas pixel lies on red that is no ink: the "Live" badge, or the close
  // button of the theme's title bar along the top (56 px of 1080).
  bool on_badge(std::uint32_t x, std::uint32_t y) const {
    if (y < static_cast<std::uint32_t>(std::ceil(56.0 * kInkHeight / 1080.0)) + 2) return true;
    if (!badge_) return false;
    return x + 2 >= badge_->x && x < badge_->x + badge_->w + 2 && y + 2 >= badge_->y && y < badge_->y + badge_->h + 2;
  }
  // The ink-red pixels of a grab, the title bar and the badge left out.
  std::size_t red_pixels(const Grab& grab) const {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < grab.height; ++y) {
      for (std::uint32_t x = 0; x < grab.width; ++x) n += is_ink_red(grab.at(x, y)) && !on_badge(x, y);
    }
    return n;
  }

  std::unique_ptr<testing::Child> terminal_;
  std::unique_ptr<testing::DrivenProgram> program_;
  std::uint64_t terminal_window_ = 0;
  std::uint32_t terminal_source_ = 0;
  unsigned long presenter_ = 0;
  std::optional<CanvasRect> badge_;
};

// A recording of a band of the Presenter around one canvas row while `during` runs, which
// gets the count of frames recorded so far.
struct Band {
  std::uint32_t top = 0;
  std::vector<testing::TimedGrab> frames;
};
template <typename F>
Band record_band(unsigned long presenter, double row, double seconds, F during) {
  Band band;
  band.top = static_cast<std::uint32_t>(std::clamp(row - 12.0, 0.0, kInkHeight - 24.0));
  std::atomic<std::size_t> recorded{0};
  std::thread recorder([&] {
    band.frames = testing::record_window(presenter, {0, band.top, kInkWidth, 24}, seconds, 10, &recorded);
  });
  during(recorded);
  recorder.join();
  return band;
}

// Waits until the recording holds `more` frames beyond those it holds now.
bool recorded_more(const std::atomic<std::size_t>& recorded, std::size_t more) {
  const std::size_t now = recorded.load();
  return testing::eventually([&] { return recorded.load() >= now + more; });
}

// Each grab of a recording but the last (whose grab ends at no known time), with the ink
// times the frame it shows may have been drawn for, relative to `origin`; grabs the trace
// cannot tell are left out.
template <typename F>
void for_each_told_grab(const Band& band, const std::vector<PresentedFrame>& presented, double origin, F check) {
  for (std::size_t i = 0; i + 1 < band.frames.size(); ++i) {
    const auto range = drawn_for(presented, band.frames[i].at, band.frames[i + 1].at);
    if (range) check(band.frames[i].grab, range->earliest - origin, range->latest - origin);
  }
}

TEST_F(PresenterInk, PenStrokesShowFadeOnTimeOrStayLaserGoesAndInkFollowsItsWindow) {
  const auto rect = terminal_rect();
  ASSERT_TRUE(rect);
  const double row = rect->y + rect->h * 0.5;
  const double x0 = rect->x + rect->w * 0.15, x1 = rect->x + rect->w * 0.85;

  // The default pen (fading, fadeDelaySecs 3): drawn, then ended once the recording runs.
  std::uint32_t pen = 0;
  const auto fading = record_band(presenter_, row, 12.0, [&](const std::atomic<std::size_t>& recorded) {
    pen = draw(x0 / kInkWidth, x1 / kInkWidth, row / kInkHeight);
    EXPECT_TRUE(recorded_more(recorded, 5)) << "ffmpeg recorded nothing";
    program_->call("ink_end", {{"stroke", pen}});
  });
  ASSERT_FALSE(fading.frames.empty()) << "ffmpeg recorded nothing";
  std::string log = program_->log();
  auto presented = presented_frames(log);
  const auto pen_end = stroke_time(log, pen, "ended");
  ASSERT_TRUE(pen_end) << "the program traced no end of stroke " << pen;
  ASSERT_FALSE(presented.empty()) << "the program traced no presented frame";
  // Each grab against the ink times its frame was drawn for, counted from the stroke's end:
  // fully there until the delay has run; from 0.3 s into the fade (opacity 0.4 at most) no
  // longer the pen's red; once the fade is over, no red at all where it lay.
  const auto red_along = [&](const Grab& grab) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < grab.height; ++y) {
      for (auto x = static_cast<std::uint32_t>(x0); x < static_cast<std::uint32_t>(x1); ++x) {
        n += is_reddish(grab.at(x, y)) && !on_badge(x, y + fading.top);
      }
    }
    return n;
  };
  int there = 0, fading_out = 0, gone = 0;
  double there_until = -1, gone_from = -1;
  for_each_told_grab(fading, presented, *pen_end, [&](const Grab& grab, double earliest, double latest) {
    if (earliest >= 0 && latest <= kFadeDelay) {
      EXPECT_GT(ink_along(grab, x0, x1, row, fading.top), 0.8)
          << "a frame drawn " << earliest << ".." << latest << " s after the end lacks the stroke";
      ++there;
      there_until = std::max(there_until, latest);
    }
    if (earliest >= kFadeDelay + 0.3) {
      EXPECT_LT(ink_along(grab, x0, x1, row, fading.top), 0.05)
          << "a frame drawn " << earliest << ".." << latest << " s after the end still shows the stroke in full";
      ++fading_out;
    }
    if (earliest >= kFadeDelay + kFadeLength) {
      EXPECT_EQ(red_along(grab), 0u) << "a frame drawn " << earliest << ".." << latest
                                     << " s after the end still shows the faded stroke";
      if (gone_from < 0) gone_from = earliest;
      ++gone;
    }
  });
  // Where the Presenter paused longest after the end, for the figures printed below.
  double pause = 0, pause_at = 0;
  for (std::size_t k = 1; k < presented.size(); ++k) {
    const double gap = presented[k].ink - presented[k - 1].ink;
    if (presented[k - 1].ink >= *pen_end && gap > pause) {
      pause = gap;
      pause_at = presented[k - 1].ink - *pen_end;
    }
  }
  std::cout << "the longest pause between frames after the end: " << pause << " s, from " << pause_at
            << " s after it\n";
  std::cout << presented.size() << " frames traced; the pen stroke was there in " << there
            << " grabs, the last drawn up to " << there_until << " s after its end, and gone in " << gone
            << ", the first drawn from " << gone_from << " s\n";
  EXPECT_GT(there, 0) << "no grab of a frame drawn within the fade delay";
  EXPECT_GT(fading_out, 0) << "no grab of a frame drawn late in the fade";
  EXPECT_GT(gone, 0) << "no grab of a frame drawn after the fade";

  // The laser: there while it is drawn, gone once it has faded, 0.5 s after its end.
  set_tool("laser", true);
  const double laser_row = rect->y + rect->h * 0.3;
  std::uint32_t laser_stroke = 0;
  const auto laser = record_band(presenter_, laser_row, 10.0, [&](const std::atomic<std::size_t>& recorded) {
    EXPECT_TRUE(recorded_more(recorded, 1)) << "ffmpeg recorded nothing";
    laser_stroke = draw(x0 / kInkWidth, x1 / kInkWidth, laser_row / kInkHeight);
    EXPECT_TRUE(recorded_more(recorded, 10)) << "ffmpeg stopped recording";
    program_->call("ink_end", {{"stroke", laser_stroke}});
  });
  log = program_->log();
  presented = presented_frames(log);
  const auto laser_in = stroke_time(log, laser_stroke, "stored");
  const auto laser_end = stroke_time(log, laser_stroke, "ended");
  ASSERT_TRUE(laser_in && laser_end) << "the program traced no times of stroke " << laser_stroke;
  // Only the xterm's cell: the test pattern beside it has colours of its own.
  const auto laser_red = [&](const Grab& grab) {
    std::size_t n = 0;
    for (std::uint32_t y = 0; y < grab.height; ++y) {
      for (auto x = static_cast<std::uint32_t>(rect->x); x < static_cast<std::uint32_t>(rect->x + rect->w); ++x) {
        n += is_reddish(grab.at(x, y)) && !on_badge(x, y + laser.top);
      }
    }
    return n;
  };
  int drawn = 0, after = 0;
  for_each_told_grab(laser, presented, *laser_end, [&](const Grab& grab, double earliest, double latest) {
    if (earliest >= *laser_in - *laser_end && latest <= 0) {
      EXPECT_GE(laser_red(grab), 20u) << "the laser is missing from a frame drawn " << -latest << ".." << -earliest
                                      << " s before its end";
      ++drawn;
    }
    if (earliest >= kFadeLength) {
      EXPECT_LE(laser_red(grab), 2u) << "the laser still shows in a frame drawn " << earliest << ".." << latest
                                     << " s after its end";
      ++after;
    }
  });
  std::cout << "the laser was there in " << drawn << " grabs while drawn and gone in " << after << " after\n";
  EXPECT_GT(drawn, 0) << "no grab of a frame drawn while the laser was";
  EXPECT_GT(after, 0) << "no grab of a frame drawn after the laser faded";

  // With fading off, a pen stroke stays.
  set_tool("pen", false);
  const double stay_row = rect->y + rect->h * 0.7;
  const auto kept = draw(x0 / kInkWidth, x1 / kInkWidth, stay_row / kInkHeight);
  program_->call("ink_end", {{"stroke", kept}});
  std::this_thread::sleep_for(4500ms);
  const auto later = testing::grab_window(presenter_);
  ASSERT_TRUE(later);
  EXPECT_GT(ink_along(*later, x0, x1, stay_row), 0.8) << "a stroke drawn with fading off went";

  // Another layout moves and resizes the xterm's cell; its ink lies in the new cell, at the
  // same place on the window's content.
  program_->call("set_layout", {{"layout", "focusFilmstrip"}});
  std::optional<CanvasRect> moved;
  ASSERT_TRUE(testing::eventually([&] {
    moved = terminal_rect();
    return moved && (std::abs(moved->x - rect->x) > 8 || std::abs(moved->w - rect->w) > 8);
  })) << "focusFilmstrip left the xterm's cell where it was";
  const double new_row = moved->y + moved->h * 0.7;
  const double n0 = moved->x + moved->w * 0.15, n1 = moved->x + moved->w * 0.85;
  std::optional<Grab> relaid;
  // The layout change is animated; the stroke settles with it.
  EXPECT_TRUE(testing::eventually([&] {
    relaid = testing::grab_window(presenter_);
    return relaid && ink_along(*relaid, n0, n1, new_row) > 0.8;
  })) << "the kept stroke is not where the xterm's content went";
  // A stroke begun on the xterm now lies inside its new cell, and nowhere else.
  program_->call("clear_ink");
  set_tool("pen", false);
  const double begun_row = moved->y + moved->h * 0.4;
  program_->call("ink_end", {{"stroke", draw(n0 / kInkWidth, n1 / kInkWidth, begun_row / kInkHeight)}});
  std::size_t inside = 0, outside = 0;
  std::pair<std::uint32_t, std::uint32_t> stray{0, 0};
  EXPECT_TRUE(testing::eventually([&] {
    relaid = testing::grab_window(presenter_);
    if (!relaid || ink_along(*relaid, n0, n1, begun_row) < 0.8) return false;
    inside = outside = 0;
    for (std::uint32_t y = 0; y < relaid->height; ++y) {
      for (std::uint32_t x = 0; x < relaid->width; ++x) {
        if (!is_ink_red(relaid->at(x, y)) || on_badge(x, y)) continue;
        const bool in = x >= moved->x && x < moved->x + moved->w && y >= moved->y && y < moved->y + moved->h;
        ++(in ? inside : outside);
        if (!in) stray = {x, y};
      }
    }
    return outside == 0;
  })) << inside << " ink pixels inside the new cell, " << outside << " outside, as at " << stray.first << ","
       << stray.second << "; the cell " << moved->x << "," << moved->y << " " << moved->w << "x" << moved->h;
  EXPECT_GT(inside, 100u);
}

TEST_F(PresenterInk, UndoAndClearTellStudioBeforeTheyReplyAndRemoveEveryStroke) {
  const auto rect = terminal_rect();
  ASSERT_TRUE(rect);
  const double x0 = rect->x + rect->w * 0.2, x1 = rect->x + rect->w * 0.8;
  set_tool("pen", false);
  const double pen_row = rect->y + rect->h * 0.3;
  const auto pen = draw(x0 / kInkWidth, x1 / kInkWidth, pen_row / kInkHeight);
  program_->call("ink_end", {{"stroke", pen}});
  set_tool("laser", true);
  const auto laser = draw(x0 / kInkWidth, x1 / kInkWidth, (rect->y + rect->h * 0.6) / kInkHeight);
  program_->call("ink_end", {{"stroke", laser}});

  // The page hears what Studio hears, in order with the command's own answer.
  const auto order_of = [&](const std::string& command) {
    return program_->studio().run(
        "const seen = []; const ipc = window.__BRELVANO_IPC__;"
        "Promise.resolve(ipc.listen('ink_command', (e) => seen.push(typeof e === 'string' ? JSON.parse(e) : e)))"
        ".then((stop) => ipc.invoke(arguments[0], {}).then(() => { seen.push('reply');"
        "  if (typeof stop === 'function') stop(); done(seen); }, (e) => done({error: e})));",
        nlohmann::json::array({command}));
  };
  const auto undo = order_of("undo_ink");
  ASSERT_TRUE(undo.is_array()) << undo.dump();
  ASSERT_EQ(undo.size(), 2u) << undo.dump();
  EXPECT_EQ(undo[0], (nlohmann::json{{"op", "undo"}, {"scope", "all"}, {"stroke", pen}}));
  EXPECT_EQ(undo[1], "reply");
  std::optional<Grab> grab;
  EXPECT_TRUE(testing::eventually([&] {
    grab = testing::grab_window(presenter_);
    return grab && ink_along(*grab, x0, x1, pen_row) < 0.05;
  })) << "the undone pen stroke still shows";

  // Clear takes open and persistent strokes too.
  set_tool("pen", false);
  program_->call("ink_end", {{"stroke", draw(x0 / kInkWidth, x1 / kInkWidth, pen_row / kInkHeight)}});
  const double open_row = rect->y + rect->h * 0.8;
  draw(x0 / kInkWidth, x1 / kInkWidth, open_row / kInkHeight);  // never ended
  ASSERT_TRUE(testing::eventually([&] {
    grab = testing::grab_window(presenter_);
    return grab && ink_along(*grab, x0, x1, pen_row) > 0.8 && ink_along(*grab, x0, x1, open_row) > 0.8;
  })) << "the strokes to clear never showed";
  const auto clear = order_of("clear_ink");
  ASSERT_TRUE(clear.is_array()) << clear.dump();
  ASSERT_EQ(clear.size(), 2u) << clear.dump();
  EXPECT_EQ(clear[0], (nlohmann::json{{"op", "clear"}, {"scope", "all"}}));
  EXPECT_EQ(clear[1], "reply");
  EXPECT_TRUE(testing::eventually([&] {
    grab = testing::grab_window(presenter_);
    return grab && red_pixels(*grab) == 0;
  })) << "ink left after clear_ink";
}

TEST_F(PresenterInk, ABlurRegionHidesTheTopOfTheTextAndStaysOnItWhenTheWindowMovesAndShrinks) {
  const auto rect = terminal_rect();
  ASSERT_TRUE(rect);
  const auto region = program_->call(
      "add_blur_region", {{"source", terminal_source_}, {"rect", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 0.5}}}, {"style", "blur"}});
  ASSERT_TRUE(region.is_number()) << region.dump();

  // The blurred half against the readable half of the same text.
  const auto hides_top = [&](double at_most_share) {
    double top = 0, bottom = 0;
    const bool ok = testing::eventually([&] {
      const auto r = terminal_rect();
      const auto grab = testing::grab_window(presenter_);
      if (!r || !grab) return false;
      top = text_variance(*grab, *r, 0.05, 0.45);
      bottom = text_variance(*grab, *r, 0.55, 0.95);
      return bottom > 400.0 && top < bottom * at_most_share;
    });
    EXPECT_TRUE(ok) << "variance of the top half " << top << ", of the bottom half " << bottom;
    return ok;
  };
  EXPECT_TRUE(hides_top(0.15));

  // Solid fill: the top half is one flat colour.
  program_->call("update_blur_region", {{"region", region}, {"rect", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 0.5}}},
                                        {"style", "solidFill"}});
  EXPECT_TRUE(hides_top(0.001));

  // Moved, then made smaller: the region is kept in the window's own fractions, so it covers
  // the top of the same text.
  program_->call("update_blur_region", {{"region", region}, {"rect", {{"x", 0}, {"y", 0}, {"w", 1}, {"h", 0.5}}},
                                        {"style", "blur"}});
  ASSERT_TRUE(hides_top(0.15));
  const std::string terminal = std::string("xdotool search --name '^") + kInkTerminal + "$' ";
  ASSERT_EQ(std::system((terminal + "windowmove 400 1250").c_str()), 0);
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(hides_top(0.15)) << "after the move";
  ASSERT_EQ(std::system((terminal + "windowsize 400 240").c_str()), 0);
  const auto before = *rect;
  std::optional<CanvasRect> resized;
  ASSERT_TRUE(testing::eventually([&] {
    resized = terminal_rect();
    return resized && std::abs(resized->w / resized->h - before.w / before.h) > 0.05;
  })) << "the xterm's placement kept its shape after windowsize";
  EXPECT_TRUE(hides_top(0.15)) << "after the resize";
}

}  // namespace
}  // namespace brelvano::app
