// Fitting, 1:1 and restoring one window: the reply's words and sizes, and the action over
// the fake window server, through the records it leaves and the events Studio gets.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "runtime/window_size/resize_steps.hpp"
#include "runtime/window_size/window_size_action.hpp"
#include "runtime/window_size/window_size_result.hpp"
#include "support/log_capture.hpp"
#include "window_size_fixture.hpp"

namespace brelvano::app {
namespace {

using testing::kClient;
using testing::kOther;
using testing::kXterm;
using testing::LogCapture;
using ResizeKind = platform::WindowResizeError::Kind;

// Builds the target the result is judged against. Ratio and the 1:1 flag default to "no claim",
// which is what fits and restores pass.
FitTarget asked(core::Rect frame, float ratio = 0.0f, bool one_to_one = false) { return {frame, ratio, one_to_one}; }

// Pins both the wording and the rule behind each flag. A fit that moved but kept its size is still
// Info, yet not exact. A restore one point off in y (101 for 100) counts as exact, while a width
// of 998.4 for 1000 does not.
TEST(WindowSizeResultWords, MessagesAndLevelsForEveryOutcome) {
  // cw and ch are the cell's size in shared pixels and scale is the screen's. For the small cell,
  // 300 × 150 at scale 2, a 320 × 160 window has 640 × 320 pixels, so 300 / 640 is about 0.469,
  // which the message rounds to 47%.
  const struct {
    std::string_view what;
    WindowSizeAction action;
    FitTarget requested;
    float cw, ch, scale;
    core::Rect actual;
    ToastLevel level;
    std::string_view message;
    bool exact, one_to_one;
  } cases[] = {
      {"a fit on target", WindowSizeAction::FitToCell, asked({4, 165, 1193, 671}), 1600, 900, 1, {4, 165, 1193, 671},
       ToastLevel::Info, "Notes now has the shape of its cell. Persistent ink on it was cleared.", true, false},
      {"a fit that moved but kept its size", WindowSizeAction::FitToCell, asked({4, 165, 1193, 671}), 1600, 900, 1,
       {40, 165, 1193, 671.5f}, ToastLevel::Info,
       "Notes now has the shape of its cell. Persistent ink on it was cleared.", false, false},
      {"a short fit", WindowSizeAction::FitToCell, asked({4, 165, 1193, 671}), 1600, 900, 1, {4, 165, 1100, 671},
       ToastLevel::Warn, "Notes only went to 1100\u00d7671 (asked for 1193\u00d7671). Its shape is 8% off the cell's.",
       false, false},
      {"a short fit of the right shape", WindowSizeAction::FitToCell, asked({0, 0, 1600, 900}), 1600, 900, 1,
       {0, 0, 800, 450}, ToastLevel::Warn,
       "Notes only went to 800\u00d7450 (asked for 1600\u00d7900). Its shape matches the cell.", false, false},
      {"1:1 reached", WindowSizeAction::Sharpest, asked({0, 0, 960, 540}, 1, true), 1920, 1080, 2, {0, 0, 960, 540},
       ToastLevel::Info, "Notes is now 1:1: one window pixel per shared pixel.", true, true},
      {"1:1 asked but not reached", WindowSizeAction::Sharpest, asked({0, 0, 960, 540}, 1, true), 1920, 1080, 2,
       {0, 0, 900, 540}, ToastLevel::Warn,
       "Notes only went to 900\u00d7540 (asked for 960\u00d7540), so it isn't exactly 1:1: shown at 100% to viewers.",
       false, false},
      {"a cell bigger than the screen", WindowSizeAction::Sharpest, asked({0, 25, 1440, 810}, 1920.0f / 1440.0f), 1920,
       1080, 1, {0, 25, 1440, 810}, ToastLevel::Warn,
       "Notes can't be 1:1 on this screen: its cell needs a bigger window than fits. It's now the largest that fits, "
       "shown at 133% to viewers.",
       true, false},
      {"a cell smaller than a window", WindowSizeAction::Sharpest, asked({0, 0, 320, 160}, 150.0f / 320.0f), 300, 150,
       2, {0, 0, 320, 160}, ToastLevel::Warn,
       "Notes can't be 1:1: its cell is smaller than a window can be. It's now as small as it goes, shown at 47% to "
       "viewers.",
       true, false},
      {"a restore", WindowSizeAction::Restore, asked({100, 100, 1000, 800}), 0, 0, 1, {100, 101, 1000, 800},
       ToastLevel::Info, "Notes is back to its original size.", true, false},
      {"a short restore", WindowSizeAction::Restore, asked({100, 100, 1000, 800}), 0, 0, 1, {100, 100, 998.4f, 800},
       ToastLevel::Warn, "Notes only went back to 998\u00d7800 (it was 1000\u00d7800).", false, false},
  };
  for (const auto& c : cases) {
    // Pure computation without a server. In the short fit, 1100 / 671 is about 1.64 against the
    // cell's 1600 / 900, about 1.78, which gives the 8% in the message.
    const auto r = build_window_size_result(3, "Notes", c.action, c.requested, c.cw, c.ch, c.scale, c.actual);
    EXPECT_EQ(r.message, c.message) << c.what;
    EXPECT_EQ(r.level, c.level) << c.what;
    EXPECT_EQ(r.exact, c.exact) << c.what;
    EXPECT_EQ(r.one_to_one, c.one_to_one) << c.what;
    if (c.action == WindowSizeAction::Restore) {
      // A restore passes a cell of 0 × 0, so there is no ratio to compute and the field has to
      // stay 0.
      EXPECT_EQ(r.pixel_ratio, 0.0f) << c.what;
    }
  }
}

TEST(WindowSizeResultWords, SizesRoundHalvesAwayAndSaturate) {
  // Both numbers end in one half and go up. A rule that rounds halves to even would give 1192 and
  // 670.
  EXPECT_EQ(size_text(1192.5f, 670.5f), "1193\u00d7671");
  // NaN becomes 0 instead of an undefined conversion, and −0.5 goes away from zero to −1.
  EXPECT_EQ(size_text(std::nanf(""), -0.5f), "0\u00d7-1");
  // Values beyond 64 bits stop at the integer limits, so an absurd size still gives a defined
  // text.
  EXPECT_EQ(size_text(1e30f, -1e30f), "9223372036854775807\u00d7-9223372036854775808");
  EXPECT_EQ(percent_text(1.3333f), "133%");
  // 12.5 is a half as well and goes up to 13.
  EXPECT_EQ(percent_text(0.125f), "13%");
  // 100 × the ratio in single precision: 0.005f gives 0.5 and so 1 %, where a double product is 0.49999999.
  EXPECT_EQ(percent_text(0.005f), "1%");
  EXPECT_EQ(percent_text(0.045f), "5%");
  EXPECT_EQ(percent_text(std::nanf("")), "0%");
  EXPECT_EQ(percent_text(1e30f), "9223372036854775807%");
  // Whole numbers keep one decimal and negative zero keeps its sign, so the text shows exactly
  // which float was held.
  EXPECT_EQ(rect_debug({1, 2.5f, 1193, -0.0f}), "Rect { x: 1.0, y: 2.5, w: 1193.0, h: -0.0 }");
}

TEST(WindowSizeResultWords, TheJsonHasItsMembersInOrder) {
  auto r = build_window_size_result(3, "Notes", WindowSizeAction::Sharpest, asked({0, 0, 960, 540}, 1, true), 1920,
                                    1080, 2, {0, 0, 960, 540});
  // Compared as text rather than parsed, because parsing would lose the member order and the
  // written form of the floats.
  EXPECT_EQ(window_size_result_json(r),
            R"({"source":3,"action":"sharpest","requested":{"x":0.0,"y":0.0,"w":960.0,"h":540.0},)"
            R"("actual":{"x":0.0,"y":0.0,"w":960.0,"h":540.0},"exact":true,"oneToOne":true,"pixelRatio":1.0,)"
            R"("level":"info","message":"Notes is now 1:1: one window pixel per shared pixel."})");
  // JSON has no number for NaN, so the member is expected to be there with the value null rather
  // than be left out.
  r.pixel_ratio = std::nanf("");
  EXPECT_NE(window_size_result_json(r).find(R"("pixelRatio":null)"), std::string::npos);
}

// The code follows the error's kind, not its text: the "other" error whose words are "X is gone"
// stays Internal and is not taken for a vanished window. Only the real Gone kind becomes NotFound.
TEST(WindowSizeResultWords, ResizeErrorsBecomeCommandErrors) {
  const struct {
    platform::WindowResizeError error;
    ErrorCode code;
    std::string_view message;
  } cases[] = {
      {platform::WindowResizeError::of(ResizeKind::AccessibilityDenied), ErrorCode::AccessibilityDenied,
       "Brelvano needs Accessibility permission to resize Notes. Turn Brelvano on in System Settings > Privacy & "
       "Security > Accessibility."},
      {platform::WindowResizeError::of(ResizeKind::Gone), ErrorCode::NotFound, "Notes's window is gone."},
      {platform::WindowResizeError::other("X is gone"), ErrorCode::Internal, "Can't resize Notes: X is gone"},
      {platform::WindowResizeError::of(ResizeKind::Minimized), ErrorCode::InvalidArgument,
       "Can't resize Notes: the window is minimized; restore it first."},
      {platform::WindowResizeError::refused("X error 8 (BadMatch)"), ErrorCode::InvalidArgument,
       "Can't resize Notes: the app refused: X error 8 (BadMatch)."},
  };
  for (const auto& c : cases) {
    const auto e = window_resize_error_message("Notes", c.error);
    EXPECT_EQ(e.code, c.code) << c.message;
    EXPECT_EQ(e.message, c.message);
  }
}

// Runs a whole action for one source, from looking up its cell to the saved record and the event,
// over the fixture's fake server and state.
class OneWindow : public testing::WindowSizeFixture {
 protected:
  std::expected<WindowSizeResult, CommandError> act(std::uint32_t source, WindowSizeAction action) {
    // Passes the fixture's io, through which a test can replace what the action asks of its
    // surroundings, such as the list of screens.
    return apply_window_size_action(env, source, action, io);
  }
};

TEST_F(OneWindow, WhatCannotBeFittedAnswersBeforeAnythingMoves) {
  // Asked before put(), while the session is idle, so this answer comes ahead of any lookup of the
  // source.
  EXPECT_EQ(act(1, WindowSizeAction::FitToCell).error(), CommandError::no_session());
  window(kXterm, {100, 100, 1000, 800});
  // Source 1 has a real window but no cell, 2 has no window, 3 is a test pattern by its id, and 4
  // points at a window the server was never told about. The blank name of source 4 turns into
  // "This window".
  put(core::SessionStatus::Draft, {{kXterm, "XTerm", std::nullopt},
                                   {std::nullopt, "Test Pattern", core::Rect{0, 0, 640, 360}},
                                   {capture::kTestPatternFirstId, "Test Pattern", core::Rect{0, 0, 640, 360}},
                                   {kClient, " ", core::Rect{0, 0, 640, 360}}});
  const struct {
    std::uint32_t source;
    WindowSizeAction action;
    CommandError error;
  } cases[] = {
      {9, WindowSizeAction::FitToCell, {ErrorCode::NotFound, "unknown source 9"}},
      {2, WindowSizeAction::Sharpest, CommandError::invalid_argument("Test patterns have no real window to resize.")},
      {3, WindowSizeAction::Restore, CommandError::invalid_argument("Test patterns have no real window to resize.")},
      {1, WindowSizeAction::FitToCell,
       CommandError::invalid_argument("XTerm isn't shown in this layout, so it has no cell to fit.")},
      {1, WindowSizeAction::Restore,
       CommandError::invalid_argument("Brelvano hasn't resized XTerm, so there is nothing to restore.")},
      {4, WindowSizeAction::FitToCell, {ErrorCode::NotFound, "This window's window is gone."}},
  };
  for (const auto& c : cases) {
    const auto r = act(c.source, c.action);
    ASSERT_FALSE(r) << c.error.message;
    EXPECT_EQ(r.error(), c.error);
  }
  // Gives source 1 a cell, so the next calls get past the layout check and fail on the window's
  // own state.
  cells[1] = {0, 0, 640, 360};
  change(kXterm, [](auto& d) {
    // Both states are set at once, and the message has to name the minimizing: it is the more
    // useful reason, so it must be tested before the plain off-screen one.
    d.on_screen = false;
    d.minimized = true;
  });
  EXPECT_EQ(act(1, WindowSizeAction::FitToCell).error().message,
            "Can't resize XTerm: the window is minimized; restore it first.");
  // Still off screen but no longer minimized, which leaves the other reason.
  change(kXterm, [](auto& d) { d.minimized = false; });
  EXPECT_EQ(act(1, WindowSizeAction::FitToCell).error().message,
            "Can't resize XTerm: the window isn't on screen (another Space, or the app is hidden).");
  // The window is put back on screen right after, so the missing display is the only obstacle
  // left.
  io.screens = [] { return std::vector<platform::ScreenFrame>{}; };
  change(kXterm, [](auto& d) { d.on_screen = true; });
  EXPECT_EQ(act(1, WindowSizeAction::FitToCell).error(), no_display_error());
  // Covers all the refusals above together: none of them moved a window, saved a record or sent an
  // event.
  EXPECT_TRUE(server->move_resizes.empty());
  EXPECT_TRUE(saved().empty());
  EXPECT_TRUE(recorded("window_size_state_changed").empty());
}

TEST_F(OneWindow, TwoFitsThenARestoreGoBackToTheFrameFromBeforeTheFirst) {
  window(kXterm, {100, 100, 1000, 800});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", core::Rect{0, 0, 1600, 900}}});
  const auto fit = act(1, WindowSizeAction::FitToCell);
  ASSERT_TRUE(fit) << fit.error().message;
  EXPECT_EQ(fit->action, WindowSizeAction::FitToCell);
  // The fit keeps the area and takes the cell's shape. 1000 × 800 is 800000, so the width is
  // √(800000 × 16 / 9), about 1193, and the height about 671. Around the old centre (600, 500)
  // that gives x = 3.5 and y = 164.5, rounded to 4 and 165.
  EXPECT_EQ(fit->requested, (core::Rect{4, 165, 1193, 671}));
  EXPECT_EQ(fit->actual, fit->requested);
  EXPECT_TRUE(fit->exact);
  EXPECT_EQ(fit->level, ToastLevel::Info);
  EXPECT_EQ(fit->message, "XTerm now has the shape of its cell. Persistent ink on it was cleared.");
  // After a fit the memory holds the size that was reached and no generation. The 1:1 action below
  // does the opposite.
  EXPECT_EQ(memory(1), (FitMemory{std::nullopt, std::pair{1193.0f, 671.0f}}));
  ASSERT_EQ(saved().size(), 1u);
  // The record holds the frame from before the resize, together with the window's class, which a
  // restore uses to recognise the window.
  EXPECT_EQ(saved()[0].frame, (capture::WindowFrame{100, 100, 1000, 800}));
  EXPECT_EQ(saved()[0].wm_class, "XTerm");
  EXPECT_EQ(recorded("window_size_state_changed"), std::vector<std::string>{R"({"resized":[1],"unsupported":[]})"});

  const auto sharp = act(1, WindowSizeAction::Sharpest);
  ASSERT_TRUE(sharp) << sharp.error().message;
  // The cell wants 1600 pixels across at scale 1, but the screen is 1440 wide, so the largest
  // window that fits is used.
  EXPECT_EQ(sharp->requested.w, 1440.0f);
  EXPECT_EQ(memory(1), (FitMemory{generation(), std::nullopt}));
  ASSERT_EQ(saved().size(), 1u);
  // Still the very first frame. If the second action overwrote it with the fitted frame, the
  // restore below would lead back to the wrong place.
  EXPECT_EQ(saved()[0].frame, (capture::WindowFrame{100, 100, 1000, 800}));

  const auto back = act(1, WindowSizeAction::Restore);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->action, WindowSizeAction::Restore);
  EXPECT_EQ(back->message, "XTerm is back to its original size.");
  EXPECT_EQ(frame_of(kXterm), (capture::WindowFrame{100, 100, 1000, 800}));
  // A successful restore uses up its record, which is why the second restore at the end finds
  // nothing.
  EXPECT_TRUE(saved().empty());
  // The restore leaves no fitted size behind, only the generation, just as after a 1:1 action.
  EXPECT_EQ(memory(1), (FitMemory{generation(), std::nullopt}));
  // The event carries the whole list of resized sources, so an empty list tells Studio that source
  // 1 is back.
  EXPECT_EQ(recorded("window_size_state_changed").back(), R"({"resized":[],"unsupported":[]})");
  EXPECT_EQ(act(1, WindowSizeAction::Restore).error().message,
            "Brelvano hasn't resized XTerm, so there is nothing to restore.");
}

TEST_F(OneWindow, OneToOneWithinTheScreenIsReachedAndSaidSo) {
  // Starts larger than the cell in both directions, so the action has to shrink the window rather
  // than enlarge it.
  window(kClient, {100, 100, 1000, 800}, 41, "Client");
  put(core::SessionStatus::Live, {{kClient, "Client", core::Rect{0, 0, 640, 360}}});
  const auto r = act(1, WindowSizeAction::Sharpest);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->action, WindowSizeAction::Sharpest);
  // 640 × 360 canvas pixels at scale 1, centred on the old centre (600, 500).
  EXPECT_EQ(r->requested, (core::Rect{280, 320, 640, 360}));
  EXPECT_EQ(r->actual, r->requested);
  EXPECT_TRUE(r->one_to_one);
  EXPECT_TRUE(r->exact);
  EXPECT_EQ(r->pixel_ratio, 1.0f);
  EXPECT_EQ(r->level, ToastLevel::Info);
  EXPECT_EQ(r->message, "Client is now 1:1: one window pixel per shared pixel.");
  // Read from the server, not from the reply: the window really has the frame the result reports.
  EXPECT_EQ(frame_of(kClient), (capture::WindowFrame{280, 320, 640, 360}));
  const auto json = nlohmann::json::parse(window_size_result_json(*r));
  EXPECT_EQ(json["oneToOne"], true);
  EXPECT_EQ(json["action"], "sharpest");
}

