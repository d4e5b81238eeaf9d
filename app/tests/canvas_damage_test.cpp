// A turn draws only when what it would draw differs from what an output last showed:
// every input the comparison covers, changed alone, draws; nothing changed draws nothing.
// What changes only an output (an Expose, the preview's place) presents that output again,
// and what leaves the canvas's picture as it was costs no draw call. A window keeps what it
// was last given: a turn whose picture equals it presents nothing.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <utility>

#include "runtime/canvas/theme_images.hpp"
#include "support/log_capture.hpp"
#include "support/render_loop_fixture.hpp"

namespace brelvano::app {
namespace {

using namespace testing;

// A live canvas with one window, the Presenter and the placed preview, run until it
// settles (its first skipped turn, or `settle_waits` waits); then `change` runs once, and
// the next three turns are counted.
struct Counted {
  std::size_t draws = 0;  // GL draw calls
  int presents = 0;       // Presenter presents
  int preview_renders = 0;
  int skipped_waits = 0;
  std::vector<std::size_t> turn_draws;  // the draw calls of each counted turn
};

// Where the pointer is, as a test sets it.
class SetPointer final : public PointerReader {
 public:
  std::optional<PointerSample> sample;
  std::optional<PointerSample> read() override { return sample; }
};

struct DamageFixture {
  LoopFixture f;
  std::shared_ptr<SurfaceLog> surface = std::make_shared<SurfaceLog>();
  std::shared_ptr<PreviewLog> preview = std::make_shared<PreviewLog>();
  capture::SharedFrameSlot slot;
  std::uint32_t source = 0;
  std::shared_ptr<SetPointer> pointer;  // none: no pointer is read
  int settle_waits = 1;                 // the waits before the change

  DamageFixture() {
    f.set_status(core::SessionStatus::Live);
    slot = f.add_source_slot();
    source = f.frames->value.begin()->first;
    slot->store(frame_of(64, 48, 90));
    f.start.presenter = fake_target(surface);
    f.start.preview = std::make_unique<FakePreview>(preview, *f.clock);
    f.place_preview();
  }

  // The pointer over the shared window (desktop 100..740 × 50..530), read every turn;
  // a window of another app at 800..1200 × 50..530 beside it.
  void with_pointer(bool draw_cursor, bool click_highlight, PointerSample at = {300, 200}) {
    pointer = std::make_shared<SetPointer>();
    pointer->sample = at;
    f.start.pointer = pointer;
    const std::uint32_t id = source;
    f.start.hit_list = [id] {
      return std::make_shared<const std::vector<PointerHitWindow>>(std::vector<PointerHitWindow>{
          {1, id, {100, 50, 640, 480}}, {0, 0, {800, 50, 400, 480}}});
    };
    edit_session([&](core::Session& s) { s.relatedWindows[id].sourceFrame = {100, 50, 640, 480}; });
    std::unique_lock lock(f.settings->lock);
    f.settings->value.drawCursor = draw_cursor;
    f.settings->value.clickHighlight = click_highlight;
  }

  // The session in `status` (paused or idle) with the preview not placed: the Presenter
  // alone shows the canvas, the holding scene. The change waits until the loop has waited
  // out its idle rule's turns (fifteen after the first frame) and waits on its commands.
  void hold(core::SessionStatus status) {
    f.set_status(status);
    std::lock_guard lock(f.shared->placement.lock);
    f.shared->placement.value.reset();
    f.shared->placement_generation.fetch_add(1);
    settle_waits = 20;
  }

  // The theme names a background image whose loader has not finished; `finish_theme_image`
  // hands it over as if it had.
  void with_theme_image_loading();

  // The ink time now, in seconds since the start.
  double ink_time() const { return std::chrono::duration<double>(f.clock->t - f.started_at->value).count(); }

  void add_stroke(std::optional<double> ended_at, bool persistent) {
    edit_session([&](core::Session& s) {
      core::InkStroke stroke;
      stroke.points = {{0.2f, 0.2f, 1.0f, 0.0f}, {0.4f, 0.3f, 1.0f, 0.0f}};
      stroke.id = 1;
      stroke.width = 4.0f;
      stroke.persistent = persistent;
      stroke.endedAt = ended_at;
      s.ink.strokes.push_back(stroke);
    });
  }

