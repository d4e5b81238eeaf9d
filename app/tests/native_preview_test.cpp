/*
 * Covers the Studio preview from its app icons to its redraws. A frame's cells start one worker
 * per window, the worker leaves a decoded icon or a "missing" mark in a locked table shared with
 * the preview, and a later frame turns the icon into a texture. The first tests replace the worker
 * with a recorder, the next run the worker's own body against a stub backend. The remaining tests
 * count presents after window exposures, alone and inside the render loop, and check the
 * conversion from preview input to the compositor's frame.
 */
#include <gtest/gtest.h>

#include <deque>

#include "../../compositor/tests/support/fake_gpu.hpp"
#include "brelvano/app/app_state.hpp"
#include "brelvano/app/compiled_config.hpp"
#include "brelvano/app/shell.hpp"
#include "brelvano/capture/test_pattern.hpp"
#include "brelvano/image/image.hpp"
#include "runtime/capture.hpp"
#include "runtime/preview/app_icons.hpp"
#include "runtime/preview/native_preview.hpp"
#include "runtime/preview/preview_view.hpp"
#include "support/png_fixtures.hpp"
#include "support/render_loop_fixture.hpp"

namespace brelvano::app {
namespace {

// Offers just enough for PreviewOutput::create to succeed. The icon tests built on it set frame
// input and look at textures, and never acquire or present.
class StubSurface final : public compositor::PresentSurface {
 public:
  compositor::SurfaceCapabilities capabilities() const override {
    return {{"bgra8unorm"}, {"opaque"}, {compositor::PresentMode::Fifo, compositor::PresentMode::Immediate}};
  }
  void configure(const compositor::SurfaceConfig&) override {}
  compositor::SurfaceAcquire acquire() override { return {}; }
  bool encodes_srgb() const override { return false; }
  void present() override {}
};

// Member order matters: the preview is declared last and so is destroyed first, while the GPU it
// was given and the shared table still exist.
struct Preview {
  compositor::testing::FakeGpu gpu;
  std::shared_ptr<CanvasShared> shared = std::make_shared<CanvasShared>();
  std::vector<std::uint64_t> spawned;
  std::unique_ptr<NativeCanvasPreview> preview;