// The window manager's frame (1, 1, 20, 5 as openbox draws an xterm's) stays on the visible
// frame: the client is fitted into (1, 45, 1438, 850), not into (0, 25, 1440, 875).
TEST_F(OneWindow, TheTitleBarStaysOnScreen) {
  window(kXterm, {20, 30, 1400, 860});
  // The order is left, right, top, bottom. The inside width is 1440 − 1 − 1 = 1438, the height 875
  // − 20 − 5 = 850, and the origin moves by the left and top borders to (1, 45).
  change(kXterm, [](auto& d) { d.decorations = {1, 1, 20, 5}; });
  window(kClient, {100, 100, 1000, 800}, 41, "Client");
  change(kClient, [](auto& d) { d.decorations = {1, 1, 20, 5}; });
  // The first source is fitted and the second made 1:1, so both ways of computing a size are held
  // to the same inside area.
  put(core::SessionStatus::Live, {{kXterm, "XTerm", core::Rect{0, 0, 1600, 900}},
                                  {kClient, "Client", core::Rect{0, 0, 1920, 1080}}});
  const struct {
    std::uint32_t source;
    capture::WindowId window;
    WindowSizeAction action;
    core::Rect frame;
  } cases[] = {
      // 1463 × 823 at the cell's shape, shrunk to the inside width: 1438 × 809 (1440 × 810 without the frame),
      // centred on (720, 460) and held right of the 1-point border.
      {1, kXterm, WindowSizeAction::FitToCell, {1, 56, 1438, 809}},
      // 1920 × 1080 at scale 1 does not fit: the largest of its shape inside is 1438 × 809, pushed up to the
      // last row that leaves the 5-point bottom border on screen (45 + 850 − 809).
      {2, kClient, WindowSizeAction::Sharpest, {1, 86, 1438, 809}},
  };
  for (const auto& c : cases) {
    const auto r = act(c.source, c.action);
    ASSERT_TRUE(r) << r.error().message;
    // For source 1 the centred y is 460 − 404.5 = 55.5, rounded to 56. For source 2 it would be
    // 500 − 404.5 = 95.5, which is below the last allowed row, so 86 wins.
    EXPECT_EQ(r->requested, c.frame) << c.source;
    // The server's frame is that of the client area, without the borders, so it must equal the
    // requested one and not the outer rectangle.
    EXPECT_EQ(frame_of(c.window), (capture::WindowFrame{c.frame.x, c.frame.y, c.frame.w, c.frame.h})) << c.source;
  }
}

