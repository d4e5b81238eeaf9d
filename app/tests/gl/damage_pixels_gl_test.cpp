// What the Presenter and the Studio preview show with unchanged turns skipped, only the
// changed parts redrawn and only those drawn into the windows' kept images (or put into
// them), against every turn drawn in full: the render loop on a real GL context, driven by a
// fake clock through a sequence of changes; after each step each image equals, byte for
// byte, the one a canvas drawing every turn shows for the same inputs.

#include <gtest/gtest.h>

#include "../runtime/canvas/render_loop.hpp"
#include "../runtime/preview/native_preview.hpp"
#include "brelvano/compositor/preview.hpp"
#include "brelvano/compositor/egl_surface.hpp"
#include "support/log_capture.hpp"
#include "support/render_loop_fixture.hpp"

namespace brelvano::app {
namespace {

using namespace testing;

constexpr std::uint32_t kW = 640;
constexpr std::uint32_t kH = 360;

// A pbuffer that keeps what the last present showed, and that loses it on an expose, as a
// window does when something covered it and no compositing manager keeps its content.
struct ExposedImage {
  int presents = 0;
  std::uint64_t exposures = 0;
  bool lost = false;
  std::vector<std::uint8_t> image;
  bool puts = false;  // whether changed rectangles can go straight into `image`, as MIT-SHM puts them
};
class PbufferWindow final : public compositor::PresentSurface {
 public:
  explicit PbufferWindow(std::shared_ptr<ExposedImage> shown) : shown_(std::move(shown)) {}
  void adopt(compositor::GlContext& gl) override {
    gl_ = &gl;
    auto made = compositor::EglPbufferSurface::create(gl, kW, kH);
    ASSERT_TRUE(made) << made.error().message();
    inner_ = std::move(*made);
    inner_->adopt(gl);
  }
  compositor::SurfaceCapabilities capabilities() const override {
    return {{"bgra8unorm"}, {"opaque"}, {compositor::PresentMode::Fifo}};
  }
  void configure(const compositor::SurfaceConfig& c) override {
    if (inner_) inner_->configure(c);
  }
  compositor::SurfaceAcquire acquire() override {
    if (!inner_) return {compositor::SurfaceStatus::Lost, {}};
    return inner_->acquire();
  }
  bool encodes_srgb() const override { return false; }
  void present() override {
    inner_->present();
    ++shown_->presents;
    shown_->image = inner_->last_image();
    shown_->lost = false;
  }
  std::optional<std::uint64_t> exposures() const override { return shown_->exposures; }
  // The pbuffer keeps its image as a window's preserved back buffer does; what the window
  // shows (`image`) is what each present copied out of it.
  std::optional<compositor::gpu::TextureSize> kept_image_size() const override {
    return inner_->kept_image_size();
  }
  bool can_put() const override { return shown_->puts; }
  bool put(std::span<const compositor::gpu::ScissorRect> rects, const PutFill& fill) override {
    const std::size_t width = inner_->width();
    std::vector<std::uint8_t> bgra;
    for (const auto& r : rects) {
      bgra.resize(std::size_t{4} * static_cast<std::size_t>(r.w) * static_cast<std::size_t>(r.h));
      if (!fill(r, bgra.data(), std::size_t{4} * static_cast<std::size_t>(r.w))) return false;
      for (std::int32_t y = 0; y < r.h; ++y) {
        for (std::int32_t x = 0; x < r.w; ++x) {
          const std::uint8_t* from = bgra.data() + (static_cast<std::size_t>(y) * r.w + x) * 4;
          std::uint8_t* to = shown_->image.data() + (static_cast<std::size_t>(r.y + y) * width + r.x + x) * 4;
          to[0] = from[2];
          to[1] = from[1];
          to[2] = from[0];
          to[3] = from[3];
        }
      }
    }
    ++shown_->presents;
    gl_->bind_surface(nullptr);
    return true;
  }