  Preview() {
    auto out = compositor::PreviewOutput::create(std::make_unique<StubSurface>());
    EXPECT_TRUE(out);
    preview = std::make_unique<NativeCanvasPreview>(std::move(*out), nullptr, shared);
    // Replaces the start of a worker: it records the window, answers that the start succeeded, and
    // runs nothing. Results therefore appear only when a test calls finish. The callback captures
    // this, so the object must stay where it was built.
    preview->adopt(gpu, nullptr, [this](std::uint64_t w) {
      spawned.push_back(w);
      return true;
    });
  }
  // Cell ids count up from 1 by position, so {7, 7, nullopt} makes cells 1, 2 and 3, the first two
  // sharing window 7 and the third having no window. One window can thus appear under several ids.
  void frame(const std::vector<std::optional<std::uint64_t>>& windows) {
    PreviewFrameInput input;
    std::uint32_t id = 1;
    for (const auto& w : windows) input.cells.push_back({id++, w, "Zoom", {}, {0, 0, 100, 100}, {}});
    preview->set_frame_input(std::move(input));
  }
  // Publishes a result as a finished worker would, under the table's lock. The preview takes it up
  // at the next frame, not at once.
  void finish(std::uint64_t window, AppIconSlot slot) {
    std::lock_guard lock(shared->app_icons.lock);
    shared->app_icons.value[window] = std::move(slot);
  }
  // Counts by label, so other textures the preview may create on the fake GPU do not disturb the
  // number.
  std::size_t icon_textures() const {
    std::size_t n = 0;
    for (const auto& [id, t] : gpu.textures) n += t.label == "app-icon";
    return n;
  }
};

// 16 × 16 pixels of 4 bytes make 1024 bytes, the size that width and height promise to whoever
// uploads them.
AppIconImage grey_icon() {
  return {std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>(16 * 16 * 4, 128)), 16, 16};
}

TEST(PreviewIconStep, OneWorkerPerWindowAndTexturesFollowTheCells) {
  Preview p;
  p.frame({7, 7, std::nullopt});
  EXPECT_EQ(p.spawned, std::vector<std::uint64_t>{7}) << "two cells of one window start one worker";
  p.frame({7});
  EXPECT_EQ(p.spawned.size(), 1u) << "a pending worker is not started again";
  // Passes when either half is false: a preview may want a redraw for other reasons, but not
  // together with an icon texture while no icon has arrived.
  EXPECT_FALSE(p.preview->needs_redraw() && p.icon_textures() > 0);

  p.finish(7, grey_icon());
  p.frame({7});
  EXPECT_EQ(p.icon_textures(), 1u);
  EXPECT_TRUE(p.preview->output().has_icon(7));
  EXPECT_TRUE(p.preview->needs_redraw()) << "an icon that arrived is drawn";

  // Left out of the cells (its cell faded to 0.5 or below): the texture goes, the pixels stay.
  p.frame({});
  EXPECT_EQ(p.icon_textures(), 0u);
  p.frame({7});
  EXPECT_EQ(p.icon_textures(), 1u);
  // The finished slot is still in the shared table, so the texture was made again from it and the
  // spawn list still holds the single 7.
  EXPECT_EQ(p.spawned.size(), 1u) << "a window that comes back needs no new worker";
}

TEST(PreviewIconStep, MissingIconsAreNeverAskedForAgain) {
  Preview p;
  p.frame({9});
  // A missing icon is recorded as an answer instead of being left as an absent entry. That is what
  // lets the two later frames pass without starting another worker or creating a texture.
  p.finish(9, AppIconMissing{});
  p.frame({9});
  p.frame({9});
  EXPECT_EQ(p.spawned.size(), 1u);
  EXPECT_EQ(p.icon_textures(), 0u);
}

// Only app_icon does real work here; the other capture calls answer with empty or unsupported
// results. The list of asked process ids lets a test prove which process was asked about, or that
// the backend was not reached at all.
class IconBackend final : public capture::CaptureBackend {
 public:
  std::optional<capture::Thumbnail> icon;
  std::vector<std::int32_t> asked;
  std::string_view name() const noexcept override { return "icons"; }
  capture::CaptureResult<std::vector<capture::WindowInfo>> list_windows() override { return {}; }
  capture::CaptureResult<capture::StreamHandle> start(capture::WindowId, const capture::StreamConfig&,
                                                      capture::StreamCallback) override {
    return std::unexpected(capture::CaptureError::unsupported("streams"));
  }
  capture::PermissionState permission_state() override { return capture::PermissionState::Granted; }
  capture::PermissionState request_permission() override { return capture::PermissionState::Granted; }
  capture::CaptureResult<capture::Thumbnail> thumbnail(capture::WindowId, std::uint32_t, std::uint32_t,
                                                       bool) override {
    return std::unexpected(capture::CaptureError::unsupported("thumbnails"));
  }
  std::vector<capture::CaptureResult<capture::Thumbnail>> thumbnails(std::span<const capture::WindowId>,
                                                                     std::uint32_t, std::uint32_t, bool) override {
    return {};
  }
  std::optional<capture::Thumbnail> app_icon(std::int32_t pid, std::uint32_t size) override {
    asked.push_back(pid);
    // The expectation sits inside the stub, so each test that loads an icon through it also checks
    // the requested size.
    EXPECT_EQ(size, 64u);
    return icon;
  }
};

TEST(PreviewIconFetch, DecodingAndMissingCases) {
  using testing::make_png;
  using testing::PngFixture;
  struct Case {
    const char* name;
    PngFixture png;
    bool ready;
    std::array<std::uint8_t, 4> first_pixel;
  };
  PngFixture grey{2, 2, PNG_COLOR_TYPE_GRAY};
  PngFixture grey_alpha{2, 2, PNG_COLOR_TYPE_GRAY_ALPHA};
  // The row is made of pairs, grey then alpha. Writing 90 and 40 must come out as 90, 90, 90, 40:
  // the grey is copied to three channels and the alpha is kept.
  grey_alpha.fill = [](std::uint32_t, std::vector<std::uint8_t>& row) {
    for (std::size_t i = 0; i < row.size(); i += 2) row[i] = 90, row[i + 1] = 40;
  };
  PngFixture deep{2, 2, PNG_COLOR_TYPE_RGB_ALPHA, 16};
  PngFixture palette{2, 2, PNG_COLOR_TYPE_PALETTE};
  // Fills the rows with palette index 1, so the expected 200, 100, 50 must be the colour looked up
  // in the palette and cannot be the index itself.
  palette.fill = [](std::uint32_t, std::vector<std::uint8_t>& row) { std::fill(row.begin(), row.end(), 1); };
  // As RGBA this would take 2048 × 2048 × 4 = 16,777,216 bytes. It is a well-formed picture that
  // is turned down for its size.
  PngFixture huge{2048, 2048, PNG_COLOR_TYPE_RGB};
  const Case cases[] = {
      {"grey becomes opaque", grey, true, {200, 200, 200, 255}},
      {"grey with alpha keeps it", grey_alpha, true, {90, 90, 90, 40}},
      {"16-bit becomes 8-bit", deep, true, {200, 200, 200, 200}},
      {"palette is expanded", palette, true, {200, 100, 50, 255}},
      {"2048 × 2048 is refused", huge, false, {}},
  };
  for (const Case& c : cases) {
    IconBackend backend;
    capture::Thumbnail t;
    t.bytes = make_png(c.png);
    backend.icon = t;
    const AppIconSlot slot = load_app_icon(42, backend);
    const auto* image = std::get_if<AppIconImage>(&slot);
    // Has to stop the test on a mismatch, because the code below either skips the case or reads
    // through the pointer.
    ASSERT_EQ(image != nullptr, c.ready) << c.name;
    if (!image) {
      EXPECT_TRUE(std::holds_alternative<AppIconMissing>(slot)) << c.name;
      continue;
    }
    // Pixels are packed without row padding: a 2 × 2 picture must give exactly 16 bytes, whatever
    // format the PNG had.
    ASSERT_EQ(image->pixels->size(), std::size_t{image->width} * image->height * 4) << c.name;
    for (int i = 0; i < 4; ++i) EXPECT_EQ((*image->pixels)[i], c.first_pixel[i]) << c.name << " channel " << i;
  }

  IconBackend none;
  EXPECT_TRUE(std::holds_alternative<AppIconMissing>(load_app_icon(std::nullopt, none)))
      << "a window not in the last listing";
  // Without a process id there is nothing to ask for, so the answer is given before the backend is
  // called.
  EXPECT_TRUE(none.asked.empty());
  EXPECT_TRUE(std::holds_alternative<AppIconMissing>(load_app_icon(42, none))) << "no icon";
  EXPECT_TRUE(std::holds_alternative<AppIconMissing>(load_app_icon(42, *test_pattern_backend())))
      << "test patterns have none";
}

// The worker's body over a program with a listing: the pid from the last listing, the icon
// from the backend that owns the window, the answer in the shared table.
TEST(PreviewIconFetch, TheWorkerAsksTheOwningBackendForTheListedProcess) {
  using testing::make_png;
  using testing::PngFixture;
  // This is the program's main backend. Test-pattern windows belong to another one, which is how
  // the last part can tell who was asked.
  auto backend = std::make_shared<IconBackend>();
  auto state = std::make_shared<AppState>(backend, capture::list_test_pattern_windows(), "/nonexistent",
                                          std::make_shared<SettingsCell>(core::Settings{}),
                                          core::new_session(1280, 720), std::chrono::steady_clock::now());
  auto app = std::make_shared<Shell>(GeneratedContext{});
  // The worker is handed only the program and a window id, so the state must be managed by the
  // program for the worker to reach the listing and the table.
  ASSERT_TRUE(app->manage(state));
  // Three of these go into the listing and kUnlisted stays out. kPattern is listed on purpose: its
  // missing icon must then come from the backend that owns it, not from an absent process id.
  constexpr std::uint64_t kListed = 0x600001, kJpeg = 0x600002, kUnlisted = 0x600003, kPattern = 9000001;
  {
    std::lock_guard lock(state->runtime.lock);
    for (const auto& [id, pid] : {std::pair{kListed, 41}, std::pair{kJpeg, 42}, std::pair{kPattern, 43}}) {
      capture::WindowInfo info;
      info.id = id;
      info.pid = pid;
      state->runtime.value.last_windows[id] = info;
    }
  }
  // Keeps two outcomes apart: nullopt means that no worker wrote an entry, while AppIconMissing
  // means that one did and found no icon. The slot is copied under the lock, so the caller holds
  // no reference into the table.
  const auto slot = [&](std::uint64_t window) -> std::optional<AppIconSlot> {
    std::lock_guard lock(state->canvas_shared->app_icons.lock);
    const auto& table = state->canvas_shared->app_icons.value;
    if (auto it = table.find(window); it != table.end()) return it->second;
    return std::nullopt;
  };

  capture::Thumbnail png;
  png.bytes = make_png(PngFixture{3, 2, PNG_COLOR_TYPE_GRAY});
  backend->icon = png;
  fetch_app_icon(app, kListed);
  const auto listed = slot(kListed);
  ASSERT_TRUE(listed);
  const auto* image = std::get_if<AppIconImage>(&*listed);
  ASSERT_NE(image, nullptr) << "a listed window's icon is ready";
  EXPECT_EQ(image->width, 3u);
  EXPECT_EQ(image->height, 2u);
  ASSERT_EQ(image->pixels->size(), 3u * 2u * 4u);
  // Byte 3 is the alpha of the first pixel, which the grey source does not have.
  EXPECT_EQ((*image->pixels)[3], 255) << "grey comes out opaque";
  EXPECT_EQ(backend->asked, std::vector<std::int32_t>{41});

  capture::Thumbnail jpeg = png;
  // The bytes are still the PNG that loaded a moment ago and only the flag differs, so the refusal
  // below rests on the flag alone.
  jpeg.jpeg = true;
  backend->icon = jpeg;
  fetch_app_icon(app, kJpeg);
  EXPECT_TRUE(std::holds_alternative<AppIconMissing>(slot(kJpeg).value())) << "a JPEG answer is no icon";

  backend->icon = png;
  // The two fetches above left 41 and 42 in the list; it has to be empty for the final check to
  // mean anything.
  backend->asked.clear();
  fetch_app_icon(app, kUnlisted);
  EXPECT_TRUE(std::holds_alternative<AppIconMissing>(slot(kUnlisted).value())) << "not in the last listing";
  fetch_app_icon(app, kPattern);
  EXPECT_TRUE(std::holds_alternative<AppIconMissing>(slot(kPattern).value()))
      << "a test pattern's backend has no icons";
  EXPECT_TRUE(backend->asked.empty()) << "neither reaches the main backend";

  // Without the program (its last handle gone) the worker does nothing.
  fetch_app_icon(nullptr, 0x600004);
  // Not even a "missing" entry is written, unlike for the unlisted window.
  EXPECT_FALSE(slot(0x600004).has_value());
}

// The view's surface as the X server sees it: a counter of the exposures it asked for.
struct ViewLog {
  std::optional<std::uint64_t> exposures = 0;  // none: the window system does not tell
  int presents = 0;
};
// The log is shared with the test, because the surface itself is moved into the preview and cannot
// be reached afterwards. The test raises the exposure count and reads the present count through
// it.
class ExposedSurface final : public compositor::PresentSurface {
 public:
  explicit ExposedSurface(std::shared_ptr<ViewLog> log) : log_(std::move(log)) {}
  compositor::SurfaceCapabilities capabilities() const override {
    return {{"bgra8unorm"}, {"opaque"}, {compositor::PresentMode::Fifo}};
  }
  void configure(const compositor::SurfaceConfig&) override {}
  compositor::SurfaceAcquire acquire() override { return {}; }
  bool encodes_srgb() const override { return false; }
  void present() override { ++log_->presents; }
  std::optional<std::uint64_t> exposures() const override { return log_->exposures; }

