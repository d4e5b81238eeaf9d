// A turn draws only when what it would draw differs from what an output last showed:
// every input the comparison covers, changed alone, draws; nothing changed draws nothing.
// What changes only an output (an Expose, the preview's place) presents the kept canvas
// again, and what leaves the canvas's picture as it was costs no draw call.

#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/render_loop_fixture.hpp"

namespace brelvano::app {
namespace {

using namespace testing;

// A live canvas with one window, the Presenter and the placed preview, run until it
// settles (its first skipped turn); then `change` runs once, and the next three turns
// are counted.
struct Counted {
  std::size_t draws = 0;  // GL draw calls
  int presents = 0;       // Presenter presents
  int preview_renders = 0;
  int skipped_waits = 0;
};

struct DamageFixture {
  LoopFixture f;
  std::shared_ptr<SurfaceLog> surface = std::make_shared<SurfaceLog>();
  std::shared_ptr<PreviewLog> preview = std::make_shared<PreviewLog>();
  capture::SharedFrameSlot slot;
  std::uint32_t source = 0;

  DamageFixture() {
    f.set_status(core::SessionStatus::Live);
    slot = f.add_source_slot();
    source = f.frames->value.begin()->first;
    slot->store(frame_of(64, 48, 90));
    f.start.presenter = fake_target(surface);
    f.start.preview = std::make_unique<FakePreview>(preview, *f.clock);
    f.place_preview();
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
        if (f.clock->idle_waits == 0) return;  // still within the frames after the start
        EXPECT_EQ(surface->presents, 16) << "the first frame and 15 more";
        draws_at_mark = f.gpu.draws.size();
        presents_at_mark = surface->presents;
        renders_at_mark = preview->renders;
        waits_at_mark = f.clock->idle_waits;
        change(*this);
        phase = 1;
        return;
      }
      if (phase == 1 && ++hooks_after == 3) {
        counted = {f.gpu.draws.size() - draws_at_mark, surface->presents - presents_at_mark,
                   preview->renders - renders_at_mark, f.clock->idle_waits - waits_at_mark};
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
  EXPECT_EQ(logs.matching("canvas render thread stopped after 16 frames (16 preview)").size(), 1u);
}

TEST(CanvasDamageTest, EveryInputChangedAloneDraws) {
  struct Case {
    const char* name;
    std::function<void(DamageFixture&)> change;
    bool presenter;  // the Presenter shows it
    bool preview;    // the preview shows it
    // The canvas's own picture changes, so some of it is drawn; else the kept canvas goes
    // out again without a draw call.
    bool canvas = true;
  };
  const Case cases[] = {
      {"a new frame of the window", [](DamageFixture& d) { d.slot->store(frame_of(64, 48, 120)); }, true, true},
      {"the window's slot replaced by an empty one (a stream restart)",
       [](DamageFixture& d) {
         std::lock_guard lock(d.f.frames->lock);
         d.f.frames->value[d.source] = std::make_shared<capture::FrameSlot>();
       },
       true, true, false},
      {"a related window's frame",
       [](DamageFixture& d) {
         auto related = std::make_shared<capture::FrameSlot>();
         related->store(frame_of(16, 16, 30));
         std::lock_guard lock(d.f.related->lock);
         d.f.related->value[{d.source, 99}] = related;
       },
       true, true, false},
      {"a blur region",
       [](DamageFixture& d) {
         d.edit_session([&](core::Session& s) {
           s.sources.front().blurRegions.push_back({1, d.source, {0.1f, 0.1f, 0.3f, 0.2f}, core::BlurStyle::Blur});
         });
       },
       true, true},
      {"an ink stroke",
       [](DamageFixture& d) {
         d.edit_session([](core::Session& s) {
           core::InkStroke stroke;
           stroke.points = {{0.2f, 0.2f, 1.0f, 0.0f}, {0.4f, 0.3f, 1.0f, 0.0f}};
           stroke.id = 1;
           stroke.width = 4.0f;
           stroke.persistent = true;
           s.ink.strokes.push_back(stroke);
         });
       },
       true, true},
      {"the theme",
       [](DamageFixture& d) {
         std::unique_lock lock(d.f.settings->lock);
         d.f.settings->value.canvasTheme.cornerRadius += 4.0f;
       },
       true, true},
      {"a second window (the layout)",
       [](DamageFixture& d) {
         d.edit_session([](core::Session& s) { (void)core::add_session_source(s, 8, "App", "Other", {}, std::nullopt); });
       },
       true, true},
      {"paused: the Presenter turns to the holding scene",
       [](DamageFixture& d) { d.edit_session([](core::Session& s) { s.status = core::SessionStatus::Paused; }); }, true,
       false},
      {"the preview placed elsewhere",
       [](DamageFixture& d) {
         std::lock_guard lock(d.f.shared->placement.lock);
         d.f.shared->placement.value->rect.x += 40;
         d.f.shared->placement.value->clip->x += 40;
         d.f.shared->placement_generation.fetch_add(1);
       },
       false, true, false},
      {"the preview's chrome",
       [](DamageFixture& d) {
         std::lock_guard lock(d.f.shared->chrome.lock);
         d.f.shared->chrome.value.hint = "Drag to draw";
       },
       false, true, false},
      {"the preview's own picture", [](DamageFixture& d) { d.preview->needs_redraw = true; }, false, true, false},
      {"an Expose of the Presenter", [](DamageFixture& d) { ++d.surface->exposures; }, true, false, false},
      {"a resize of the Presenter",
       [](DamageFixture& d) { (void)d.f.commands.send(canvas_command::Resize{1600, 900}); }, true, false, false},
      {"a new Presenter target",
       [](DamageFixture& d) { (void)d.f.commands.send(canvas_command::AttachPresenter{fake_target(d.surface)}); },
       true, false, false},
  };
  for (const Case& c : cases) {
    DamageFixture d;
    const Counted counted = d.run(c.change);
    if (c.canvas) {
      EXPECT_GT(counted.draws, 0u) << c.name;
    } else {
      EXPECT_EQ(counted.draws, 0u) << c.name;
    }
    if (c.presenter) {
      EXPECT_GE(counted.presents, 1) << c.name;
    }
    if (c.preview) {
      EXPECT_GE(counted.preview_renders, 1) << c.name;
    }
  }
}

TEST(CanvasDamageTest, AnOutputThatDidNotChangeGetsTheKeptCanvasOrNothing) {
  // Only the preview's chrome changes: the Presenter is not drawn again at all, and the
  // preview's change is followed by the kept canvas for the frames after it.
  DamageFixture d;
  const Counted c = d.run([](DamageFixture& d) {
    std::lock_guard lock(d.f.shared->chrome.lock);
    d.f.shared->chrome.value.hint = "Drag to draw";
  });
  EXPECT_EQ(c.presents, 0);
  EXPECT_GE(c.preview_renders, 3);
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
      if (presents.size() == 17) (void)d.f.commands.send(canvas_command::Stop{});
    };
    d.f.run();
    ASSERT_EQ(presents.size(), 17u);
    EXPECT_EQ(presents[16], stored_at) << "the wait ended when the frame came, not at its deadline";
  }
  {
    // The last frame after a change took 10 ms; a frame stored at the first wait after it
    // comes sooner than a period after that present, and waits for the period to end.
    DamageFixture d;
    std::vector<Clock::time_point> presents;
    d.surface->on_present = [&] {
      presents.push_back(d.f.clock->t);
      if (presents.size() == 16) d.preview->cost = 10ms;  // the preview renders after the Presenter
    };
    d.f.clock->hook = [&] {
      if (d.f.clock->idle_waits == 1 && presents.size() == 16) d.slot->store(frame_of(64, 48, 8));
      if (presents.size() == 17) (void)d.f.commands.send(canvas_command::Stop{});
    };
    d.f.run();
    ASSERT_EQ(presents.size(), 17u);
    EXPECT_EQ(presents[16] - presents[15], period + 10ms) << "a period after the preview's present ended";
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