 private:
  compositor::GlContext* gl_ = nullptr;
  std::shared_ptr<ExposedImage> shown_;
  std::unique_ptr<compositor::EglPbufferSurface> inner_;
};

// Time that moves only when a step moves it, so that both runs draw every step for exactly
// the same ink time, however many turns each takes.
class FrozenClock final : public RenderClock {
 public:
  time_point t = time_point{} + 1000s;
  std::function<void()> hook;
  time_point now() override { return t; }
  void sleep_until(time_point) override {
    if (hook) hook();
  }
  std::optional<CanvasCommand> wait_command(core::Receiver<CanvasCommand>& commands, time_point,
                                            core::RecvStatus& status) override {
    if (hook) hook();
    auto command = commands.recv_until_woken(Clock::now(), &status);
    if (!command && status != core::RecvStatus::disconnected) status = core::RecvStatus::timeout;
    return command;
  }
};

capture::Frame pattern(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  capture::Frame frame = frame_of(w, h, 0);
  auto* bytes = const_cast<std::uint8_t*>(frame.pixels.get());
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = bytes + (std::size_t{y} * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x * 3 + seed);
      p[1] = static_cast<std::uint8_t>(y * 5 + seed * 7);
      p[2] = static_cast<std::uint8_t>((x ^ y) + seed * 13);
      p[3] = 0xFF;
    }
  }
  return frame;
}

// What the Studio preview showed after each step, how often it was presented in it, and how
// many of those presents showed only what changed.
struct PreviewImages {
  std::vector<std::vector<std::uint8_t>> images;
  std::vector<int> presents;
  std::vector<std::uint64_t> partial;
};

// `base` with new colours in `parts`, which the frame names as its only change.
capture::Frame repainted(capture::Frame base, const std::vector<capture::FrameRect>& parts) {
  capture::Frame frame = frame_of(base.width, base.height, 0);
  auto* bytes = const_cast<std::uint8_t*>(frame.pixels.get());
  std::copy(base.pixels.get(), base.pixels.get() + std::size_t{base.stride} * base.height, bytes);
  for (const capture::FrameRect& r : parts) {
    for (std::uint32_t y = r.y; y < r.y + r.height; ++y) {
      for (std::uint32_t x = r.x; x < r.x + r.width; ++x) {
        std::uint8_t* p = bytes + (std::size_t{y} * base.width + x) * 4;
        p[0] = static_cast<std::uint8_t>(255 - p[0]);
        p[1] = static_cast<std::uint8_t>(p[1] + 90);
        p[2] = static_cast<std::uint8_t>(x * 11 + y * 3);
      }
    }
  }
  frame.damage = parts;
  return frame;
}

// The canvas pixels each drawn turn redrew, from the render loop's debug lines.
std::vector<std::uint64_t> pixels_redrawn(const std::vector<std::string>& messages) {
  std::vector<std::uint64_t> out;
  for (const std::string& m : messages) {
    unsigned long long turn = 0, px = 0;
    char rest[4] = {};
    if (std::sscanf(m.c_str(), "canvas: turn %llu redrew %llu p%2s", &turn, &px, rest) == 3 &&
        std::string(rest) == "x") {
      out.push_back(px);
    }
  }
  return out;
}