TEST_F(OneWindow, AWindowHeldShortOfItsCellIsTriedOnceMoreAndSaysHowFarItWent) {
  window(kClient, {100, 100, 1000, 800}, 41, "Client");
  put(core::SessionStatus::Live, {{kClient, "Client", core::Rect{0, 0, 1600, 900}}});
  // The app keeps its window 1100 wide whatever it is asked.
  server->script_frames(kClient, {{100, 100, 1000, 800}, {100, 100, 1000, 800}, {4, 165, 1100, 671}});
  const auto r = act(1, WindowSizeAction::FitToCell);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_FALSE(r->exact);
  EXPECT_EQ(r->level, ToastLevel::Warn);
  // The message compares the reached frame with the first request, not with the second attempt's
  // smaller one.
  EXPECT_EQ(r->message, "Client only went to 1100\u00d7671 (asked for 1193\u00d7671). Its shape is 8% off the cell's.");
  ASSERT_EQ(server->move_resizes.size(), 2u);
  EXPECT_EQ(server->move_resizes[1].frame.w, 1100.0f);
  // The second try accepts the width the app held and derives the height from the cell's shape:
  // 1100 × 9 / 16 = 618.75, rounded to 619.
  EXPECT_EQ(server->move_resizes[1].frame.h, 619.0f);
  // The memory takes the size the window really has, not either of the sizes asked for.
  EXPECT_EQ(memory(1), (FitMemory{std::nullopt, std::pair{1100.0f, 671.0f}}));
}

