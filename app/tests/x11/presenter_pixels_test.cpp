// What a meeting app sharing the Presenter sees: a Live session of the three test
// patterns, captured through the program's own capture path, grabbed from the X server
// with ffmpeg as the meeting app would; then paused, then with the window resized; and
// the openings that fail on the way (closed while opening, a set-up that never answers).

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "../../runtime/canvas/presenter_opening.hpp"
#include "../../runtime/canvas/presenter_window.hpp"
#include "../../runtime/capture.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/base/main_thread.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/core/placements.hpp"
#include "brelvano/platform/x_errors.hpp"
#include "support/pattern_checks.hpp"
#include "support/x11_grab.hpp"
#include "support/gtk_main_thread.hpp"

namespace brelvano::app {
namespace {

using testing::Grab;
using testing::grab_window;
using testing::near_colour;
using testing::shows_bars_and_ramp;
using testing::shows_checker;

constexpr std::uint32_t kWidth = 1280;
constexpr std::uint32_t kHeight = 720;

void pixels_pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

class NoCaptureEvents final : public SourceCaptureEvents {
 public:
  void source_state_changed(const core::SessionSource&) override {}
  void permission_state_changed(capture::PermissionState) override {}
};

// sRGB byte to linear light and back, as the canvas blends.
double linear(int byte) {
  const double v = byte / 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
int encode(double v) {
  const double s = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055;
  return static_cast<int>(std::lround(std::clamp(s, 0.0, 1.0) * 255.0));
}

class PresenterPixels : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::become_gtk_main_thread();
    auto session = core::new_session(kWidth, kHeight);
    for (capture::WindowId id = capture::kTestPatternFirstId; id <= capture::kTestPatternLastId; ++id) {
      auto added = core::add_session_source(session, id, "Brelvano", "Test pattern", {}, std::nullopt);
      ASSERT_TRUE(added.has_value());
      sources.push_back({*added, id});
    }
    session.status = core::SessionStatus::Live;
    session.hasShared = true;
    state = std::make_shared<AppState>(capture::SharedBackend{}, capture::list_test_pattern_windows(), "/nonexistent",
                                       std::make_shared<SettingsCell>(core::Settings{}), std::move(session),
                                       std::chrono::steady_clock::now());
    app = std::make_shared<Shell>(GeneratedContext{});
    app->manage(state);
  }

  void TearDown() override {
    for (const auto& [source, window] : sources) stop_source_capture(*state, source);
  }

  void start_captures() {
    auto events = std::make_shared<NoCaptureEvents>();
    for (const auto& [source, window] : sources) {
      auto started = start_source_capture(state, events, source, window);
      ASSERT_TRUE(started.has_value()) << started.error().message;
    }
  }

  template <typename F>
  auto on_worker(F work) {
    std::optional<std::invoke_result_t<F>> result;
    std::atomic<bool> done{false};
    std::thread worker([&] {
      result.emplace(work());
      done = true;
    });
    pixels_pump_until([&] { return done.load(); }, std::chrono::seconds(60));
    worker.join();
    return std::move(*result);
  }

  void close(Canvas canvas) {
    std::atomic<bool> closed{false};
    std::thread closer([&] {
      close_canvas(std::move(canvas));
      closed = true;
    });
    pixels_pump_until([&] { return closed.load() && app->window(kPresenterLabel) == nullptr; });
    closer.join();
  }

  std::vector<core::Placement> placements() {
    std::lock_guard lock(state->session->lock);
    return core::session_placements(state->session->value, core::Settings{});
  }

  void set_status(core::SessionStatus status) {
    std::lock_guard lock(state->session->lock);
    state->session->value.status = status;
  }

  // Grabs until `seen` holds for a grab (the main loop keeps running meanwhile), or
  // gives the last grab after `timeout`.
  std::optional<Grab> grab_until(unsigned long xid, const std::function<bool(const Grab&)>& seen,
                                 std::chrono::seconds timeout = std::chrono::seconds(20)) {
    std::optional<Grab> last;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    do {
      std::optional<Grab> grab;
      on_worker([&] {
        grab = grab_window(xid);
        return 0;
      });
      if (grab) {
        if (seen(*grab)) return grab;
        last = std::move(grab);
      }
      pixels_pump_until([] { return false; }, std::chrono::milliseconds(200));
    } while (std::chrono::steady_clock::now() < deadline);
    return last;
  }

