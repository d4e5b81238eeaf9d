// A Live canvas of a still window draws only when its picture changes, and nothing it
// skips may leave the meeting a stale picture: the real program, a Live 720p session of one
// xterm, the Presenter read back with ffmpeg's x11grab. X keeps a window's content only
// while nothing covers it when no compositing manager runs, so a window dragged across the
// Presenter must be drawn over again; with one running, the picture must stay as well. Once
// the share has ended, the Presenter kept open is idle: the same holds for its holding picture.
// Every wait is for what the frame trace and the grabs show, bounded, never for a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "program/driven_program.hpp"

namespace brelvano::app {
namespace {

using namespace std::chrono_literals;
using testing::CanvasRect;
using testing::Grab;

constexpr std::uint32_t kDamageWidth = 1280;
constexpr std::uint32_t kDamageHeight = 720;
constexpr const char* kTerminal = "Still terminal";
constexpr const char* kIntruder = "Passing window";

// The frames the Presenter took so far, from the frame trace.
std::size_t presented(const std::string& log) {
  std::size_t n = 0;
  for (auto at = log.find("presented frame "); at != std::string::npos; at = log.find("presented frame ", at + 1)) ++n;
  return n;
}

// The share of a rectangle's sampled pixels for which `is` holds.
template <typename Is>
double share(const Grab& grab, const CanvasRect& r, Is is) {
  int n = 0, hits = 0;
  for (double y = r.y + r.h * 0.2; y < r.y + r.h * 0.8; y += 7.0) {
    for (double x = r.x + r.w * 0.2; x < r.x + r.w * 0.8; x += 7.0) {
      ++n;
      hits += is(grab.at(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y))) ? 1 : 0;
    }
  }
  return n > 0 ? static_cast<double>(hits) / n : 0.0;
}
bool whitish(Grab::Rgb p) { return p.r > 200 && p.g > 200 && p.b > 200; }
bool blackish(Grab::Rgb p) { return p.r < 40 && p.g < 40 && p.b < 40; }
bool magenta(Grab::Rgb p) { return p.r > 200 && p.g < 60 && p.b > 200; }

// What a grab of the Presenter must show.
using Shows = std::function<bool(const Grab&)>;

// The holding picture of the default theme: its background colour over most of the window,
// sampled from edge to edge.
constexpr Grab::Rgb kHoldingBackground{0x1e, 0x8e, 0x5a};
bool shows_holding_picture(const Grab& grab) {
  int n = 0, hits = 0;
  for (std::uint32_t y = 4; y < grab.height; y += 16) {
    for (std::uint32_t x = 4; x < grab.width; x += 16) {
      ++n;
      hits += testing::near_colour(grab.at(x, y), kHoldingBackground, 24) ? 1 : 0;
    }
  }
  return n > 0 && hits > n * 8 / 10;
}

// The Presenter as a meeting app reads it, beside the frames the frame trace shows it took.
class PresenterReader {
 public:
  PresenterReader(const testing::DrivenProgram& program, unsigned long presenter)
      : program_(program), presenter_(presenter) {}

  std::size_t frames() const { return presented(program_.log()); }

  // Waits until `grabs` grabs in a row show what `shows` holds while the frame trace shows no
  // frame taken from before the first to after the last: the canvas stopped drawing.
  bool still(const Shows& shows, int grabs = 5, std::chrono::seconds bound = 15s) const {
    return testing::eventually(
        [&] {
          const std::size_t at = frames();
          for (int i = 0; i < grabs; ++i) {
            const auto grab = testing::grab_window(presenter_);
            if (!grab || !shows(*grab)) return false;
          }
          return frames() == at;
        },
        bound);
  }

  // Waits for the frame trace to show a frame after the first `seen`, then grabs the
  // Presenter, until a grab shows what `shows` holds. The count is read before each grab, so
  // that a frame taken while the grab was under way is waited for and grabbed again. False
  // when no more frames come, or none that shows it, within `bound`.
  bool drawn_then_shows(std::size_t seen, const Shows& shows, std::chrono::seconds bound = 15s) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms || !testing::eventually([&] { return frames() > seen; }, left)) return false;
      seen = frames();
      const auto grab = testing::grab_window(presenter_);
      if (grab && shows(*grab)) return true;
    }
  }

 private:
  const testing::DrivenProgram& program_;
  unsigned long presenter_;
};