// One run of the sequence; the Presenter's image after each step.
std::vector<std::vector<std::uint8_t>> run_sequence(const std::shared_ptr<const compositor::GpuContext>& gpu,
                                                    bool skip_unchanged, std::vector<int>& drawn_turns,
                                                    std::uint64_t& partial_presents, PreviewImages& preview_images) {
  LoopFixture f;
  {
    std::lock_guard lock(f.session->lock);
    f.session->value = core::new_session(kW, kH);
  }
  f.set_status(core::SessionStatus::Live);
  f.start.width = kW;
  f.start.height = kH;
  f.start.device = gl_render_device(gpu);
  f.start.skip_unchanged = skip_unchanged;
  auto clock = std::make_shared<FrozenClock>();
  f.start.clock = clock;
  {
    std::lock_guard lock(f.started_at->lock);
    f.started_at->value = clock->t - 5s;  // ink time 5 s
  }
  auto shown = std::make_shared<ExposedImage>();
  auto target = compositor::PresentTarget::create(std::make_unique<PbufferWindow>(shown), kW, kH, false);
  EXPECT_TRUE(target);
  const compositor::PresentTarget* presenter = target->get();
  f.start.presenter = std::move(*target);
  // The Studio preview drawn as the program draws it, into a pbuffer; hidden, as Studio
  // minimised or covered tells it.
  auto preview_shown = std::make_shared<ExposedImage>();
  auto preview_hidden = std::make_shared<std::atomic<bool>>(false);
  auto preview_output = compositor::PreviewOutput::create(std::make_unique<PbufferWindow>(preview_shown));
  EXPECT_TRUE(preview_output) << preview_output.error().message();
  auto native = std::make_unique<NativeCanvasPreview>(std::move(*preview_output), nullptr, f.shared, preview_hidden);
  const compositor::PreviewOutput* preview = &native->output();
  f.start.preview = std::move(native);
  std::vector<capture::SharedFrameSlot> slots{f.add_source_slot(7), f.add_source_slot(8)};
  // The larger window as the changes crossing into the gaps leave it.
  const capture::Frame after_puts = repainted(repainted(pattern(300, 300, 13), {{0, 0, 300, 300}}), {{100, 20, 8, 8}});
  const capture::Frame crossing = repainted(repainted(pattern(300, 300, 11), {{137, 90, 3, 2}, {20, 250, 1, 1}}),
                                            {{297, 40, 3, 30}, {0, 100, 2, 8}, {60, 0, 9, 1}, {5, 298, 40, 2}});
  slots[0]->store(pattern(320, 200, 1));
  slots[1]->store(pattern(300, 300, 2));
  double ink_time = 5.0;
  const auto session = [&](auto edit) {
    std::lock_guard lock(f.session->lock);
    edit(f.session->value);
  };
  const auto first_source = [&] {
    std::lock_guard lock(f.session->lock);
    return f.session->value.sources.front().id;
  };
  const std::vector<std::function<void()>> steps = {
      [] {},
      [&] { slots[0]->store(pattern(320, 200, 3)); },
      [&] {
        slots[0]->store(pattern(320, 200, 4));
        slots[1]->store(pattern(300, 300, 5));
      },
      [&] {  // a third window: the cells start to move
        slots.push_back(f.add_source_slot(9));
        slots[2]->store(pattern(400, 240, 6));
      },
      [&] {  // and have moved
        ink_time += 0.3;
        clock->t += 300ms;
      },
      [&] {
        const auto id = first_source();
        session([&](core::Session& s) {
          s.sources.front().blurRegions.push_back({1, id, {0.1f, 0.2f, 0.4f, 0.3f}, core::BlurStyle::Blur});
        });
      },
      [&] { session([](core::Session& s) { s.sources.front().blurRegions.front().rectNormalized.x = 0.45f; }); },
      [&] {
        session([](core::Session& s) {
          core::InkStroke stroke;
          stroke.points = {{0.1f, 0.1f, 1, 5}, {0.3f, 0.2f, 1, 5}, {0.5f, 0.15f, 1, 5}};
          stroke.id = 1;
          stroke.width = 6;
          stroke.color = core::InkColor::Blue;
          s.ink.strokes.push_back(stroke);
        });
      },
      [&] {  // the stroke ended a fade delay and a fifth of a second ago: fading
        session([&](core::Session& s) {
          s.ink.strokes.front().points.push_back({0.7f, 0.4f, 1, 5});
          s.ink.strokes.front().endedAt = ink_time - 3.0 - 0.2;
        });
      },
      [&] {
        ink_time += 0.1;  // further into the fade
        clock->t += 100ms;
      },
      [&] {
        std::unique_lock lock(f.settings->lock);
        f.settings->value.canvasTheme.cornerRadius += 10;
        f.settings->value.canvasTheme.shadow = !f.settings->value.canvasTheme.shadow;
      },
      [&] {  // a window leaves: the others glide to their new places
        const auto id = first_source();
        session([&](core::Session& s) { (void)core::remove_session_source(s, id); });
      },
      [&] {  // half-way through the glide
        ink_time += 0.1;
        clock->t += 100ms;
      },
      [&] { f.place_preview(); },
      [&] {
        std::lock_guard lock(f.shared->placement.lock);
        f.shared->placement.value->rect.x += 30;
        f.shared->placement_generation.fetch_add(1);
      },
      [&] {  // the glide and the ink's fade over
        ink_time += 2.0;
        clock->t += 2s;
      },
      [&] {  // one window's new frame put into the window, as MIT-SHM does
        shown->puts = true;
        slots[1]->store(pattern(300, 300, 7));
      },
      [&] {
        ++shown->exposures;
        shown->lost = true;
        std::fill(shown->image.begin(), shown->image.end(), 0);
      },
      [&] {  // a few pixels inside one window, drawn scaled: only around them
        slots[1]->store(repainted(pattern(300, 300, 7), {{137, 90, 3, 2}, {20, 250, 1, 1}}));
      },
      [&] {  // strips along every edge of both windows, which reach past them into the gaps
        slots[1]->store(repainted(repainted(pattern(300, 300, 7), {{137, 90, 3, 2}, {20, 250, 1, 1}}),
                                  {{297, 40, 3, 30}, {0, 100, 2, 8}, {60, 0, 9, 1}, {5, 298, 40, 2}}));
        slots[2]->store(repainted(pattern(400, 240, 6), {{0, 50, 4, 20}, {396, 10, 4, 4}, {100, 238, 7, 2}}));
      },
      [&] { slots[2]->store(pattern(40, 24, 7)); },  // a small window, drawn magnified
      [&] {  // two of its texels: their linear samples reach pixels well beyond them
        slots[2]->store(repainted(pattern(40, 24, 7), {{17, 9, 2, 1}, {39, 23, 1, 1}}));
      },
      [&] {  // Studio minimised: a window changes meanwhile
        preview_hidden->store(true);
        slots[1]->store(pattern(300, 300, 11));
      },
      [&] {  // and shown again: X kept nothing of the preview meanwhile
        std::fill(preview_shown->image.begin(), preview_shown->image.end(), 0);
        preview_hidden->store(false);
      },
      [&] {  // the preview smaller than the canvas, its right part cut off by the page
        std::lock_guard lock(f.shared->placement.lock);
        f.shared->placement.value =
            core::PreviewPlacement{{10, 20, 403, 227}, core::Rect{10, 20, 380, 227}, 1.0f, true, {}};
        f.shared->placement_generation.fetch_add(1);
      },
      [&] { slots[1]->store(repainted(pattern(300, 300, 11), {{137, 90, 3, 2}, {20, 250, 1, 1}})); },
      [&] {
        slots[1]->store(crossing);
        slots[2]->store(repainted(repainted(pattern(40, 24, 7), {{17, 9, 2, 1}, {39, 23, 1, 1}}),
                                  {{0, 0, 40, 1}, {0, 10, 1, 4}, {39, 5, 1, 3}}));
      },
      [&] {  // a ring and the key focus over one window, which changes as they come
        const auto id = first_source();
        core::PreviewChrome chrome;
        chrome.hover = id;
        chrome.keyFocus = id;
        store_preview_chrome(*f.shared, chrome);
        slots[1]->store(repainted(crossing, {{150, 150, 20, 20}}));
      },
      [&] {  // under that window's name chip and its ring
        slots[1]->store(repainted(repainted(crossing, {{150, 150, 20, 20}}), {{0, 0, 40, 14}, {299, 120, 1, 9}}));
      },
      [&] {  // strokes across the canvas's right edge, cut off in the preview, and along its left
        session([](core::Session& s) {
          core::InkStroke right;
          right.points = {{0.93f, 0.4f, 1, 5}, {0.999f, 0.45f, 1, 5}};
          right.id = 2;
          right.width = 5;
          s.ink.strokes.push_back(right);
          core::InkStroke left = right;
          left.points = {{0.002f, 0.1f, 1, 5}, {0.003f, 0.9f, 1, 5}};
          left.id = 3;
          left.width = 3;
          left.color = core::InkColor::Blue;
          s.ink.strokes.push_back(left);
        });
      },
      [&] {  // the preview's changed parts put into its window, as MIT-SHM does
        preview_shown->puts = true;
        slots[1]->store(repainted(pattern(300, 300, 13), {{0, 0, 300, 300}}));
      },
      [&] {  // puts no more: the kept image did not get what they put
        preview_shown->puts = false;
        slots[1]->store(after_puts);
      },
      [&] { preview_hidden->store(true); },  // Studio minimised, nothing changes meanwhile
      [&] {  // and shown again: X kept nothing of the preview, though the canvas is the same
        std::fill(preview_shown->image.begin(), preview_shown->image.end(), 0);
        preview_hidden->store(false);
      },
      [&] { slots[1]->store(repainted(after_puts, {{200, 200, 3, 3}})); },
      [&] {  // X asks for the preview again (its picture lost) as the window changes a little more
        ++preview_shown->exposures;
        std::fill(preview_shown->image.begin(), preview_shown->image.end(), 0);
        slots[1]->store(repainted(repainted(after_puts, {{200, 200, 3, 3}}), {{210, 200, 3, 3}}));
      },
  };
  std::vector<std::vector<std::uint8_t>> images;
  std::size_t step = 0;
  int hooks = 0;
  int presents_before = 0;
  int preview_presents_before = 0;
  std::uint64_t preview_partial_before = 0;
  clock->hook = [&] {
    // Each step, then 20 turns' looks at the loop (well past the frames after a change).
    if (hooks++ % 20 != 0) return;
    if (step > 0) {
      images.push_back(shown->image);
      drawn_turns.push_back(shown->presents - presents_before);
      preview_images.images.push_back(preview_shown->image);
      preview_images.presents.push_back(preview_shown->presents - preview_presents_before);
      preview_images.partial.push_back(preview->partial_presents() - preview_partial_before);
    }
    presents_before = shown->presents;
    preview_presents_before = preview_shown->presents;
    preview_partial_before = preview->partial_presents();
    if (step == steps.size()) {
      partial_presents = presenter->partial_presents();
      if (skip_unchanged) {
        EXPECT_GT(presenter->put_presents(), 0u) << "a partial present was put";
      }
      (void)f.commands.send(canvas_command::Stop{});
      ++step;
      return;
    }
    if (step < steps.size()) steps[step++]();
  };
  f.run();
  return images;
}

