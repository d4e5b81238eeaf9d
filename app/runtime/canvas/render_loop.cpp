#include "render_loop.hpp"
#include "runtime/call/call_runtime.hpp"
#include "sharing_warnings.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <vector>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "brelvano/base/log.hpp"
#include "brelvano/compositor/preview.hpp"
#include "brelvano/core/ink.hpp"
#include "frame_render.hpp"
#include "log.hpp"
#include "scene_assembly.hpp"

namespace brelvano::app {
namespace {

using Clock = std::chrono::steady_clock;
using compositor::CanvasScene;

class SteadyRenderClock final : public RenderClock {
 public:
  time_point now() override { return Clock::now(); }
  void sleep_until(time_point deadline) override {
    while (Clock::now() < deadline) std::this_thread::sleep_until(deadline);
  }
  std::optional<CanvasCommand> wait_command(core::Receiver<CanvasCommand>& commands, time_point deadline,
                                            core::RecvStatus& status) override {
    return commands.recv_until_woken(deadline, &status);
  }
};

class GlRenderDevice final : public RenderDevice {
 public:
  explicit GlRenderDevice(std::unique_ptr<compositor::GlContext> gl) : gl_(std::move(gl)) {}
  compositor::gpu::GpuApi& api() override { return gl_->api(); }
  std::shared_ptr<const compositor::GpuContext> gpu() const override { return gl_->gpu(); }
  compositor::GlContext* gl() override { return gl_.get(); }
  bool check_reset() override { return gl_->check_reset(); }

 private:
  std::unique_ptr<compositor::GlContext> gl_;
};

// The compositor's theme-image map behind the cache's view of it. It counts every change,
// so that a frame that would look the same is told from one that would not.
class CompositorThemeImages final : public ThemeImageTextures {
 public:
  explicit CompositorThemeImages(compositor::CanvasCompositor& c) : c_(c) {}
  std::vector<std::string> names() const override { return c_.theme_image_names(); }
  bool has(const std::string& name) const override { return c_.lookup_theme_image(name).has_value(); }
  void remove(const std::string& name) override {
    ++changes_;
    c_.remove_theme_image(name);
  }
  compositor::Result<> upload(const std::string& name, std::uint32_t width, std::uint32_t height,
                              std::span<const std::uint8_t> rgba) override {
    ++changes_;
    return c_.set_theme_image(name, width, height, rgba);
  }
  std::uint64_t changes() const { return changes_; }

 private:
  compositor::CanvasCompositor& c_;
  std::uint64_t changes_ = 0;
};

// Wakes the loop's wait on its command channel when a watched slot stores a frame.
class FrameWake final : public capture::FrameNotifier {
 public:
  explicit FrameWake(core::ChannelWaker waker) : waker_(std::move(waker)) {}
  void frame_arrived() noexcept override { waker_.wake(); }

 private:
  core::ChannelWaker waker_;
};

constexpr const char* kPresenterTitle = "Brelvano Presenter";
constexpr auto kIdleWait = std::chrono::milliseconds(100);
constexpr std::uint32_t kIdleFrames = 15;
constexpr std::uint64_t kPrepareInkAfter = 30;
// Every frame the Presenter took, with the ink time it was drawn for and the wall clock when
// that time was read and when the present returned (microseconds since the epoch, the clock
// ffmpeg stamps its grabs with): what each grab of the Presenter showed can then be told from
// the frames' own times, however late they came. Trace only; nothing is formatted otherwise.
inline constexpr base::LogTarget kFrameLog{"brelvano_app_lib::runtime::canvas::frames"};

std::int64_t wall_microseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Frame times kept for the figure logged at the end (the most recent, about 9 minutes at 30 fps).
constexpr std::size_t kFrameTimeSamples = 16384;

// The value at rank `p` (0..1) of the samples, nearest rank; 0 without samples.
double nearest_rank(std::vector<double> values, double p) {
  if (values.empty()) return 0.0;
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  const auto at = values.begin() + static_cast<std::ptrdiff_t>(std::clamp<std::size_t>(rank, 1, values.size()) - 1);
  std::nth_element(values.begin(), at, values.end());
  return *at;
}

class RenderLoop {
 public:
  explicit RenderLoop(RenderStart start) : s_(std::move(start)) {}