// A Live 720p session of one still xterm (black, until the test makes its flag file) with
// its Presenter, optionally beside a compositing manager.
class LivePresenter : public ::testing::Test {
 protected:
  void start(bool compositing) {
    if (std::system("command -v WebKitWebDriver >/dev/null && command -v ffmpeg >/dev/null && command -v xterm "
                    ">/dev/null && command -v xdotool >/dev/null") != 0) {
      GTEST_SKIP() << "needs WebKitWebDriver, ffmpeg, xterm and xdotool (scripts/deps.sh)";
    }
    if (compositing) {
      if (std::system("command -v xcompmgr >/dev/null") != 0) GTEST_SKIP() << "needs xcompmgr (scripts/deps.sh)";
      compositor_ = std::make_unique<testing::Child>(std::vector<std::string>{"xcompmgr"});
      ASSERT_TRUE(compositor_->started());
    }
    // Black until the test makes its flag file, then the whole screen turns white (reverse
    // video), once.
    flag_ = std::filesystem::temp_directory_path() / ("brelvano-damage-" + std::to_string(::getpid()));
    std::filesystem::remove(flag_);
    terminal_ = std::make_unique<testing::Child>(std::vector<std::string>{
        "xterm", "-bg", "black", "-fg", "white", "-geometry", "80x24+0+1000", "-T", kTerminal, "-e", "sh", "-c",
        "while [ ! -e '" + flag_.string() + "' ]; do sleep 0.2; done; printf '\\033[?5h'; exec sleep 3600"});
    ASSERT_TRUE(terminal_->started());
    testing::ProgramOptions options;
    options.settings = {{"outputResolution", "720p"}, {"drawCursor", false}, {"hideNonWorkApps", false}};
    options.environment = {{"BRELVANO_LOG", "info,brelvano_app_lib::runtime::canvas::frames=trace"}};
    program_ = std::make_unique<testing::DrivenProgram>(std::move(options));
    ASSERT_EQ(program_->failure(), "");
    const auto terminal = program_->listed_window(kTerminal);
    ASSERT_TRUE(terminal) << "the xterm is not listed";
    terminal_window_ = *terminal;
    const auto started =
        program_->reply("start_session", {{"request", {{"windows", {*terminal}}, {"present", true}}}});
    ASSERT_TRUE(started.value("ok", false)) << started.dump();
    const auto xid = program_->presenter({kDamageWidth, kDamageHeight});
    ASSERT_TRUE(xid) << "no 1280x720 Brelvano Presenter\n" << program_->log();
    presenter_ = *xid;
    reader_ = std::make_unique<PresenterReader>(*program_, presenter_);
    program_->call("resume");
    const auto state = program_->session_state();
    ASSERT_EQ(state.value("status", ""), "live") << state.dump();
    const auto source = state["sources"].at(0)["id"].get<std::uint32_t>();
    ASSERT_TRUE(testing::eventually([&] {
      rect_ = testing::placement_of(program_->session_state(), source);
      if (!rect_ || rect_->w < 100) return false;
      const auto grab = testing::grab_window(presenter_);
      return grab && share(*grab, *rect_, blackish) > 0.9;
    })) << "the xterm never showed on the Presenter";
  }

  void TearDown() override {
    if (!flag_.empty()) std::filesystem::remove(flag_);
  }

  // The xterm's cell on the Presenter shows what `is` holds for its pixels.
  Shows cell_shows(bool (*is)(Grab::Rgb), double at_least = 0.9) const {
    return [this, is, at_least](const Grab& grab) { return share(grab, *rect_, is) > at_least; };
  }

  // The Presenter's top left corner on the root.
  std::pair<int, int> presenter_origin() const {
    const auto origin = testing::run_command("xdotool getwindowgeometry " + std::to_string(presenter_));
    int px = 0, py = 0;
    if (const auto at = origin.find("Position: "); at != std::string::npos) {
      std::sscanf(origin.c_str() + at, "Position: %d,%d", &px, &py);
    }
    return {px, py};
  }

  std::unique_ptr<testing::Child> compositor_;
  std::unique_ptr<testing::Child> terminal_;
  std::unique_ptr<testing::DrivenProgram> program_;
  std::unique_ptr<PresenterReader> reader_;
  std::uint64_t terminal_window_ = 0;
  unsigned long presenter_ = 0;
  std::optional<CanvasRect> rect_;
  std::filesystem::path flag_;
};

class PresenterDamage : public LivePresenter, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override { start(GetParam()); }
};

TEST_P(PresenterDamage, AStillWindowThatChangesOnceShowsTheChange) {
  ASSERT_TRUE(reader_->still(cell_shows(blackish))) << "the canvas kept drawing a still window\n" << program_->log();
  const std::size_t before = reader_->frames();
  // The terminal's whole screen turns white (reverse video) once.
  std::ofstream(flag_) << "go";
  ASSERT_TRUE(reader_->drawn_then_shows(before, cell_shows(whitish)))
      << "no frame drawn after the change shows it\n" << program_->log();
  EXPECT_TRUE(reader_->still(cell_shows(whitish))) << "the canvas kept drawing once the change was shown";
}