  template <typename Change>
  Counted run(Change change) {
    Counted counted;
    int phase = 0;  // 0 settling, 1 counting, 2 stopping
    int hooks_after = 0;
    int waits_at_mark = 0;
    std::size_t draws_at_mark = 0;
    int presents_at_mark = 0;
    int renders_at_mark = 0;
    f.clock->hook = [&] {
      if (phase == 0) {
        if (f.clock->idle_waits < settle_waits) return;  // still within the frames after the start
        EXPECT_EQ(surface->presents, 1) << "the first frame; the turns after it present nothing";
        draws_at_mark = f.gpu.draws.size();
        presents_at_mark = surface->presents;
        renders_at_mark = preview->renders;
        waits_at_mark = f.clock->idle_waits;
        change(*this);
        phase = 1;
        return;
      }
      if (phase == 1) {
        const std::size_t before = counted.draws;
        counted.draws = f.gpu.draws.size() - draws_at_mark;
        counted.turn_draws.push_back(counted.draws - before);
        if (++hooks_after < 3) return;
        counted.presents = surface->presents - presents_at_mark;
        counted.preview_renders = preview->renders - renders_at_mark;
        counted.skipped_waits = f.clock->idle_waits - waits_at_mark;
        phase = 2;
        (void)f.commands.send(canvas_command::Stop{});
      }
    };
    f.run();
    EXPECT_EQ(phase, 2) << "the loop ended before the turns were counted";
    return counted;
  }