// Forces the session to end in the gap between reading the epoch and taking the resize lock. The
// order of the steps below is what makes the test repeatable.
TEST_F(OneWindow, AFitWhoseSessionEndsBeforeItsResizeMovesNothing) {
  window(kXterm, {100, 100, 1000, 800});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", core::Rect{0, 0, 1600, 900}}});
  // Taken before the fit starts, so the fit is bound to stop at this lock.
  std::unique_lock held(state->window_size.resize_lock);
  // A real thread is required: with a deferred launch nothing would run before get(), and the wait
  // below would never end.
  auto fit = std::async(std::launch::async, [this] { return act(1, WindowSizeAction::FitToCell); });
  // The fit reads the epoch before it looks at the window, and waits for resize_lock after.
  while (server->descriptions.load() == 0) std::this_thread::yield();
  // Raising the epoch is how the end of a session looks to a waiting fit. It has to happen while
  // the lock is still held, or the fit could go ahead first.
  state->window_size.window_size_epoch.fetch_add(1);
  // Must come before get(), since the fit cannot finish without this lock.
  held.unlock();
  const auto r = fit.get();
  ASSERT_FALSE(r);
  // The epoch is compared again after the wait. Without that second look the window would be
  // resized for a session that is already over.
  EXPECT_EQ(r.error(), CommandError::invalid_argument("The session ended, so the window was left as it is."));
  EXPECT_TRUE(server->move_resizes.empty());
  EXPECT_TRUE(saved().empty());
}