  void run() {
    auto device = s_.device();
    if (!device) {
      canvas_log()->error("canvas render thread could not start: {}", device.error().message());
      return;
    }
    device_ = std::move(*device);
    poll_hand_off();  // a preview it takes now is adopted there, once
    compositor_ = std::make_unique<compositor::CanvasCompositor>(device_->gpu(), device_->api(), s_.width, s_.height);
    compositor_->set_partial_redraw(s_.skip_unchanged);
    renderer_ = std::make_unique<CompositorRenderer>(*compositor_);
    theme_images_ = std::make_unique<CompositorThemeImages>(*compositor_);
    if (device_->api().prefers_direct_upload() && device_->gpu()) {
      if (auto started = compositor_->start_upload_worker(); !started) {
        canvas_log()->warn("canvas: frames upload on the render thread: {}", started.error().message());
      }
    }
    if (s_.presenter) adopt(*s_.presenter);
    reset_sharing_warning();  // a new Presenter starts without a remembered warning
    loop_start_ = s_.clock->now();
    next_deadline_ = loop_start_;
    if (s_.shared) {
      std::lock_guard lock(s_.shared->ink_latency_ms.lock);
      ink_samples_before_ = s_.shared->ink_latency_ms.value.size();
    }
    canvas_log()->info("canvas render thread started ({}x{}, presenter: {}, native preview: {}{})", s_.width,
                       s_.height, s_.presenter ? "true" : "false", preview_ ? "true" : "false",
                       std::holds_alternative<core::Receiver<PreviewDelivery>>(s_.preview) ? ", pending" : "");
    while (turn()) {
    }
    canvas_log()->info("canvas render thread stopped after {} frames ({} preview)", frames_, preview_frames_);
    canvas_log()->debug("canvas: {} turns skipped", skipped_);
    log_frame_times();
    // Everything GL goes while this thread's context is still current.
    pending_.reset();
    s_.presenter.reset();
    preview_.reset();
    s_.preview = std::monostate{};
    theme_images_.reset();
    renderer_.reset();
    compositor_.reset();
    device_.reset();
  }

 private:
  void adopt(compositor::PresentTarget& target) {
    if (auto* gl = device_->gl()) target.surface().adopt(*gl);
  }

  // Takes a preview the hand-off holds or delivers now.
  void poll_hand_off() {
    if (auto* ready = std::get_if<std::unique_ptr<CanvasPreview>>(&s_.preview)) {
      preview_ = std::move(*ready);
      s_.preview = std::monostate{};
      if (device_) preview_->adopt(device_->api(), device_->gl(), s_.spawn_icon_worker);
      return;
    }
    auto* pending = std::get_if<core::Receiver<PreviewDelivery>>(&s_.preview);
    if (pending == nullptr) return;
    core::RecvStatus status = core::RecvStatus::timeout;
    auto delivered = pending->recv_until(Clock::now(), &status);
    if (status == core::RecvStatus::timeout) return;
    s_.preview = std::monostate{};
    if (!delivered) return;  // the set-up side went away
    if (*delivered) {
      preview_ = std::move(**delivered);
      preview_shown_ = {};
      if (device_) preview_->adopt(device_->api(), device_->gl(), s_.spawn_icon_worker);
      if (compositor_) canvas_log()->info("native Studio preview ready (late)");
    } else {
      canvas_log()->warn("native preview unavailable: {}", delivered->error());
    }
  }

  // Returns false on the stop path.
  bool handle(CanvasCommand command) {
    return std::visit(
        [this](auto& c) -> bool {
          using T = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<T, canvas_command::Resize>) {
            size_ = {c.width, c.height};
            size_unapplied_ = true;
            if (s_.presenter && c.width != 0 && c.height != 0) {
              s_.presenter->resize(c.width, c.height);
              size_unapplied_ = false;
            }
          } else if constexpr (std::is_same_v<T, canvas_command::Stop>) {
            return false;
          } else if constexpr (std::is_same_v<T, canvas_command::AttachPresenter>) {
            if (c.target) {
              if (size_unapplied_ && size_.first != 0 && size_.second != 0) {
                c.target->resize(size_.first, size_.second);
              }
              adopt(*c.target);
              reset_sharing_warning();
            }
            canvas_log()->info("render thread: {} attached", kPresenterTitle);
            s_.presenter = std::move(c.target);
            presenter_shown_ = {};
            size_unapplied_ = false;
          } else if constexpr (std::is_same_v<T, canvas_command::DetachPresenter>) {
            s_.presenter.reset();
            presenter_shown_ = {};
            canvas_log()->info("render thread: {} detached", kPresenterTitle);
            (void)c.reply.send({});
            c.reply = {};
            size_unapplied_ = false;
          } else if constexpr (std::is_same_v<T, canvas_command::ReleaseSourceTextures>) {
            compositor_->reset_scene_animation();
            auto& textures = compositor_->source_textures();
            if (textures.upload_worker()) textures.drain();
            textures.clear();
            related_uploaded_.clear();
            ++source_epoch_;
            canvas_log()->info("render thread: old source textures dropped");
            (void)c.reply.send({});
            c.reply = {};
          }
          return true;
        },
        command);
  }