TEST_P(PresenterDamage, AWindowDraggedAcrossThePresenterLeavesNoTrace) {
  ASSERT_TRUE(reader_->still(cell_shows(blackish))) << "the canvas kept drawing a still window\n" << program_->log();
  testing::Child intruder({"xterm", "-bg", "magenta", "-geometry", "40x12+0+900", "-T", kIntruder, "-e", "sleep",
                           "3600"});
  ASSERT_TRUE(intruder.started());
  std::optional<unsigned long> window;
  ASSERT_TRUE(testing::eventually([&] {
    return (window = testing::find_window_by_name(std::string("^") + kIntruder + "$")).has_value();
  }));
  // Over the middle of the xterm's cell on the Presenter, then away again, in steps as a drag.
  const auto [px, py] = presenter_origin();
  const int cx = px + static_cast<int>(rect_->x + rect_->w * 0.3);
  const int cy = py + static_cast<int>(rect_->y + rect_->h * 0.3);
  for (int step = 0; step <= 4; ++step) {
    (void)testing::run_command("xdotool windowmove --sync " + std::to_string(*window) + " " +
                               std::to_string(cx + step * 40) + " " + std::to_string(cy) + " 2>/dev/null");
    std::this_thread::sleep_for(100ms);
  }
  const auto over = testing::grab_window(presenter_);
  ASSERT_TRUE(over);
  (void)testing::run_command("xdotool windowmove --sync " + std::to_string(*window) + " 0 900 2>/dev/null");
  // The canvas underneath is drawn again: no magenta stays where the window passed.
  EXPECT_TRUE(testing::eventually([&] {
    const auto grab = testing::grab_window(presenter_);
    return grab && share(*grab, *rect_, magenta) == 0.0 && share(*grab, *rect_, blackish) > 0.9;
  })) << "the passing window left its trace on the Presenter\n"
      << program_->log();
}

INSTANTIATE_TEST_SUITE_P(CompositingManager, PresenterDamage, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "WithXcompmgr" : "WithoutXcompmgr"; });

// The share ended and the Presenter kept open, blank: the canvas is idle and draws only when
// asked. Without a compositing manager X keeps none of the Presenter's pixels that another
// window covered, so each uncovering must be drawn again, or the meeting sees what covered it.
class IdlePresenterDamage : public LivePresenter {
 protected:
  void SetUp() override {
    start(false);
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(program_->invoke("stop_session"), "ok null");
    ASSERT_TRUE(testing::eventually([&] { return program_->last_state()["status"] == "idle"; }))
        << program_->last_state().dump();
    ASSERT_EQ(testing::find_window_by_name("^Brelvano Presenter$"), std::optional<unsigned long>(presenter_))
        << "the Presenter stays open";
    // Drawn once for the end, uncovered, and then nothing more.
    ASSERT_TRUE(reader_->still(shows_holding_picture)) << "the Presenter never settled on its holding picture\n"
                                                       << program_->log();
  }
};

TEST_F(IdlePresenterDamage, AWindowMovedAcrossAndARaiseOverStudioLeaveTheHoldingPicture) {
  testing::Child intruder({"xterm", "-bg", "magenta", "-geometry", "40x12+0+900", "-T", kIntruder, "-e", "sleep",
                           "3600"});
  ASSERT_TRUE(intruder.started());
  std::optional<unsigned long> window;
  ASSERT_TRUE(testing::eventually([&] {
    return (window = testing::find_window_by_name(std::string("^") + kIntruder + "$")).has_value();
  }));
  const auto [px, py] = presenter_origin();
  const auto move_intruder = [&](int x, int y) {
    (void)testing::run_command("xdotool windowmove --sync " + std::to_string(*window) + " " + std::to_string(x) +
                               " " + std::to_string(y) + " 2>/dev/null");
  };
  // Across the Presenter in steps, as a drag, and away again.
  for (int step = 0; step <= 4; ++step) move_intruder(px + 200 + step * 150, py + 200);
  std::size_t seen = reader_->frames();
  move_intruder(0, 900);
  EXPECT_TRUE(reader_->drawn_then_shows(seen, shows_holding_picture))
      << "the passing window's trace stays on the idle Presenter\n" << program_->log();

  // Studio over the Presenter, then the Presenter raised over Studio, once the canvas has
  // stopped drawing again, whatever the Presenter shows.
  ASSERT_TRUE(reader_->still([](const Grab&) { return true; })) << "the idle canvas kept drawing";
  const auto studio = testing::find_window_by_name("^Brelvano Studio$");
  ASSERT_TRUE(studio);
  (void)testing::run_command("xdotool windowmove --sync " + std::to_string(*studio) + " " + std::to_string(px + 100) +
                             " " + std::to_string(py + 80) + " windowactivate --sync " + std::to_string(*studio) +
                             " 2>/dev/null");
  ASSERT_TRUE(testing::eventually([&] {
    const auto grab = testing::grab_window(presenter_);
    return grab && !shows_holding_picture(*grab);
  })) << "Studio never covered the Presenter";
  seen = reader_->frames();
  (void)testing::run_command("xdotool windowactivate --sync " + std::to_string(presenter_) + " 2>/dev/null");
  EXPECT_TRUE(reader_->drawn_then_shows(seen, shows_holding_picture))
      << "the idle Presenter raised over Studio still shows Studio's page\n" << program_->log();
}

}  // namespace
}  // namespace brelvano::app