// A window system can give a closed window's id to a new window, so before moving anything back
// the restore compares process and class with the saved record.
TEST_F(OneWindow, AReusedWindowIdIsNotMovedBack) {
  window(kXterm, {4, 165, 1193, 671});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", core::Rect{0, 0, 1600, 900}}});
  const struct {
    std::string_view what;
    // 0 stands for a process that cannot be told. It does not count as a mismatch, so with a
    // matching class the restore goes on.
    std::int32_t pid_now;
    std::optional<std::string> class_now;
    bool restored;
    std::string_view log;
  } cases[] = {
      {"another application's window", 40, "Firefox", false,
       R"(window 8388609 is no longer the one Brelvano resized (class Some("XTerm") → Some("Firefox")); not restoring)"},
      {"another process", 41, "XTerm", false,
       "window 8388609 is no longer the one Brelvano resized (pid 40 → Some(41)); not restoring"},
      {"a pid X cannot tell", 0, "XTerm", true, ""},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    // The server is shared by all the cases, so the list is emptied to let the check for "nothing
    // moved" speak of this case alone.
    server->move_resizes.clear();
    change(kXterm, [&](auto& d) {
      d.owner_pid = c.pid_now;
      d.owner_name = c.class_now;
      // Puts the window back at its fitted frame, since a case that restores leaves it at the
      // original one.
      d.bounds = {4, 165, 1193, 671};
    });
    // Each case consumes the record, so it is saved anew with process 40 and class XTerm, the
    // identity the changed window is compared with.
    save({kXterm, 1, 40, {100, 100, 1000, 800}, "XTerm"});
    forget_events();
    const auto r = act(1, WindowSizeAction::Restore);
    EXPECT_EQ(bool(r), c.restored) << c.what;
    // The record goes whether or not the window was restored: once the window is a stranger's, the
    // record can never become useful again.
    EXPECT_TRUE(saved().empty()) << c.what;
    EXPECT_EQ(recorded("window_size_state_changed").size(), 1u) << c.what;
    if (c.restored) {
      EXPECT_EQ(frame_of(kXterm), (capture::WindowFrame{100, 100, 1000, 800})) << c.what;
      // The checks that follow are for the refused cases only.
      continue;
    }
    EXPECT_EQ(r.error(), (CommandError{ErrorCode::NotFound, "XTerm's window is gone."})) << c.what;
    EXPECT_TRUE(server->move_resizes.empty()) << c.what;
    // Exactly one log line that names the member that differed, class or pid, with its old and new
    // value.
    EXPECT_EQ(logs.matching(std::string(c.log)).size(), 1u) << c.what;
  }
  // A closed window: None, and the record goes.
  save({kXterm, 1, 40, {100, 100, 1000, 800}, "XTerm"});
  server->forget(kXterm);
  LogCapture logs;
  EXPECT_EQ(apply_window_size_action(env, 1, WindowSizeAction::Restore, io).error().message, "XTerm's window is gone.");
  EXPECT_EQ(logs.matching("window 8388609 is no longer the one Brelvano resized (pid 40 → None); not restoring").size(),
            1u);
}