 private:
  std::shared_ptr<ViewLog> log_;
};

// Passes no shared table, since these tests are about presenting and involve no icons.
std::unique_ptr<NativeCanvasPreview> exposed_preview(const std::shared_ptr<ViewLog>& log) {
  auto out = compositor::PreviewOutput::create(std::make_unique<ExposedSurface>(log));
  EXPECT_TRUE(out);
  return std::make_unique<NativeCanvasPreview>(std::move(*out), nullptr, nullptr);
}

TEST(NativePreviewExpose, AnExposureAsksForTheViewAgainUntilItIsPresented) {
  compositor::testing::FakeGpu gpu;
  auto log = std::make_shared<ViewLog>();
  auto preview = exposed_preview(log);
  preview->adopt(gpu, nullptr, {});
  core::PreviewViewGeometry g;
  g.pixelWidth = 640;
  g.pixelHeight = 360;
  g.contentWidth = 640;
  g.contentHeight = 360;
  g.dpr = 1;
  preview->apply_placement(g);
  // Acquiring comes before rendering, and both must succeed for a present to count. An ASSERT
  // inside a lambda leaves only the lambda, so the test itself would go on after a failure.
  const auto present = [&] {
    ASSERT_TRUE(preview->acquire_surface_frame());
    ASSERT_TRUE(preview->render(nullptr, gpu, 77, 1280, 720));
  };
  EXPECT_TRUE(preview->needs_redraw()) << "never presented";
  present();
  EXPECT_FALSE(preview->needs_redraw()) << "presented and not exposed since";
  ++*log->exposures;
  EXPECT_TRUE(preview->needs_redraw()) << "exposed";
  EXPECT_TRUE(preview->needs_redraw()) << "asking does not clear it; only a present does";
  present();
  EXPECT_FALSE(preview->needs_redraw());
  *log->exposures += 3;
  // The count went from 1 to 4, and this single present answers all three new exposures; they are
  // not worked off one by one.
  present();
  EXPECT_FALSE(preview->needs_redraw()) << "several exposures, one present";

  log->exposures.reset();
  EXPECT_TRUE(preview->needs_redraw()) << "a window system that does not tell: drawn every turn";
  present();
  EXPECT_TRUE(preview->needs_redraw());
}

TEST(NativePreviewExpose, TheTurnAfterAnExposureDrawsTheSettledPreview) {
  // A Live canvas with one still window and only the Studio preview: once it settles (its
  // turns skip), an exposure of the view presents it at the next turn, and the turns then
  // skip again.
  testing::LoopFixture f;
  f.set_status(core::SessionStatus::Live);
  f.add_source_slot()->store(testing::frame_of(64, 48, 90));
  auto log = std::make_shared<ViewLog>();
  f.start.preview = std::unique_ptr<CanvasPreview>(exposed_preview(log));
  f.place_preview();
  int phase = 0;
  int presents_at_exposure = 0;
  int waits_at_exposure = 0;
  std::vector<int> presents_after;
  // Drives the scenario from the loop's clock in three phases. Phase 0 waits for the first idle
  // wait, which shows that the canvas has settled, and then exposes the view. Phase 1 notes the
  // presents made since, until the loop idles once more, and then sends Stop. Phase 2 does nothing
  // further.
  f.clock->hook = [&] {
    if (phase == 0 && f.clock->idle_waits > 0) {
      EXPECT_EQ(log->presents, 1) << "the first frame alone";
      presents_at_exposure = log->presents;
      waits_at_exposure = f.clock->idle_waits;
      ++*log->exposures;
      phase = 1;
    } else if (phase == 1) {
      // Stored relative to the count at the exposure: with 1 present before and 2 now, the entry
      // is 1. The first entry shows how soon the view was drawn, the last one that it was drawn
      // only once.
      presents_after.push_back(log->presents - presents_at_exposure);
      // A wait beyond the remembered count means that the loop has gone idle again after the
      // exposure.
      if (f.clock->idle_waits > waits_at_exposure) {
        phase = 2;
        (void)f.commands.send(canvas_command::Stop{});
      }
    }
  };
  f.run();
  ASSERT_EQ(phase, 2) << "the turns after the exposure never settled";
  // front() and back() below need at least one entry.
  ASSERT_FALSE(presents_after.empty());
  EXPECT_EQ(presents_after.front(), 1) << "the first turn after the exposure presented the view";
  EXPECT_EQ(presents_after.back(), 1) << "and no more, as after any change";
}

TEST(PreviewViewFrame, PointsPerCssPixelAndTopInset) {
  EXPECT_NEAR(preview_points_per_css_px(2.2, 2), 1.1, 1e-9) << "110 % on a 2× screen";
  // 2.00019 / 2 is 1.000095, which is off by less than 0.0001 and so snaps to exactly 1. A zero or
  // NaN pixel ratio falls back to 1 as well.
  EXPECT_EQ(preview_points_per_css_px(2.00019, 2), 1.0) << "within 1e-4 is exactly 1";
  EXPECT_EQ(preview_points_per_css_px(0, 1), 1.0);
  EXPECT_EQ(preview_points_per_css_px(std::nan(""), 1), 1.0);
  // 800 − 799.6 leaves 0.4, under half a point, so it counts as rounding; 800 − 700 below is a
  // real inset of 100. An unknown height gives no inset.
  EXPECT_EQ(preview_top_inset(800, 799.6f, 1.0), 0.0) << "within half a point: no inset";
  EXPECT_EQ(preview_top_inset(800, std::nullopt, 1.0), 0.0);
  EXPECT_EQ(preview_top_inset(800, 700.0f, 1.0), 100.0);
}

TEST(PreviewFrameOf, CellsStatesAndColours) {
  PreviewFrameInput input;
  core::SourceStatus minimized{core::SourceStatusKind::Minimized, {}};
  core::SourceStatus failed{core::SourceStatusKind::Error, "x"};
  // The first cell is minimized and carries a solid-fill blur region; the second has no window, no
  // name and a failed source. Between them they reach both state mappings and the blur conversion.
  input.cells = {{1, 5, "Zoom", {{3, 1, {0.1f, 0.2f, 0.3f, 0.4f}, core::BlurStyle::SolidFill}}, {10, 20, 30, 40}, minimized},
                 {2, std::nullopt, "", {}, {0, 0, 1, 1}, failed}};
  input.canvas_width = 1280;
  input.canvas_height = 720;
  // This flag decides which backdrop colour the last expectation sees.
  input.chrome.light = true;
  const auto frame = preview_frame_of(input);
  ASSERT_EQ(frame.sources.size(), 2u);
  EXPECT_EQ(frame.sources[0].state, compositor::kPreviewMinimized);
  EXPECT_EQ(frame.sources[1].state, compositor::kPreviewCannotCapture);
  ASSERT_EQ(frame.sources[0].blur_regions.size(), 1u);
  EXPECT_TRUE(frame.sources[0].blur_regions[0].solid_fill);
  EXPECT_EQ(frame.canvas_width, 1280u);
  EXPECT_EQ(frame.backdrop, 0xFFF3F0EFu) << "light Studio";
}

}  // namespace
}  // namespace brelvano::app
