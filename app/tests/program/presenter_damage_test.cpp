// A Live canvas of a still window draws only when its picture changes, and nothing it
// skips may leave the meeting a stale picture: the real program, a Live 720p session of one
// xterm, the Presenter read back with ffmpeg's x11grab. X keeps a window's content only
// while nothing covers it when no compositing manager runs, so a window dragged across the
// Presenter must be drawn over again; with one running, the picture must stay as well.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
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

class PresenterDamage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (std::system("command -v WebKitWebDriver >/dev/null && command -v ffmpeg >/dev/null && command -v xterm "
                    ">/dev/null && command -v xdotool >/dev/null") != 0) {
      GTEST_SKIP() << "needs WebKitWebDriver, ffmpeg, xterm and xdotool (scripts/deps.sh)";
    }
    if (GetParam()) {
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

  void TearDown() override { std::filesystem::remove(flag_); }

  // Waits until the Presenter takes no more frames for two seconds: nothing changes, so the
  // canvas stopped drawing.
  bool settled() const {
    std::size_t last = presented(program_->log());
    int still = 0;
    return testing::eventually([&] {
      std::this_thread::sleep_for(200ms);
      const std::size_t now = presented(program_->log());
      still = now == last ? still + 1 : 0;
      last = now;
      return still >= 10;
    });
  }

  std::unique_ptr<testing::Child> compositor_;
  std::unique_ptr<testing::Child> terminal_;
  std::unique_ptr<testing::DrivenProgram> program_;
  std::uint64_t terminal_window_ = 0;
  unsigned long presenter_ = 0;
  std::optional<CanvasRect> rect_;
  std::filesystem::path flag_;
};

TEST_P(PresenterDamage, AStillWindowThatChangesOnceShowsTheChange) {
  ASSERT_TRUE(settled()) << "the canvas kept drawing a still window\n" << program_->log();
  const std::size_t settled_at = presented(program_->log());
  std::this_thread::sleep_for(10s);  // ten seconds of stillness
  const std::size_t before = presented(program_->log());
  EXPECT_EQ(before, settled_at) << "frames drawn while nothing changed";
  // The terminal's whole screen turns white (reverse video) once.
  std::ofstream(flag_) << "go";
  ASSERT_TRUE(testing::eventually([&] { return presented(program_->log()) > before; }))
      << "no frame was drawn after the change\n" << program_->log();
  // Once the frames after the change are done, the Presenter shows the new picture.
  ASSERT_TRUE(settled());
  const auto grab = testing::grab_window(presenter_);
  ASSERT_TRUE(grab);
  EXPECT_GT(share(*grab, *rect_, whitish), 0.9) << "the Presenter shows the picture from before the change";
}

TEST_P(PresenterDamage, AWindowDraggedAcrossThePresenterLeavesNoTrace) {
  ASSERT_TRUE(settled()) << "the canvas kept drawing a still window\n" << program_->log();
  testing::Child intruder({"xterm", "-bg", "magenta", "-geometry", "40x12+0+900", "-T", kIntruder, "-e", "sleep",
                           "3600"});
  ASSERT_TRUE(intruder.started());
  std::optional<unsigned long> window;
  ASSERT_TRUE(testing::eventually([&] {
    return (window = testing::find_window_by_name(std::string("^") + kIntruder + "$")).has_value();
  }));
  // Over the middle of the xterm's cell on the Presenter, then away again, in steps as a drag.
  const auto origin = testing::run_command("xdotool getwindowgeometry " + std::to_string(presenter_));
  int px = 0, py = 0;
  if (const auto at = origin.find("Position: "); at != std::string::npos) {
    std::sscanf(origin.c_str() + at, "Position: %d,%d", &px, &py);
  }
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

}  // namespace
}  // namespace brelvano::app