  core::Settings settings_copy() {
    std::shared_lock lock(s_.settings->lock);
    return s_.settings->value;
  }

  double ink_time() {
    Clock::time_point start;
    {
      std::lock_guard lock(s_.started_at->lock);
      start = s_.started_at->value;
    }
    const auto now = s_.clock->now();
    return now < start ? 0.0 : std::chrono::duration<double>(now - start).count();
  }

  bool in_call() {
    if (!s_.call_runtime) return false;
    std::lock_guard lock(s_.call_runtime->published.lock);
    return s_.call_runtime->published.value.inCall;
  }

  core::SessionStatus status() {
    std::lock_guard lock(s_.sync.session->lock);
    return s_.sync.session->value.status;
  }

  bool turn() {
    // 1. Every queued command before any frame work.
    for (;;) {
      std::optional<CanvasCommand> command = std::exchange(pending_, std::nullopt);
      if (!command) {
        core::RecvStatus status = core::RecvStatus::timeout;
        command = s_.commands.recv_until(Clock::now(), &status);
        if (status == core::RecvStatus::disconnected) return false;
      }
      if (!command) break;
      if (!handle(std::move(*command))) return false;
    }
    // 2, 3.
    const auto frame_start = Clock::now();
    const core::Settings settings = settings_copy();
    sync_theme_images(*theme_images_, settings.canvasTheme, s_.themes_folder, s_.spawn_theme_loader);
    // 4.
    if (!preview_ && std::holds_alternative<core::Receiver<PreviewDelivery>>(s_.preview)) {
      poll_hand_off();
      if (preview_) applied_generation_.reset();
    }
    // 5.
    std::optional<core::PreviewViewGeometry> geometry;
    std::uint64_t generation = 0;
    if (preview_ && s_.shared) {
      generation = s_.shared->placement_generation.load(std::memory_order_acquire);
      std::optional<core::PreviewPlacement> placement;
      {
        std::lock_guard lock(s_.shared->placement.lock);
        placement = s_.shared->placement.value;
      }
      if (placement) geometry = core::preview_view_geometry(*placement);
    }
    // A preview that nobody sees is not drawn, as if it were not placed; what it showed
    // before is stale once it shows again, so it is then drawn whole.
    const bool hidden = preview_ && preview_->occluded();
    if (hidden != preview_hidden_) {
      preview_hidden_ = hidden;
      preview_shown_ = {};
      if (!hidden && preview_) preview_->forget_shown();
      canvas_log()->debug(hidden ? "canvas: the Studio preview is out of sight" : "canvas: the Studio preview is in sight");
    }
    const bool placed = geometry.has_value() && !hidden;
    // 6. Idle check.
    if (!placed && status() == core::SessionStatus::Idle) {
      CanvasScene base;
      {
        std::lock_guard lock(s_.sync.session->lock);
        base = build_holding_scene(s_.sync.session->value, settings, 0.0, in_call());
      }
      const bool asked = presenter_asked_again();
      if (!idle_base_ || !canvas_scene_eq(*idle_base_, base) || asked) {
        idle_base_ = std::move(base);
        countdown_ = kIdleFrames;
      } else if (countdown_ > 0) {
        --countdown_;
      } else {
        core::RecvStatus status = core::RecvStatus::timeout;
        auto command = s_.clock->wait_command(s_.commands, s_.clock->now() + kIdleWait, status);
        if (command) pending_ = std::move(command);
        else if (status == core::RecvStatus::disconnected) return false;
        next_deadline_ = s_.clock->now();
        countdown_ = 0;
        return true;
      }
    } else {
      idle_base_.reset();
      countdown_ = 0;
    }
    // 7. Upload decision.
    const core::SessionStatus now_status = status();
    bool uploaded = false;
    auto& textures = compositor_->source_textures();
    const std::size_t textures_before = textures.size();
    watch_slots();
    if (now_status == core::SessionStatus::Live || (placed && !preview_retry_)) {
      if (upload_source_frames(s_.sync, textures, settings) > 0) ++source_epoch_;
      if (sync_related_frames(s_.sync, textures, related_uploaded_, true)) ++source_epoch_;
      uploaded = true;
      // The upload worker copies while the scenes are built.
      if (textures.upload_worker()) textures.submit();
    } else {
      mark_stale_sources(s_.sync, textures);
      sync_pending_frame_sizes(s_.sync, settings);
      compositor_->reset_scene_animation();
      compositor_->prune_source_textures(nullptr);
      if (sync_related_frames(s_.sync, textures, related_uploaded_, false)) ++source_epoch_;
    }
    // 8. Per-frame inputs.
    if (preview_ && (!applied_generation_ || *applied_generation_ != generation)) {
      preview_->apply_placement(geometry);
      applied_generation_ = generation;
    }
    std::optional<PointerSample> pointer;
    if (settings.drawCursor && s_.pointer) pointer = s_.pointer->read();
    const PointerHitList hits = s_.hit_list ? s_.hit_list() : nullptr;
    const double t = ink_time();
    const bool log_frame = s_.presenter && kFrameLog.enabled(spdlog::level::trace);
    const std::int64_t t_read_at = log_frame ? wall_microseconds() : 0;
    const bool calling = in_call();
    // 9. Scenes.
    std::optional<CanvasScene> full;
    std::optional<CanvasScene> holding;
    std::optional<PreviewFrameInput> preview_input;
    bool has_strokes = false;
    {
      std::lock_guard lock(s_.sync.session->lock);
      core::Session& session = s_.sync.session->value;
      core::prune_faded_strokes(session.ink, t, core::sanitize_fade_delay(settings.fadeDelaySecs));
      advance_departing_sources(session, t);
      record_click(session, pointer, button_down_, t);
      std::optional<std::pair<float, float>> mapped;
      if (pointer) mapped = map_pointer(session, settings, *pointer, hits);
      if (session.status == core::SessionStatus::Live || placed) {
        full = build_full_scene(session, settings, t, mapped);
      }
      if (session.status != core::SessionStatus::Live) {
        holding = build_holding_scene(session, settings, t, calling);
      }
      if (full && placed && preview_) preview_input = preview_frame_input(session, *full);
      has_strokes = !session.ink.strokes.empty();
    }
    if (full && s_.scene_built) s_.scene_built(*full);
    // A stroke has started: its layers exist before its first fading frame is drawn.
    if (has_strokes && full) compositor_->prepare_ink_layers();
    // 10.
    // Not placed, the page shows no preview (another page, or none yet): its view is hidden,
    // and X tells no hidden window that it is covered, so its surface would still give images.
    bool acquired = false;
    if (preview_ && placed) {
      if (preview_input) preview_->set_frame_input(*preview_input);
      acquired = preview_->acquire_surface_frame();
    }
    // 11. Late upload.
    if (full && !uploaded && (acquired || !holding)) {
      if (upload_source_frames(s_.sync, textures, settings) > 0) ++source_epoch_;
      if (sync_related_frames(s_.sync, textures, related_uploaded_, true)) ++source_epoch_;
    }
    if (textures.size() != textures_before) ++source_epoch_;
    if (theme_images_->changes() != theme_changes_) {
      theme_changes_ = theme_images_->changes();
      ++canvas_epoch_;
    }
    // Which output shows what this turn, and whether that differs from what it last showed.
    const CanvasScene* presenter_scene = s_.presenter ? (holding ? &*holding : full ? &*full : nullptr) : nullptr;
    const Plan presenter_plan = plan_presenter(presenter_scene);
    const Plan preview_plan = acquired && full ? plan_preview(*full, generation, preview_input) : Plan::none;
    const bool drawing = presenter_plan == Plan::draw || preview_plan == Plan::draw;
    compositor::PresentTarget* const draw_presenter = presenter_plan == Plan::draw ? s_.presenter.get() : nullptr;
    CanvasPreview* const draw_preview = preview_plan == Plan::draw ? preview_.get() : nullptr;
    // 12. This turn's frames are drawn this turn: the worker's copies are waited for here,
    // rather than shown a turn later, which would add a whole frame period of latency.
    if (textures.upload_worker()) textures.drain();
    const std::uint64_t presented_before = s_.presenter ? s_.presenter->stats().presented : 0;
    const compositor::WindowStats window_before = s_.presenter ? s_.presenter->stats() : compositor::WindowStats{};
    const auto draw_start = Clock::now();
    compositor::Result<> result;
    if (drawing) {
      result = render_frame(*renderer_, full ? &*full : nullptr, holding ? &*holding : nullptr, draw_presenter,
                            draw_preview);
    }
    // 13.
    const auto presented = Clock::now();
    if (log_frame && s_.presenter && s_.presenter->stats().presented != presented_before) {
      kFrameLog.get()->trace("presented frame {} for ink time {:.6f}, read at {} us, presented at {} us", frames_,
                             t, t_read_at, wall_microseconds());
    }
    if (drawing) report(result);
    compositor_->submit_frame_uploads();
    if (s_.shared) s_.shared->source_textures.store(static_cast<std::uint32_t>(textures.size()), std::memory_order_relaxed);
    if (device_->check_reset()) {
      ++canvas_epoch_;  // what the canvas holds is unknown now
      compositor_->forget_kept_picture();
      if (!reset_reported_) {
        reset_reported_ = true;
        canvas_log()->error("canvas: the GPU context was reset; the canvas stops updating");
        if (s_.sync.events) {
          s_.sync.events->toast({ToastLevel::Error,
                                 "The graphics driver was reset. End the session and start it again to see the canvas."});
        }
      }
    }
    // Remember what each output now shows; a failed frame or a running animation leaves
    // it unknown, so the next turn draws again.
    const bool settled = result.has_value() && !(drawing && compositor_->frame_stats().animating);
    if (presenter_plan == Plan::draw) note_presenter(*presenter_scene, window_before, settled);
    if (preview_plan == Plan::draw) note_preview(*full, generation, preview_input, settled);
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / static_cast<double>(std::max<std::uint32_t>(settings.frameRate, 1))));
    // 16.
    preview_retry_ = placed && !acquired;
    if (!drawing) {
      // Nothing changed for any output: no frame is counted and the loop waits for a
      // command, a new frame or the next look at what it does not hear about. Each window
      // keeps the picture it was last given, so presenting it again would show nothing new.
      ++skipped_;
      prepare_ink_once();
      return wait_for_change(interval);
    }
    if (preview_plan == Plan::draw) ++preview_frames_;
    if (s_.shared) record_ink_latency(*s_.shared, Clock::now());
    last_present_ = s_.clock->now();
    // 14.
    record_frame_time(std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count());
    ++frames_;
    canvas_log()->debug("canvas: turn {} started at {} ns, drew at {} ns, presented by {} ns", frames_,
                        frame_start.time_since_epoch().count(), draw_start.time_since_epoch().count(),
                        presented.time_since_epoch().count());
    canvas_log()->debug("canvas: turn {} redrew {} px", frames_, compositor_->take_pixels_redrawn());
    if (frames_ == 1 || frames_ == 60 || frames_ % 300 == 0) log_stats();
    if (frames_ == kPrepareInkAfter) prepare_ink_once();
    // 15.
    next_deadline_ += interval;
    const auto now = s_.clock->now();
    if (now >= next_deadline_) next_deadline_ = now;
    else s_.clock->sleep_until(next_deadline_);
    return true;
  }

  // How a turn treats one output.
  enum class Plan : std::uint8_t {
    none,  // not shown this turn (no Presenter, no preview image)
    skip,  // unchanged: the window keeps what it shows
    draw,  // changed: drawn and presented
  };

  // What an output showed at its last draw. No scene: unknown, so it is drawn.
  struct Shown {
    std::optional<CanvasScene> scene;
    bool holding = false;
    std::uint64_t source_epoch = 0;
    std::uint64_t canvas_epoch = 0;
    const void* target = nullptr;                // the Presenter target drawn into
    std::optional<std::uint64_t> exposures;      // its surface's count then
    std::uint64_t generation = 0;                // the preview's placement then
    std::optional<PreviewFrameInput> input;      // and its frame input
  };

  bool same_picture(const Shown& shown, const CanvasScene& scene) const {
    if (!shown.scene || shown.holding != scene.holding) return false;
    if (shown.canvas_epoch != canvas_epoch_) return false;
    // The holding scene has no windows: frames do not change it.
    if (!scene.holding && shown.source_epoch != source_epoch_) return false;
    return canvas_picture_eq(*shown.scene, scene);
  }

  Plan decide(bool unchanged) const { return s_.skip_unchanged && unchanged ? Plan::skip : Plan::draw; }

  Plan plan_presenter(const CanvasScene* scene) {
    if (!s_.presenter || scene == nullptr) return Plan::none;
    // An Expose that comes while this turn's frame is presented is answered by the next one.
    planned_exposures_ = s_.presenter->exposures();
    const bool unchanged = same_picture(presenter_shown_, *scene) && presenter_shown_.target == s_.presenter.get() &&
                           planned_exposures_ && presenter_shown_.exposures == planned_exposures_ &&
                           !s_.presenter->reconfigure_pending();
    return decide(unchanged);
  }

  // Whether, since the last idle check, something asked the Presenter for its picture again
  // that the holding scene does not show: an Expose (X keeps no pixels that another window
  // covered without a compositing manager), a resize, a new target, or a theme image that
  // finished loading. The idle rule's turns then start again, as for a changed scene.
  bool presenter_asked_again() {
    bool asked = theme_images_->changes() != theme_changes_;
    if (s_.presenter) {
      const IdleLook look{s_.presenter.get(), s_.presenter->exposures()};
      asked = asked || !look.exposures || look != idle_look_ || s_.presenter->reconfigure_pending();
      idle_look_ = look;
    }
    return asked;
  }

  Plan plan_preview(const CanvasScene& scene, std::uint64_t generation, const std::optional<PreviewFrameInput>& input) {
    const bool unchanged = same_picture(preview_shown_, scene) && preview_shown_.generation == generation &&
                           preview_shown_.input == input && !preview_->needs_redraw();
    return decide(unchanged);
  }

  void note_presenter(const CanvasScene& scene, const compositor::WindowStats& before, bool settled) {
    Shown& shown = presenter_shown_;
    // A surface that showed nothing because it was lost, out of date or timed out is drawn
    // again. An occluded window is left alone: the X server asks for it again (an Expose)
    // when it shows.
    const compositor::WindowStats& now = s_.presenter->stats();
    const bool occluded = now.presented == before.presented && now.occluded != before.occluded;
    if (!settled || (now.presented == before.presented && !occluded)) {
      shown.scene.reset();
      return;
    }
    shown.scene = scene;
    shown.holding = scene.holding;
    shown.source_epoch = source_epoch_;
    shown.canvas_epoch = canvas_epoch_;
    shown.target = s_.presenter.get();
    shown.exposures = planned_exposures_;
  }

  void note_preview(const CanvasScene& scene, std::uint64_t generation, const std::optional<PreviewFrameInput>& input,
                    bool settled) {
    Shown& shown = preview_shown_;
    if (!settled) {
      shown.scene.reset();
      return;
    }
    shown.scene = scene;
    shown.holding = false;
    shown.source_epoch = source_epoch_;
    shown.canvas_epoch = canvas_epoch_;
    shown.generation = generation;
    shown.input = input;
  }

  // Every slot the loop reads wakes it when it stores a frame; a slot that replaced
  // another one for the same source (a stream restart) counts as a change of its own.
  void watch_slots() {
    slot_ids_.clear();
    {
      std::lock_guard lock(s_.sync.frames->lock);
      for (const auto& [id, slot] : s_.sync.frames->value) {
        slot->watch(frame_wake_);
        slot_ids_.push_back(slot.get());
      }
    }
    {
      std::lock_guard lock(s_.sync.related_frames->lock);
      for (const auto& [ids, slot] : s_.sync.related_frames->value) {
        slot->watch(frame_wake_);
        slot_ids_.push_back(slot.get());
      }
    }
    if (slot_ids_ != last_slot_ids_) {
      ++source_epoch_;
      last_slot_ids_.swap(slot_ids_);
    }
  }

  // On a real GPU, once, when the canvas first has nothing to draw (or after its first
  // second of drawing): the ink programs and the ink layers are made then, so the first
  // stroke's frame is as quick as any later one's, and neither the canvas's start nor its
  // first frames wait for them. The canvas target holds a warm-up picture then, which the
  // compositor knows: the next draw redraws over it what differs.
  void prepare_ink_once() {
    if (ink_prepared_ || !device_->gpu()) return;
    ink_prepared_ = true;
    compositor_->prepare_ink_programs();
  }

  // A skipped turn: waits for a command, a frame from a watched slot, or the next
  // period, when it looks again at what nothing signals (the session, the settings,
  // the pointer). A frame starts the turn at once, but never sooner than one period
  // after the last present: the frame rate stays the ceiling.
  bool wait_for_change(Clock::duration interval) {
    auto now = s_.clock->now();
    next_deadline_ += interval;
    if (next_deadline_ <= now) next_deadline_ = now + interval;
    core::RecvStatus status = core::RecvStatus::timeout;
    auto command = s_.clock->wait_command(s_.commands, next_deadline_, status);
    if (command) pending_ = std::move(command);
    else if (status == core::RecvStatus::disconnected) return false;
    now = s_.clock->now();
    if (status == core::RecvStatus::woken && now < last_present_ + interval) {
      s_.clock->sleep_until(last_present_ + interval);
      now = s_.clock->now();
    }
    next_deadline_ = now;
    return true;
  }

  PreviewFrameInput preview_frame_input(const core::Session& session, const CanvasScene& scene) {
    PreviewFrameInput input;
    {
      std::lock_guard lock(s_.shared->chrome.lock);
      input.chrome = s_.shared->chrome.value;
    }
    for (const auto& cell : scene.cells) {
      if (!(cell.opacity > 0.5f)) continue;
      const core::SessionSource* source = core::find_session_source(session, cell.source_id);
      if (source == nullptr) continue;
      input.cells.push_back({cell.source_id, source->window, source->appName, source->blurRegions,
                             {cell.frame.x, cell.frame.y, cell.frame.w, cell.frame.h}, source->status});
    }
    input.boost = session.boost;
    if (session.layout == core::LayoutKind::FocusFilmstrip) input.focus = session.focus;
    input.canvas_width = scene.width;
    input.canvas_height = scene.height;
    const core::Rgba& accent = scene.theme.accent;
    input.accent = accent.r | (accent.g << 8) | (accent.b << 16) | (0xFFu << 24);
    input.on_accent = compositor::on_accent_colour(input.accent);
    input.corner_radius = scene.theme.cornerRadius * scene.scale;
    return input;
  }

  // A failing frame is logged when it starts failing and when its text changes,
  // then once every 300 frames while it keeps failing.
  void report(const compositor::Result<>& result) {
    if (result) {
      failing_.reset();
      failures_ = 0;
      return;
    }
    const std::string text = result.error().message();
    ++failures_;
    if (!failing_ || *failing_ != text) {
      canvas_log()->warn("render: {}", text);
      failing_ = text;
      failures_ = 1;
    } else if (failures_ % 300 == 0) {
      canvas_log()->warn("render: {} ({} frames in a row)", text, failures_);
    }
  }

  void log_stats() {
    const double seconds = std::max(std::chrono::duration<double>(s_.clock->now() - loop_start_).count(), 0.001);
    std::optional<compositor::WindowStats> stats;
    if (s_.presenter) stats = s_.presenter->stats();
    canvas_log()->info("canvas: {} frames, {:.1f} fps avg, presenter {}, preview {} frames; last frame {}; {} turns skipped",
                       frames_, static_cast<double>(frames_) / seconds, window_stats_debug(stats), preview_frames_,
                       frame_stats_debug(compositor_->frame_stats()), skipped_);
  }

  void record_frame_time(double ms) {
    if (frame_ms_.size() < kFrameTimeSamples) frame_ms_.push_back(ms);
    else frame_ms_[frames_ % kFrameTimeSamples] = ms;
  }

  // What one frame's work took (from the settings copy through the present), and the ink
  // latency (points arrived to their present) of this run, for the latency and load figures.
  void log_frame_times() {
    std::vector<double> ink;
    if (s_.shared) {
      std::lock_guard lock(s_.shared->ink_latency_ms.lock);
      const auto& all = s_.shared->ink_latency_ms.value;
      if (all.size() > ink_samples_before_) ink.assign(all.begin() + static_cast<std::ptrdiff_t>(ink_samples_before_), all.end());
    }
    canvas_log()->info(
        "canvas frame time p50 {:.2f} ms, p95 {:.2f} ms over {} frames; ink latency p50 {:.2f} ms, p95 {:.2f} ms "
        "over {} samples",
        nearest_rank(frame_ms_, 0.5), nearest_rank(frame_ms_, 0.95), frame_ms_.size(), nearest_rank(ink, 0.5),
        nearest_rank(ink, 0.95), ink.size());
  }

  RenderStart s_;
  std::unique_ptr<RenderDevice> device_;
  std::unique_ptr<compositor::CanvasCompositor> compositor_;
  std::unique_ptr<CompositorRenderer> renderer_;
  std::unique_ptr<CompositorThemeImages> theme_images_;
  std::unique_ptr<CanvasPreview> preview_;
  std::optional<CanvasCommand> pending_;
  std::pair<std::uint32_t, std::uint32_t> size_{0, 0};
  bool size_unapplied_ = false;
  std::uint64_t frames_ = 0;
  std::uint64_t preview_frames_ = 0;
  Clock::time_point loop_start_;
  Clock::time_point next_deadline_;
  std::optional<CanvasScene> idle_base_;
  std::uint32_t countdown_ = 0;
  // The Presenter and its Expose count at the last idle check.
  struct IdleLook {
    const void* target = nullptr;
    std::optional<std::uint64_t> exposures;
    bool operator==(const IdleLook&) const = default;
  };
  IdleLook idle_look_;
  bool preview_retry_ = false;
  bool preview_hidden_ = false;  // the preview was out of sight on the last turn
  std::optional<std::uint64_t> applied_generation_;
  bool button_down_ = false;
  RelatedUploads related_uploaded_;
  std::optional<std::string> failing_;
  std::uint64_t failures_ = 0;
  bool reset_reported_ = false;
  std::vector<double> frame_ms_;
  std::size_t ink_samples_before_ = 0;
  // What tells a turn that would look the same from one that would not.
  std::shared_ptr<FrameWake> frame_wake_ = std::make_shared<FrameWake>(s_.commands.waker());
  std::vector<const void*> slot_ids_;
  std::vector<const void*> last_slot_ids_;
  std::uint64_t source_epoch_ = 0;  // raised when a source or related texture may have changed
  std::uint64_t canvas_epoch_ = 0;  // raised when anything else the canvas draws may have
  std::uint64_t theme_changes_ = 0;
  Shown presenter_shown_;
  Shown preview_shown_;
  std::optional<std::uint64_t> planned_exposures_;  // the Presenter's Expose count this turn planned with
  std::uint64_t skipped_ = 0;
  Clock::time_point last_present_{};
  bool ink_prepared_ = false;
};

}  // namespace