  template <typename Edit>
  void edit_session(Edit edit) {
    std::lock_guard lock(f.session->lock);
    edit(f.session->value);
  }
};

TEST(CanvasDamageTest, UnchangedTurnsDrawNothingAndPresentNothing) {
  DamageFixture d;
  testing::LogCapture logs("debug");
  const Counted c = d.run([](DamageFixture&) {});
  EXPECT_EQ(c.draws, 0u);
  EXPECT_EQ(c.presents, 0);
  EXPECT_EQ(c.preview_renders, 0);
  EXPECT_EQ(c.skipped_waits, 3);
  EXPECT_EQ(logs.matching("canvas render thread stopped after 1 frames (1 preview)").size(), 1u);
}

// A theme image the test hands over as if its loader had finished.
constexpr const char* kThemeImage = "d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4d4.png";

void DamageFixture::with_theme_image_loading() {
  (void)take_theme_image_cache_entry(kThemeImage);  // an earlier case's image is loaded already
  f.start.themes_folder = "/nonexistent/themes";
  f.start.spawn_theme_loader = [](std::function<void()>) { return true; };  // never finishes
  std::unique_lock lock(f.settings->lock);
  f.settings->value.canvasTheme.backgroundImage = core::BackgroundImage{kThemeImage};
}

void finish_theme_image(DamageFixture&) {
  auto pixels = std::make_shared<ThemeImagePixels>();
  pixels->width = 2;
  pixels->height = 2;
  pixels->pixels.assign(16, 200);
  (void)put_theme_image_cache_entry(kThemeImage, ThemeImageSlot::ready(std::move(pixels)));
}

TEST(CanvasDamageTest, EveryInputChangedAloneDraws) {
  // `drawn`: which of the three turns after the change issue draw calls, and how many of
  // them skip (present nothing and wait). A change that holds still is drawn once and the
  // turns after it skip; what time alone moves (fading ink, a growing click ring) is drawn
  // every turn; a glide starts from the old places, so its first frame leaves the kept
  // canvas as it was; what changes only an output presents the kept canvas to it once,
  // without a draw call.
  struct Turns {
    std::array<bool, 3> drawn;
    int skipped;
  };
  constexpr Turns once{{true, false, false}, 2};
  constexpr Turns every{{true, true, true}, 0};
  constexpr Turns glide{{false, true, true}, 0};
  constexpr Turns none{{false, false, false}, 2};
  struct Case {
    const char* name;
    std::function<void(DamageFixture&)> setup;  // before the loop starts
    std::function<void(DamageFixture&)> change;
    bool presenter;  // the Presenter shows it
    bool preview;    // the preview shows it
    Turns turns;
  };
  const auto nothing = [](DamageFixture&) {};
  const auto pointer_over_window = [](DamageFixture& d) { d.with_pointer(true, true); };
  const auto move_pointer = [](PointerSample to) {
    return [to](DamageFixture& d) { d.pointer->sample = to; };
  };
  const auto paused = [](DamageFixture& d) { d.hold(core::SessionStatus::Paused); };
  const auto idle = [](DamageFixture& d) { d.hold(core::SessionStatus::Idle); };
  const auto expose = [](DamageFixture& d) { ++d.surface->exposures; };
  const auto resize = [](DamageFixture& d) { (void)d.f.commands.send(canvas_command::Resize{1600, 900}); };
  const Case cases[] = {
      {"a new frame of the window", nothing, [](DamageFixture& d) { d.slot->store(frame_of(64, 48, 120)); }, true,
       true, once},
      {"the window's slot replaced by an empty one (a stream restart)", nothing,
       [](DamageFixture& d) {
         std::lock_guard lock(d.f.frames->lock);
         d.f.frames->value[d.source] = std::make_shared<capture::FrameSlot>();
       },
       true, true, none},
      {"a related window's frame", nothing,
       [](DamageFixture& d) {
         auto related = std::make_shared<capture::FrameSlot>();
         related->store(frame_of(16, 16, 30));
         std::lock_guard lock(d.f.related->lock);
         d.f.related->value[{d.source, 99}] = related;
       },
       true, true, none},
      {"a blur region", nothing,
       [](DamageFixture& d) {
         d.edit_session([&](core::Session& s) {
           s.sources.front().blurRegions.push_back({1, d.source, {0.1f, 0.1f, 0.3f, 0.2f}, core::BlurStyle::Blur});
         });
       },
       true, true, once},
      {"a persistent ink stroke", nothing, [](DamageFixture& d) { d.add_stroke(std::nullopt, true); }, true, true,
       once},
      {"ink fading by time alone (its fade delay ran out during the wait)",
       [](DamageFixture& d) { d.add_stroke(0.0, false); },
       [](DamageFixture& d) {
         // Ended at ink time 0 with a 3 s delay; the loop settled after its first frame.
         // Moving the start back moves every later ink time on, and nothing else.
         std::lock_guard lock(d.f.started_at->lock);
         d.f.started_at->value -= 3000ms;
       },
       true, true, every},
      {"the theme", nothing,
       [](DamageFixture& d) {
         std::unique_lock lock(d.f.settings->lock);
         d.f.settings->value.canvasTheme.cornerRadius += 4.0f;
       },
       true, true, once},
      {"a theme image its loader finished", [](DamageFixture& d) { d.with_theme_image_loading(); },
       finish_theme_image, true, true, once},
      {"a second window (the layout, not animated)",
       [](DamageFixture& d) { d.edit_session([](core::Session& s) { s.animateLayout = false; }); },
       [](DamageFixture& d) {
         d.edit_session([](core::Session& s) { (void)core::add_session_source(s, 8, "App", "Other", {}, std::nullopt); });
       },
       true, true, glide},
      {"a second window with the layout animated (a running transition)", nothing,
       [](DamageFixture& d) {
         d.edit_session([](core::Session& s) { (void)core::add_session_source(s, 8, "App", "Other", {}, std::nullopt); });
       },
       true, true, glide},
      {"the pointer moved over the window", pointer_over_window, move_pointer({400, 300}), true, true, once},
      {"the pointer left the window", pointer_over_window, move_pointer({50, 700}), true, true, once},
      {"a click (its highlight ring grows for 0.35 s)", pointer_over_window, move_pointer({300, 200, true}), true,
       true, every},
      // The Presenter turns to the holding scene while the preview keeps the windows: the
      // turn draws both (one over the other in the kept canvas), and then both settle.
      {"paused: the Presenter turns to the holding scene", nothing,
       [](DamageFixture& d) { d.edit_session([](core::Session& s) { s.status = core::SessionStatus::Paused; }); }, true,
       false, once},
      {"the preview placed elsewhere", nothing,
       [](DamageFixture& d) {
         std::lock_guard lock(d.f.shared->placement.lock);
         d.f.shared->placement.value->rect.x += 40;
         d.f.shared->placement.value->clip->x += 40;
         d.f.shared->placement_generation.fetch_add(1);
       },
       false, true, none},
      {"the preview's chrome", nothing,
       [](DamageFixture& d) {
         std::lock_guard lock(d.f.shared->chrome.lock);
         d.f.shared->chrome.value.hint = "Drag to draw";
       },
       false, true, none},
      {"the preview's own picture", nothing, [](DamageFixture& d) { d.preview->needs_redraw = true; }, false, true,
       none},
      {"an Expose of the Presenter", nothing, expose, true, false, none},
      {"a resize of the Presenter", nothing, resize, true, false, none},
      {"a scale change of the Presenter's window (twice its pixels)", nothing,
       [](DamageFixture& d) { (void)d.f.commands.send(canvas_command::Resize{2560, 1440}); }, true, false, none},
      {"a new Presenter target", nothing,
       [](DamageFixture& d) { (void)d.f.commands.send(canvas_command::AttachPresenter{fake_target(d.surface)}); },
       true, false, none},
      // Seen at the end of the turn that skipped; the next one draws.
      {"a context reset: what the canvas held is unknown", nothing,
       [](DamageFixture& d) { d.f.context_resets = 1; }, true, true, {{false, true, false}, 2}},
      // Paused or idle with the preview not placed, long after the last change: what asks the
      // Presenter for its picture again is answered all the same.
      {"paused: an Expose of the Presenter", paused, expose, true, false, none},
      {"paused: a resize of the Presenter", paused, resize, true, false, none},
      {"paused: a theme image its loader finished",
       [](DamageFixture& d) {
         d.hold(core::SessionStatus::Paused);
         d.with_theme_image_loading();
       },
       finish_theme_image, true, false, once},
      {"idle: an Expose of the Presenter", idle, expose, true, false, none},
      {"idle: a resize of the Presenter", idle, resize, true, false, none},
      {"idle: a theme image its loader finished",
       [](DamageFixture& d) {
         d.hold(core::SessionStatus::Idle);
         d.with_theme_image_loading();
       },
       finish_theme_image, true, false, once},
  };
  for (const Case& c : cases) {
    DamageFixture d;
    c.setup(d);
    const Counted counted = d.run(c.change);
    ASSERT_EQ(counted.turn_draws.size(), 3u) << c.name;
    for (std::size_t turn = 0; turn < 3; ++turn) {
      if (c.turns.drawn[turn]) {
        EXPECT_GT(counted.turn_draws[turn], 0u) << c.name << ", turn " << turn + 1;
      } else {
        EXPECT_EQ(counted.turn_draws[turn], 0u) << c.name << ", turn " << turn + 1;
      }
    }
    if (c.presenter) {
      EXPECT_GE(counted.presents, 1) << c.name;
    }
    if (c.preview) {
      EXPECT_GE(counted.preview_renders, 1) << c.name;
    }
    EXPECT_EQ(counted.skipped_waits, c.turns.skipped) << c.name << ": the turns after a settled change skip";
  }
  (void)take_theme_image_cache_entry(kThemeImage);
}

TEST(CanvasDamageTest, WhatTheCanvasDoesNotShowSkips) {
  // Each looks like a change to something the loop reads, but the picture stays: every turn
  // after it skips (no draw call, no present, no preview frame) and waits.
  struct Case {
    const char* name;
    std::function<void(DamageFixture&)> setup;
    std::function<void(DamageFixture&)> change;
  };
  const auto nothing = [](DamageFixture&) {};
  const auto move_pointer = [](PointerSample to) {
    return [to](DamageFixture& d) { d.pointer->sample = to; };
  };
  const Case cases[] = {
      {"nothing", nothing, nothing},
      {"the pointer still over the window", [](DamageFixture& d) { d.with_pointer(true, true); },
       move_pointer({300, 200})},
      {"the pointer moved with the cursor not drawn", [](DamageFixture& d) { d.with_pointer(false, true); },
       move_pointer({400, 300})},
      {"the pointer moved over another app's window",
       [](DamageFixture& d) { d.with_pointer(true, true, {900, 100}); }, move_pointer({1000, 300})},
      {"a press with the click highlight off", [](DamageFixture& d) { d.with_pointer(true, false); },
       move_pointer({300, 200, true})},
      {"a stroke that had faded already", nothing,
       [](DamageFixture& d) { d.add_stroke(d.ink_time() - 10.0, false); }},
      {"time passing over a persistent stroke", [](DamageFixture& d) { d.add_stroke(0.0, true); },
       [](DamageFixture& d) {
         std::lock_guard lock(d.f.started_at->lock);
         d.f.started_at->value -= 20s;
       }},
      {"the theme written again as it was", nothing,
       [](DamageFixture& d) {
         std::unique_lock lock(d.f.settings->lock);
         d.f.settings->value.canvasTheme = core::CanvasTheme(d.f.settings->value.canvasTheme);
       }},
      {"settings the canvas does not show", nothing,
       [](DamageFixture& d) {
         std::unique_lock lock(d.f.settings->lock);
         d.f.settings->value.launchAtLogin = !d.f.settings->value.launchAtLogin;
         d.f.settings->value.checkForUpdates = !d.f.settings->value.checkForUpdates;
       }},
      {"the preview's chrome written again as it was", nothing,
       [](DamageFixture& d) {
         std::lock_guard lock(d.f.shared->chrome.lock);
         d.f.shared->chrome.value = decltype(d.f.shared->chrome.value)(d.f.shared->chrome.value);
       }},
  };
  for (const Case& c : cases) {
    DamageFixture d;
    c.setup(d);
    const Counted counted = d.run(c.change);
    EXPECT_EQ(counted.draws, 0u) << c.name;
    EXPECT_EQ(counted.presents, 0) << c.name;
    EXPECT_EQ(counted.preview_renders, 0) << c.name;
    EXPECT_EQ(counted.skipped_waits, 3) << c.name;
  }
}

TEST(CanvasDamageTest, AFrameTheSurfaceLostIsPresentedAgainAndAnOccludedOneWaitsForTheExpose) {
  // The frame drawn for a change finds the surface lost (a window surface made again has
  // no picture): the loop must not settle on a frame that nobody saw. An occluded window
  // is asked for again by the X server when it shows (an Expose), so the loop settles.
  struct Case {
    const char* name;
    int SurfaceLog::*status;
    bool presented_again;
  };
  const Case cases[] = {{"lost", &SurfaceLog::lost, true}, {"occluded", &SurfaceLog::occluded, false}};
  for (const Case& c : cases) {
    DamageFixture d;
    bool changed = false;
    d.f.clock->hook = [&] {
      if (d.f.clock->idle_waits == 1 && !std::exchange(changed, true)) {
        EXPECT_EQ(d.surface->presents, 1) << c.name << ": settled after the first frame";
        (*d.surface).*c.status = 1;
        d.slot->store(frame_of(64, 48, 120));
      }
      if (d.f.clock->idle_waits == 4) (void)d.f.commands.send(canvas_command::Stop{});
    };
    d.f.run();
    EXPECT_EQ(d.surface->acquires, d.surface->presents + 1) << c.name << ": one acquire presented nothing";
    if (c.presented_again) {
      EXPECT_EQ(d.surface->presents, 2) << c.name << ": presented again before the loop waited";
    } else {
      EXPECT_EQ(d.surface->presents, 1) << c.name << ": the loop waited";
    }
  }
}

TEST(CanvasDamageTest, AnExposeDuringAPresentIsAnsweredByAnotherPresent) {
  // The window system asks for the Presenter again while the frame planned before it is
  // being presented: that frame may not have covered what the Expose asked for, so the next
  // turn presents once more, whatever the session's status.
  struct Case {
    const char* name;
    std::optional<core::SessionStatus> held;  // none: live, the preview placed
  };
  const Case cases[] = {{"live", std::nullopt}, {"paused", core::SessionStatus::Paused},
                        {"idle", core::SessionStatus::Idle}};
  for (const Case& c : cases) {
    DamageFixture d;
    if (c.held) d.hold(*c.held);
    const Counted counted = d.run([](DamageFixture& d) {
      ++d.surface->exposures;
      d.surface->on_present = [&d, once = true]() mutable {
        if (std::exchange(once, false)) ++d.surface->exposures;
      };
    });
    EXPECT_EQ(counted.presents, 2) << c.name;
    EXPECT_EQ(counted.draws, 0u) << c.name << ": the kept canvas is presented again, not drawn";
    EXPECT_EQ(counted.skipped_waits, 1) << c.name;
  }
}

TEST(CanvasDamageTest, AnOutputThatDidNotChangeGetsNothing) {
  // Only the preview's chrome changes: the Presenter is not drawn again at all, and the
  // preview is drawn once for its change.
  DamageFixture d;
  const Counted c = d.run([](DamageFixture& d) {
    std::lock_guard lock(d.f.shared->chrome.lock);
    d.f.shared->chrome.value.hint = "Drag to draw";
  });
  EXPECT_EQ(c.presents, 0);
  EXPECT_EQ(c.preview_renders, 1);
}

TEST(CanvasDamageTest, ANewFrameWakesAWaitAtOnceButNotSoonerThanAPeriodAfterThePresent) {
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / 30.0));
  {
    DamageFixture d;
    std::vector<Clock::time_point> presents;
    d.surface->on_present = [&] { presents.push_back(d.f.clock->t); };
    Clock::time_point stored_at{};
    d.f.clock->hook = [&] {
      if (d.f.clock->idle_waits == 3 && stored_at == Clock::time_point{}) {
        // Settled and waiting: a frame arrives in the middle of the wait.
        stored_at = d.f.clock->t;
        d.slot->store(frame_of(64, 48, 7));
      }
      if (presents.size() == 2) (void)d.f.commands.send(canvas_command::Stop{});
    };
    d.f.run();
    ASSERT_EQ(presents.size(), 2u);
    EXPECT_EQ(presents[1], stored_at) << "the wait ended when the frame came, not at its deadline";
  }
  {
    // The first frame took 10 ms; a frame stored at the first wait after it comes sooner
    // than a period after that present, and waits for the period to end.
    DamageFixture d;
    std::vector<Clock::time_point> presents;
    d.surface->on_present = [&] {
      presents.push_back(d.f.clock->t);
      if (presents.size() == 1) d.preview->cost = 10ms;  // the preview renders after the Presenter
    };
    d.f.clock->hook = [&] {
      if (d.f.clock->idle_waits == 1 && presents.size() == 1) d.slot->store(frame_of(64, 48, 8));
      if (presents.size() == 2) (void)d.f.commands.send(canvas_command::Stop{});
    };
    d.f.run();
    ASSERT_EQ(presents.size(), 2u);
    EXPECT_EQ(presents[1] - presents[0], period + 10ms) << "a period after the preview's present ended";
  }
}