// Sets two kinds of failure against each other. A record for a window the source no longer has is
// useless and is dropped, while a refusal by the application may pass, so that record is kept for
// another try.
TEST_F(OneWindow, ARecordOfAnotherWindowOfTheSourceIsDroppedAndARefusedRestoreKept) {
  window(kXterm, {4, 165, 1193, 671});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", core::Rect{0, 0, 1600, 900}}});
  // Saved for source 1 but for another window than the one the source has now.
  save({kOther, 1, 40, {100, 100, 1000, 800}, "XTerm"});
  EXPECT_EQ(act(1, WindowSizeAction::Restore).error().message,
            "Brelvano hasn't resized XTerm, so there is nothing to restore.");
  EXPECT_TRUE(saved().empty());
  // Dropping the record changes the list of resized sources, so Studio is told although the action
  // itself failed.
  EXPECT_EQ(recorded("window_size_state_changed").size(), 1u);

  save({kXterm, 1, 40, {100, 100, 1000, 800}, "XTerm"});
  // The move is refused and the frame stays where it was, so nothing hides the failure.
  server->set_move_resize_result(std::unexpected(capture::CaptureError::backend("X error 8 (BadMatch)")));
  const auto r = act(1, WindowSizeAction::Restore);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), CommandError::invalid_argument("Can't resize XTerm: the app refused: X error 8 (BadMatch)."));
  // Without the kept record the original frame would be lost and the user could not try the
  // restore again.
  EXPECT_EQ(saved().size(), 1u);
}