std::shared_ptr<RenderClock> steady_render_clock() {
  static const auto clock = std::make_shared<SteadyRenderClock>();
  return clock;
}

RenderDeviceFactory gl_render_device(std::shared_ptr<const compositor::GpuContext> gpu) {
  return [gpu = std::move(gpu)]() -> compositor::Result<std::unique_ptr<RenderDevice>> {
    if (!gpu) return std::unexpected(compositor::CompositorError::device("no GPU context"));
    auto gl = gpu->create_thread_context();
    if (!gl) return std::unexpected(gl.error());
    return std::make_unique<GlRenderDevice>(std::move(*gl));
  };
}

RenderStart render_start_for(const AppState& state, std::shared_ptr<CanvasEvents> events) {
  RenderStart start;
  start.sync = {state.session, state.frames, state.related_frames, std::move(events)};
  start.settings = state.settings;
  start.started_at = state.started_at;
  start.shared = state.canvas_shared;
  start.themes_folder = state.storage.folder / "themes";
  if (const char* damage = std::getenv("BRELVANO_CANVAS_DAMAGE"); damage != nullptr && std::string_view(damage) == "off") {
    start.skip_unchanged = false;
  }
  return start;
}

RenderStart program_render_start(const AppHandle& app, const AppState& state,
                                 std::shared_ptr<CanvasEvents> events) {
  RenderStart start = render_start_for(state, std::move(events));
  if (app) start.call_runtime = app->try_state<CallRuntime>();
  start.pointer = x11_pointer_reader();
  start.spawn_icon_worker = detached_icon_spawner(app);
  return start;
}

void canvas_render_loop(RenderStart start) { RenderLoop(std::move(start)).run(); }

std::expected<base::ThreadHandle, base::BaseError> spawn_canvas_render_thread(RenderStart start) {
  return base::spawn_thread("canvas-render", base::kWorkerStackSize,
                      [start = std::make_shared<RenderStart>(std::move(start))]() mutable {
                        canvas_render_loop(std::move(*start));
                      });
}

std::string window_stats_debug(const std::optional<compositor::WindowStats>& s) {
  if (!s) return "None";
  return fmt::format("Some(WindowStats {{ presented: {}, occluded: {}, timeout: {}, reconfigured: {} }})",
                     s->presented, s->occluded, s->timeout, s->reconfigured);
}

std::string frame_stats_debug(const compositor::FrameStats& s) {
  return fmt::format(
      "FrameStats {{ quads: {}, layer_quads: {}, blur_jobs: {}, canvas_passes: {}, animating: {}, "
      "uploads_staged: {}, uploads_fallback: {} }}",
      s.quads, s.layer_quads, s.blur_jobs, s.canvas_passes, s.animating, s.uploads_staged, s.uploads_fallback);
}

}  // namespace brelvano::app