TEST(CanvasDamageTest, APreviewNobodySeesIsNotDrawnAndIsDrawnOnceWhenItShowsAgain) {
  // Studio minimised, unmapped or covered, or its page away from the preview (the Settings
  // page): new frames of the window come, but the turns ask the preview for no image and
  // build no scene for it; the Presenter keeps drawing them. Shown again, the preview is
  // drawn once, whether or not anything changed meanwhile (what its window showed is
  // stale), and then left alone.
  struct Case {
    const char* name;
    core::SessionStatus status;
    bool presenter;
    bool window_changes = true;
    bool page_away = false;  // the page took the placement back, rather than the view being covered
  };
  const Case cases[] = {{"live, beside the Presenter", core::SessionStatus::Live, true},
                        {"paused: the preview alone shows the windows", core::SessionStatus::Paused, true},
                        {"a draft", core::SessionStatus::Draft, false},
                        {"live, nothing changed meanwhile", core::SessionStatus::Live, true, false},
                        {"a draft, nothing changed meanwhile", core::SessionStatus::Draft, false, false},
                        {"live, on another page", core::SessionStatus::Live, true, true, true},
                        {"a draft, on another page", core::SessionStatus::Draft, false, true, true}};
  for (const Case& c : cases) {
    LoopFixture f;
    f.set_status(c.status);
    auto slot = f.add_source_slot();
    slot->store(frame_of(64, 48, 90));
    auto surface = std::make_shared<SurfaceLog>();
    if (c.presenter) f.start.presenter = fake_target(surface);
    auto preview = std::make_shared<PreviewLog>();
    f.start.preview = std::make_unique<FakePreview>(preview, *f.clock);
    f.place_preview();
    int scenes = 0;
    f.start.scene_built = [&](const compositor::CanvasScene&) { ++scenes; };
    enum class Phase { settling, hidden, shown, done } phase = Phase::settling;
    int hooks = 0;
    int renders_at = 0, acquires_at = 0, presents_at = 0, scenes_at = 0;
    int hidden_renders = -1, hidden_acquires = -1, hidden_presents = -1, hidden_scenes = -1;
    std::vector<int> shown_renders;  // after each hook once shown again
    f.clock->hook = [&] {
      ++hooks;
      switch (phase) {
        case Phase::settling:
          if (f.clock->idle_waits < 1) return;  // the first frame, then a turn that skips
          EXPECT_EQ(preview->renders, 1) << c.name;
          if (c.page_away) f.place_preview(false);
          else preview->occluded = true;
          renders_at = preview->renders;
          acquires_at = preview->acquires;
          presents_at = surface->presents;
          scenes_at = scenes;
          hooks = 0;
          phase = Phase::hidden;
          [[fallthrough]];
        case Phase::hidden:
          if (hooks < 6) {
            if (c.window_changes) slot->store(frame_of(64, 48, static_cast<std::uint8_t>(100 + hooks)));
            return;
          }
          hidden_renders = preview->renders - renders_at;
          hidden_acquires = preview->acquires - acquires_at;
          hidden_presents = surface->presents - presents_at;
          hidden_scenes = scenes - scenes_at;
          if (c.page_away) f.place_preview();
          else preview->occluded = false;
          renders_at = preview->renders;
          hooks = 0;
          phase = Phase::shown;
          return;
        case Phase::shown:
          shown_renders.push_back(preview->renders - renders_at);
          if (hooks < 5) return;
          phase = Phase::done;
          (void)f.commands.send(canvas_command::Stop{});
          return;
        case Phase::done:
          return;
      }
    };
    f.run();
    ASSERT_EQ(phase, Phase::done) << c.name;
    EXPECT_EQ(hidden_renders, 0) << c.name;
    EXPECT_EQ(hidden_acquires, 0) << c.name << ": no image is asked of a preview nobody sees";
    if (c.status == core::SessionStatus::Live && c.window_changes) {
      EXPECT_GE(hidden_presents, 5) << c.name << ": the Presenter drew every new frame";
    } else if (c.status != core::SessionStatus::Live) {
      EXPECT_EQ(hidden_scenes, 0) << c.name << ": the windows are drawn for the preview alone";
    }
    EXPECT_EQ(shown_renders, (std::vector<int>{1, 1, 1, 1, 1})) << c.name << ": one frame once it shows again";
  }
}

TEST(CanvasDamageTest, SwitchedOffEveryTurnDraws) {
  DamageFixture d;
  d.f.start.skip_unchanged = false;
  int hooks = 0;
  d.f.clock->hook = [&] {
    if (++hooks == 40) (void)d.f.commands.send(canvas_command::Stop{});
  };
  d.f.run();
  EXPECT_EQ(d.f.clock->idle_waits, 0);
  EXPECT_EQ(d.surface->presents, 40);
}

}  // namespace
}  // namespace brelvano::app
