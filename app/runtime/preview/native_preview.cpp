/*
 * Turns the canvas's cells into the painter's frame and drives the output that presents it. Each
 * new input first settles the icon textures for the windows in its cells, then hands the converted
 * frame to the output; the render step draws and clears the reasons for a redraw only when
 * something was presented. Icons arrive through the shared table: an absent entry is marked
 * Pending and given a worker, and a later input picks up the finished image. Icon work is skipped
 * until the output has been adopted.
 */
#include "native_preview.hpp"

#include <algorithm>

#include "brelvano/app/logging.hpp"

namespace brelvano::app {
namespace {

// A refused permission and an error fold into one cannot-capture state; a status not listed here
// draws as normal.
std::uint8_t state_of(const core::SourceStatus& status) {
  switch (status.kind) {
    case core::SourceStatusKind::Minimized:
      return compositor::kPreviewMinimized;
    case core::SourceStatusKind::Closed:
      return compositor::kPreviewClosed;
    case core::SourceStatusKind::PermissionDenied:
    case core::SourceStatusKind::Error:
      return compositor::kPreviewCannotCapture;
    default:
      return compositor::kPreviewNormal;
  }
}

}  // namespace

std::shared_ptr<spdlog::logger> preview_log() { return log_target(kPreviewLogTarget); }

compositor::PreviewFrame preview_frame_of(const PreviewFrameInput& input) {
  compositor::PreviewFrame frame;
  frame.sources.reserve(input.cells.size());
  for (const PreviewFrameCell& cell : input.cells) {
    compositor::PreviewSource s;
    s.window_id = cell.window;
    s.app_name = cell.app_name;
    for (const core::BlurRegion& r : cell.blur_regions) {
      s.blur_regions.push_back({r.id,
                                {r.rectNormalized.x, r.rectNormalized.y, r.rectNormalized.w, r.rectNormalized.h},
                                r.style == core::BlurStyle::SolidFill});
    }
    s.frame = {cell.rect.x, cell.rect.y, cell.rect.w, cell.rect.h};
    s.source_id = cell.source_id;
    s.state = state_of(cell.status);
    frame.sources.push_back(std::move(s));
  }
  frame.chrome = input.chrome;
  frame.boost = input.boost;
  frame.focus = input.focus;
  frame.canvas_width = input.canvas_width;
  frame.canvas_height = input.canvas_height;
  compositor::apply_preview_palette(frame, input.accent, input.chrome.light);
  // Assigned after the palette step, so that the input's value stands whatever that step wrote.
  frame.on_accent = input.on_accent;
  frame.corner_radius = input.corner_radius;
  return frame;
}

NativeCanvasPreview::NativeCanvasPreview(std::unique_ptr<compositor::PreviewOutput> output, std::shared_ptr<void> view,
                                         std::shared_ptr<CanvasShared> shared,
                                         std::shared_ptr<const std::atomic<bool>> hidden)
    : view_(std::move(view)), output_(std::move(output)), shared_(std::move(shared)), hidden_(std::move(hidden)) {}

NativeCanvasPreview::~NativeCanvasPreview() {
  // The surface goes before the view it draws into.
  output_.reset();
  // This may be the last reference to the view, whose own destructor then moves the removal to the
  // main thread.
  view_.reset();
}

void NativeCanvasPreview::adopt(compositor::gpu::GpuApi& api, compositor::GlContext* gl,
                                const IconSpawner& spawn_icon) {
  output_->adopt(api, gl);
  spawn_icon_ = spawn_icon;
}

void NativeCanvasPreview::apply_placement(const std::optional<core::PreviewViewGeometry>& geometry) {
  // A placement that cannot be shown keeps the surface's size and drawing area.
  if (!geometry) return;
  output_->apply_viewport(*geometry);
  preview_log()->debug("native preview: placement {}x{}", geometry->pixelWidth, geometry->pixelHeight);
}

void NativeCanvasPreview::set_frame_input(PreviewFrameInput input) {
  std::vector<std::uint64_t> windows;
  // Cells with windows 7, 7 and 9 give the list 7, 9; a cell without a window adds nothing.
  for (const PreviewFrameCell& cell : input.cells) {
    if (cell.window && std::find(windows.begin(), windows.end(), *cell.window) == windows.end()) {
      windows.push_back(*cell.window);
    }
  }
  sync_icons(windows);
  output_->set_frame(preview_frame_of(input));
}

void NativeCanvasPreview::sync_icons(const std::vector<std::uint64_t>& windows) {
  if (!output_->adopted()) return;
  for (std::uint64_t window : windows) {
    if (output_->has_icon(window) || !shared_) continue;
    std::optional<AppIconImage> ready;
    bool start = false;
    {
      // The lock covers only the table access. The copied image shares its pixels by pointer, so
      // neither a thread start nor a texture upload keeps the workers waiting.
      std::lock_guard lock(shared_->app_icons.lock);
      auto& table = shared_->app_icons.value;
      auto it = table.find(window);
      if (it == table.end()) {
        if (spawn_icon_) {
          // Pending goes in under the same lock that found no entry, so later inputs do not start
          // a second worker for the window.
          table.emplace(window, AppIconPending{});
          start = true;
        }
      } else if (const auto* image = std::get_if<AppIconImage>(&it->second)) {
        ready = *image;
      }
    }
    if (start) {
      // A thread that could not start leaves the entry Pending: the window shows its name tile.
      (void)spawn_icon_(window);
    } else if (ready && ready->pixels) {
      output_->set_icon(window, ready->width, ready->height, *ready->pixels);
      icons_changed_ = true;
    }
  }
  // Counted after the uploads, so that one icon added and one released in the same call cannot
  // cancel out.
  const std::size_t before = output_->icons().size();
  output_->retain_icons(windows);
  if (output_->icons().size() != before) icons_changed_ = true;
}

bool NativeCanvasPreview::acquire_surface_frame() { return output_->acquire(); }

bool NativeCanvasPreview::needs_redraw() const {
  if (icons_changed_) return true;
  // Without a compositing manager the X server keeps the view's pixels only while nothing
  // covers it: an expose asks for them again.
  const auto exposures = output_->exposures();
  // An unknown exposure count asks for a redraw each time. The remembered count is empty until the
  // first present, so a known count differs from it too.
  return !exposures || exposures != drawn_exposures_;
}

compositor::Result<> NativeCanvasPreview::render(const compositor::GpuContext* gpu, compositor::gpu::GpuApi& api,
                                                 compositor::gpu::Texture canvas, std::uint32_t width,
                                                 std::uint32_t height) {
  const std::uint64_t before = output_->presented();
  const std::uint64_t partial_before = output_->partial_presents();
  // Read before drawing: with 4 read here and an expose during the render making it 5, the next
  // check compares 5 with 4 and redraws.
  const auto exposures = output_->exposures();
  auto result = output_->render(gpu, api, canvas, width, height);
  // The presented count decides, not the result: when nothing was presented, the icon flag and the
  // old exposure count stay, and a redraw that was due remains due.
  if (output_->presented() != before) {
    ++frames_;
    icons_changed_ = false;
    drawn_exposures_ = exposures;
    auto log = preview_log();
    if (log->should_log(spdlog::level::debug)) {
      log->debug("native preview: frame {} presented at {}x{}{}", frames_, output_->config().width,
                 output_->config().height, output_->partial_presents() != partial_before ? ", partial" : "");
    }
  }
  return result;
}

}  // namespace brelvano::app