  std::vector<std::pair<std::uint32_t, capture::WindowId>> sources;
  std::shared_ptr<AppState> state;
  AppHandle app;
};

bool shows_session(const Grab& grab, const std::vector<core::Placement>& placements) {
  if (placements.size() != 3) return false;
  return shows_checker(grab, placements[0].rect) && shows_bars_and_ramp(grab, placements[1].rect) &&
         shows_checker(grab, placements[2].rect);
}

TEST_F(PresenterPixels, LiveShowsEachPatternInItsPlacementPausedTheCardResizedLetterboxed) {
  start_captures();
  auto canvas = on_worker([&] { return open_canvas(app, kWidth, kHeight, false); });
  ASSERT_TRUE(canvas.has_value()) << canvas.error().message();
  std::optional<unsigned long> xid;
  pixels_pump_until([&] { return (xid = testing::find_window_by_name("^Brelvano Presenter$")).has_value(); });
  ASSERT_TRUE(xid) << "one window named Brelvano Presenter";
  EXPECT_EQ(testing::window_size(*xid), (std::pair{kWidth, kHeight}));

  // The placements follow the sources' frame sizes once their first frames arrived, so
  // they are read again with every grab.
  std::vector<core::Placement> cells;
  auto live = grab_until(*xid, [&](const Grab& g) {
    cells = placements();
    return shows_session(g, cells);
  });
  ASSERT_EQ(cells.size(), 3u);
  ASSERT_TRUE(live) << "ffmpeg could not grab the Presenter";
  EXPECT_TRUE(shows_checker(*live, cells[0].rect)) << "9000001 at its placement";
  EXPECT_TRUE(shows_bars_and_ramp(*live, cells[1].rect)) << "9000002 at its placement";
  EXPECT_TRUE(shows_checker(*live, cells[2].rect)) << "9000003 at its placement";

  // Paused: the holding card over the theme's background, and no window any more. The
  // card is #101115 at alpha 224 over its own shadow (black at alpha 70) over the
  // background, blended in linear light; sampled left of its text.
  set_status(core::SessionStatus::Paused);
  const float s = static_cast<float>(kHeight) / 1080.0f;
  const float title_bar = 56.0f * s;
  const auto card_x = static_cast<std::uint32_t>(kWidth / 2.0f - 250.0f * s);
  const auto card_y = static_cast<std::uint32_t>(title_bar + (kHeight - title_bar) / 2.0f);
  const int background[3] = {0x1e, 0x8e, 0x5a};
  const int card[3] = {0x10, 0x11, 0x15};
  const double card_alpha = 224.0 / 255.0;
  const double shadow_alpha = 70.0 / 255.0;
  Grab::Rgb expected_card{};
  int* channels[3] = {&expected_card.r, &expected_card.g, &expected_card.b};
  for (int c = 0; c < 3; ++c) {
    const double under = linear(background[c]) * (1.0 - shadow_alpha);
    *channels[c] = encode(linear(card[c]) * card_alpha + under * (1.0 - card_alpha));
  }
  auto paused = grab_until(*xid, [&](const Grab& g) {
    return near_colour(g.at(card_x, card_y), expected_card, 4) && !shows_checker(g, cells[0].rect);
  });
  ASSERT_TRUE(paused);
  const auto seen_card = paused->at(card_x, card_y);
  EXPECT_TRUE(near_colour(seen_card, expected_card, 4))
      << "card " << seen_card.r << "," << seen_card.g << "," << seen_card.b << " expected " << expected_card.r << ","
      << expected_card.g << "," << expected_card.b;
  EXPECT_TRUE(near_colour(paused->at(8, kHeight - 8), {background[0], background[1], background[2]}, 3))
      << "the theme's background around the card";
  EXPECT_FALSE(shows_checker(*paused, cells[0].rect));
  EXPECT_FALSE(shows_bars_and_ramp(*paused, cells[1].rect));

  // Live again, then the window made taller than the canvas's shape: the canvas keeps its
  // shape in the middle and the rest is black.
  set_status(core::SessionStatus::Live);
  // openbox keeps the shape the Presenter asks for; many window managers do not. The
  // request is lifted here so that this one resizes freely, as those would.
  GtkWindow* presenter = app->window(kPresenterLabel);
  ASSERT_NE(presenter, nullptr);
  GdkGeometry none{};
  gtk_window_set_geometry_hints(presenter, nullptr, &none, GdkWindowHints(0));
  pixels_pump_until([] { return false; }, std::chrono::milliseconds(300));
  ASSERT_EQ(std::system(("xdotool windowsize " + std::to_string(*xid) + " 800 700").c_str()), 0);
  std::optional<std::pair<std::uint32_t, std::uint32_t>> resized;
  pixels_pump_until([&] {
    resized = testing::window_size(*xid);
    return resized && *resized != std::pair{kWidth, kHeight};
  });
  ASSERT_TRUE(resized);
  const auto [w, h] = *resized;
  ASSERT_GT(w, 0u);
  const double aspect = static_cast<double>(kWidth) / kHeight;
  const bool bars_above_below = static_cast<double>(w) / h < aspect;
  const double shown = bars_above_below ? w / aspect : h * aspect;
  const double bar = ((bars_above_below ? h : w) - shown) / 2.0;
  ASSERT_GT(bar, 8.0) << "the window manager kept the canvas's shape (" << w << "x" << h << ")";
  const Grab::Rgb black{0, 0, 0};
  auto boxed = grab_until(*xid, [&](const Grab& g) {
    if (g.width != w || g.height != h) return false;
    const auto edge = static_cast<std::uint32_t>(bar / 2);
    const auto first = bars_above_below ? g.at(w / 2, edge) : g.at(edge, h / 2);
    const auto second = bars_above_below ? g.at(w / 2, h - 1 - edge) : g.at(w - 1 - edge, h / 2);
    return near_colour(first, black, 1) && near_colour(second, black, 1) && !near_colour(g.at(w / 2, h / 2), black, 8);
  });
  ASSERT_TRUE(boxed);
  EXPECT_EQ(boxed->width, w);
  EXPECT_EQ(boxed->height, h);
  const auto edge = static_cast<std::uint32_t>(bar / 2);
  EXPECT_TRUE(near_colour(bars_above_below ? boxed->at(w / 2, edge) : boxed->at(edge, h / 2), black, 1));
  EXPECT_TRUE(near_colour(bars_above_below ? boxed->at(w / 2, h - 1 - edge) : boxed->at(w - 1 - edge, h / 2), black, 1));
  // The canvas's own corner is the theme's background, right inside the bars.
  const auto inside = static_cast<std::uint32_t>(std::ceil(bar)) + 3;
  const auto corner = bars_above_below ? boxed->at(4, inside) : boxed->at(inside, h - 4);
  EXPECT_TRUE(near_colour(corner, {background[0], background[1], background[2]}, 4))
      << corner.r << "," << corner.g << "," << corner.b;

  close(std::move(*canvas));
  EXPECT_FALSE(testing::find_window_by_name("^Brelvano Presenter$"));
}

// The close button pressed while the window is built but its set-up has not run yet:
// the window manager's close arrives as GTK's delete event, the same way it does here.
TEST_F(PresenterPixels, AWindowClosedWhileOpeningFailsGoesAndIsNotCounted) {
  std::optional<std::expected<Canvas, CanvasError>> result;
  std::atomic<bool> done{false};
  std::thread worker([&] {
    result.emplace(open_canvas(app, kWidth, kHeight, false));
    done = true;
  });
  // One main-loop turn at a time: the set-up is posted only after the turn that built
  // the window, so it cannot have run when the window first shows up here.
  bool closed = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    GtkWindow* window = app->window(kPresenterLabel);
    if (!closed && window != nullptr) {
      GdkEvent* event = gdk_event_new(GDK_DELETE);
      event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
      event->any.send_event = TRUE;
      gtk_main_do_event(event);
      gdk_event_free(event);
      closed = true;
      EXPECT_EQ(presenter_opening_count(), 1u) << "counted while it opens";
    }
    if (!closed) std::this_thread::yield();
    else std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  worker.join();
  ASSERT_TRUE(closed) << "the Presenter window never showed up";
  ASSERT_TRUE(result && !result->has_value());
  EXPECT_EQ(result->error().message(), "the Brelvano Presenter window was closed while it was opening");
  EXPECT_EQ(presenter_opening_count(), 0u);
  pixels_pump_until([&] { return app->window(kPresenterLabel) == nullptr && !testing::find_window_by_name("Brelvano Presenter"); });
  EXPECT_EQ(app->window(kPresenterLabel), nullptr);
  EXPECT_FALSE(testing::find_window_by_name("Brelvano Presenter")) << "the window is gone";
}

// A main thread that never gets to the set-up: the opening gives up after its 15 s,
// the count returns, and once the main thread runs again the window goes.
TEST_F(PresenterPixels, ASetUpThatNeverAnswersTimesOutAndLeavesNothing) {
  std::optional<std::expected<Canvas, CanvasError>> result;
  std::atomic<bool> done{false};
  const auto start = std::chrono::steady_clock::now();
  std::thread worker([&] {
    result.emplace(open_canvas(app, kWidth, kHeight, false));
    done = true;
  });
  const auto deadline = start + std::chrono::seconds(60);
  while (app->window(kPresenterLabel) == nullptr && !done && std::chrono::steady_clock::now() < deadline) {
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  ASSERT_NE(app->window(kPresenterLabel), nullptr);
  // This thread is the main loop: while it only waits, the posted set-up never runs.
  while (!done && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  worker.join();
  ASSERT_TRUE(result && !result->has_value());
  EXPECT_EQ(result->error().message(), "canvas GPU init failed: timed out");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
  EXPECT_EQ(presenter_opening_count(), 0u);
  pixels_pump_until([&] { return app->window(kPresenterLabel) == nullptr && !testing::find_window_by_name("Brelvano Presenter"); });
  EXPECT_EQ(app->window(kPresenterLabel), nullptr);
  EXPECT_FALSE(testing::find_window_by_name("Brelvano Presenter"));
}

}  // namespace
}  // namespace brelvano::app