TEST(CanvasDamageGl, EveryStepShowsWhatAFullRedrawShows) {
  auto gpu = compositor::create_gpu_context(compositor::DisplayPlatform::Surfaceless);
  if (!gpu) GTEST_SKIP() << "no headless GL: " << gpu.error().message();
  constexpr std::size_t kPlaced = 13, kHidden = 22, kShownAgain = 23, kSmaller = 24, kOverlay = 27, kAfterPuts = 31,
                         kHiddenAgain = 32, kShownOverSame = 33, kPreviewExpose = 35;
  std::vector<int> skipping_draws, full_draws;
  std::uint64_t skipping_partial = 0, full_partial = 0;
  PreviewImages skipping_preview, full_preview;
  testing::LogCapture logs("info,brelvano_app_lib::runtime::canvas=debug");
  const auto skipping = run_sequence(*gpu, true, skipping_draws, skipping_partial, skipping_preview);
  const auto skipping_redrawn = pixels_redrawn(logs.matching(" redrew "));
  const auto full = run_sequence(*gpu, false, full_draws, full_partial, full_preview);
  auto full_redrawn = pixels_redrawn(logs.matching(" redrew "));
  full_redrawn.erase(full_redrawn.begin(), full_redrawn.begin() + static_cast<std::ptrdiff_t>(skipping_redrawn.size()));
  const char* names[] = {"the first frames", "one window's new frame", "two new frames at once", "a third window",
                         "the cells moved",
                         "a blur added", "the blur moved", "ink drawn", "ink fading", "further into the fade",
                         "a theme change", "a layout transition", "half-way through it", "the preview placed",
                         "the preview moved", "the glide over", "a partial present", "an Expose",
                         "a few pixels of one window", "changes crossing from both windows into the gaps",
                         "a small window", "a few texels of the small window",
                         "the preview hidden, a window changed meanwhile", "the preview shown again",
                         "the preview smaller and cut off", "a few pixels of one window, in the smaller preview",
                         "changes crossing both windows into the gaps, in the smaller preview",
                         "a ring and the key focus over a changing window", "a change under the chip and the ring",
                         "strokes along the canvas's edges", "the preview's change put into its window",
                         "a change drawn after puts", "the preview hidden again, nothing changed meanwhile",
                         "the preview shown again over the same canvas", "a window changed a little", "an Expose of the preview"};
  ASSERT_EQ(skipping.size(), std::size(names));
  ASSERT_EQ(full.size(), std::size(names));
  for (std::size_t i = 0; i < skipping.size(); ++i) {
    ASSERT_EQ(skipping[i].size(), std::size_t{kW} * kH * 4) << names[i];
    std::size_t differ = 0, first = 0, last = 0;
    for (std::size_t k = 0; k < skipping[i].size() && k < full[i].size(); ++k) {
      if (skipping[i][k] != full[i][k]) {
        if (differ++ == 0) first = k;
        last = k;
      }
    }
    EXPECT_EQ(differ, 0u) << names[i] << ": the picture differs from a full redraw, from pixel (" << first / 4 % kW
                          << ", " << first / 4 / kW << ") to (" << last / 4 % kW << ", " << last / 4 / kW << ")";
    // A glide's first frame shows the cells where they were.
    if ((i > 0 && i != 3 && i != 11 && i < 13) || i == 16 || (i >= 18 && i < 23) ||
        (i > kSmaller && i < kHiddenAgain) || i > kShownOverSame) {
      EXPECT_FALSE(skipping[i] == skipping[i - 1]) << names[i] << " changed nothing";
    }
  }
  // The Studio preview, once placed: byte for byte what drawing every turn shows; nothing is
  // presented into it while it is hidden, and it shows the window's new frame once shown.
  ASSERT_EQ(skipping_preview.images.size(), std::size(names));
  ASSERT_EQ(full_preview.images.size(), std::size(names));
  for (std::size_t i = kPlaced; i < std::size(names); ++i) {
    if (i == kHidden || i == kHiddenAgain) continue;  // both show the stale picture X would no longer keep
    ASSERT_FALSE(skipping_preview.images[i].empty()) << names[i] << ": the preview showed nothing";
    EXPECT_TRUE(skipping_preview.images[i] == full_preview.images[i])
        << names[i] << ": the preview's picture differs from a full redraw";
  }
  EXPECT_EQ(skipping_preview.presents[kHidden], 0) << "presented into the hidden preview";
  EXPECT_EQ(full_preview.presents[kHidden], 0) << "presented into the hidden preview, drawing every turn";
  EXPECT_EQ(skipping_preview.presents[kShownAgain], 1) << "one frame once shown again";
  EXPECT_FALSE(skipping_preview.images[kShownAgain] == skipping_preview.images[kHidden - 1])
      << "the preview shown again shows the frame that came while it was hidden";
  // Once smaller, each change shows in the preview in one present, of only what it changed
  // where the last picture is still shown; the first change at the new size, a new overlay,
  // and the kept image that puts left behind, are drawn whole.
  EXPECT_EQ(skipping_preview.images[kSmaller].size(), std::size_t{380} * 227 * 4);
  for (std::size_t i = kSmaller; i < kHiddenAgain; ++i) {
    EXPECT_EQ(skipping_preview.presents[i], 1) << names[i];
    const bool whole = i == kSmaller || i == kSmaller + 1 || i == kOverlay || i == kAfterPuts;
    EXPECT_EQ(skipping_preview.partial[i], whole ? 0u : 1u) << names[i];
    EXPECT_EQ(full_preview.partial[i], 0u) << names[i];
    if (i > kSmaller) {
      EXPECT_FALSE(skipping_preview.images[i] == skipping_preview.images[i - 1]) << names[i] << " changed nothing";
    }
  }
  // Shown again over the canvas it showed before, the preview is drawn whole all the same.
  EXPECT_EQ(skipping_preview.presents[kHiddenAgain], 0) << "presented into the hidden preview";
  EXPECT_EQ(skipping_preview.presents[kShownOverSame], 1) << names[kShownOverSame];
  EXPECT_EQ(skipping_preview.partial[kShownOverSame], 0u) << names[kShownOverSame];
  // The first change after it is drawn whole too, as after any whole picture of a view just
  // shown; an Expose then draws it whole again, whatever changed.
  EXPECT_EQ(skipping_preview.presents[kShownOverSame + 1], 1) << names[kShownOverSame + 1];
  EXPECT_EQ(skipping_preview.partial[kShownOverSame + 1], 0u) << names[kShownOverSame + 1];
  EXPECT_EQ(skipping_preview.presents[kPreviewExpose], 1) << names[kPreviewExpose];
  EXPECT_EQ(skipping_preview.partial[kPreviewExpose], 0u) << names[kPreviewExpose];
  // The skipping run did skip: far fewer frames than turns.
  int drawn = 0, all = 0;
  for (int n : skipping_draws) drawn += n;
  for (int n : full_draws) all += n;
  EXPECT_LT(drawn, all);
  // And its presents drew only what changed into the kept image where they could.
  EXPECT_GT(skipping_partial, 0u);
  EXPECT_EQ(full_partial, 0u);
  // Each drawn turn tells the canvas pixels it redrew: all of them without skipping; with
  // it, a few pixels' worth for a few changed pixels.
  ASSERT_FALSE(full_redrawn.empty()) << "no \"canvas: turn {} redrew {} px\" lines";
  for (std::uint64_t px : full_redrawn) EXPECT_EQ(px, std::uint64_t{kW} * kH);
  EXPECT_TRUE(std::any_of(skipping_redrawn.begin(), skipping_redrawn.end(),
                          [](std::uint64_t px) { return px > 0 && px < std::uint64_t{kW} * kH / 200; }))
      << "no turn redrew only a few pixels";
}

}  // namespace
}  // namespace brelvano::app