TEST_F(OneWindow, UntrustedTheFirstActionAloneShowsThePrompt) {
  window(kXterm, {100, 100, 1000, 800});
  put(core::SessionStatus::Live, {{kXterm, "XTerm", core::Rect{0, 0, 1600, 900}}});
  // Removes the permission; the argument is what the prompt will answer, here no.
  untrusted(false);
  const std::string denied =
      "Brelvano needs Accessibility permission to resize XTerm. Turn Brelvano on in System Settings > Privacy & "
      "Security > Accessibility.";
  EXPECT_EQ(act(1, WindowSizeAction::FitToCell).error(), (CommandError{ErrorCode::AccessibilityDenied, denied}));
  EXPECT_EQ(act(1, WindowSizeAction::Sharpest).error(), (CommandError{ErrorCode::AccessibilityDenied, denied}));
  // Two refused actions but one prompt: the second sees that the question was already asked and
  // only reports the refusal.
  EXPECT_EQ(prompts, 1);
  // The state is sent for both actions, not only for the one that showed the prompt.
  EXPECT_EQ(recorded("accessibility_state_changed"),
            (std::vector<std::string>{R"({"state":"denied"})", R"({"state":"denied"})"}));
  EXPECT_TRUE(server->move_resizes.empty());

  // Granted in the prompt: the action goes on.
  state->window_size.accessibility_requested = false;
  untrusted(true);
  ASSERT_TRUE(act(1, WindowSizeAction::FitToCell));
  EXPECT_EQ(recorded("accessibility_state_changed").back(), R"({"state":"granted"})");
}

// Tests the step beneath the actions directly: the move, its single retry and the saved record,
// with the target given by the test rather than computed from a cell.
class ResizeAndRemember : public testing::WindowSizeFixture {
 protected:
  // Epoch 0 matches the untouched state, so by default the session counts as still running. A test
  // passes another number to stand for a session that has ended.
  std::expected<core::Rect, ResizeFailure> resize(core::Rect target, std::uint64_t epoch = 0) {
    // A plain screen at scale 1 without a menu bar: frame and visible frame are equal, so the
    // targets used here fit without being shifted.
    const platform::ScreenFrame screen{{0, 0, 1440, 875}, {0, 0, 1440, 875}, 1.0f};
    return resize_and_remember(*state, {1, kClient, 41, "Client", "Client"}, target, screen, epoch, io.sleep);
  }
};

TEST_F(ResizeAndRemember, AWindowHeldAboveTheAskedSizeIsRetriedAtTheAskedAspect) {
  window(kClient, {0, 0, 1000, 700}, 41, "Client");
  // The app never goes below 800 × 600 and only widens when asked again. The repeated readings
  // stand for a window that has settled there.
  server->script_frames(kClient, {{0, 0, 1000, 700}, {0, 0, 800, 600}, {0, 0, 800, 600}, {0, 0, 800, 600},
                                  {0, 0, 1067, 600}});
  const auto r = resize({0, 0, 640, 360});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (core::Rect{0, 0, 1067, 600}));
  ASSERT_EQ(server->move_resizes.size(), 2u);
  // The held height of 600 decides: 600 × 640 / 360 = 1066.7, rounded to 1067. Going by the held
  // width would ask for a height of 450, below what the app allows.
  EXPECT_EQ(server->move_resizes[1].frame, (capture::WindowFrame{0, 0, 1067, 600}));
  ASSERT_EQ(saved().size(), 1u);
  // The record shows the frame from before the first attempt, not the 800 × 600 between the two.
  EXPECT_EQ(saved()[0].frame, (capture::WindowFrame{0, 0, 1000, 700}));
}

TEST_F(ResizeAndRemember, ASecondRefusalIsDroppedAndTheFirstAttemptStands) {
  window(kClient, {0, 0, 1000, 700}, 41, "Client");
  server->script_frames(kClient, {{0, 0, 1000, 700}, {0, 0, 800, 600}});
  // The server answers every move with this error, while the scripted readings show that the
  // window did change its size.
  server->set_move_resize_result(std::unexpected(capture::CaptureError::backend("X error 8 (BadMatch)")));
  const auto r = resize({0, 0, 640, 360});
  ASSERT_TRUE(r);
  // What counts is the frame the window ended up with. It moved from 1000 × 700 to 800 × 600, so
  // the call succeeds with that frame in spite of the errors.
  EXPECT_EQ(*r, (core::Rect{0, 0, 800, 600}));
  EXPECT_EQ(server->move_resizes.size(), 2u);
}

TEST_F(ResizeAndRemember, AnotherWindowOfTheSourceReplacesItsRecordAndAnEndedSessionTouchesNothing) {
  window(kClient, {0, 0, 1000, 700}, 41, "Client");
  // An old record of source 1 for a different window. The record of source 2 below it is the
  // control that must survive.
  save({kOther, 1, 40, {5, 5, 500, 500}, "XTerm"});
  save({kXterm, 2, 40, {7, 7, 700, 700}, "XTerm"});
  ASSERT_TRUE(resize({0, 0, 640, 360}));
  // A second resize of the same window, which must not replace the saved 1000 × 700 by the 640 ×
  // 360 in between.
  ASSERT_TRUE(resize({0, 0, 800, 450}));
  const auto records = saved();
  ASSERT_EQ(records.size(), 2u);
  // The record of source 2 is now first, because the old one of source 1 was removed and the new
  // one added at the end.
  EXPECT_EQ(records[0].window, kXterm);
  EXPECT_EQ(records[1].window, kClient);
  EXPECT_EQ(records[1].frame, (capture::WindowFrame{0, 0, 1000, 700}));

  // The state's epoch is still 0, so 7 looks like an action begun in another session.
  const auto ended = resize({0, 0, 320, 180}, 7);
  ASSERT_FALSE(ended);
  EXPECT_TRUE(std::holds_alternative<SessionEnded>(ended.error()));
  // Two moves for the two successful resizes, each on target at the first try, and none for the
  // ended session.
  EXPECT_EQ(server->move_resizes.size(), 2u);
}

}  // namespace
}  // namespace brelvano::app
