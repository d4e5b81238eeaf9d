/*
 * Applies pointer input to the session's ink and blur regions. Positions in layer points become
 * fractions of the layer, which keeps them independent of its size. A stroke passes from
 * begin_layer_stroke to append_layer_samples, linked by the id and start time kept in the layer
 * record. A blur drag passes through blur_drag_rect to add_layer_blur_region. Publishing, usage
 * events and toasts happen after the session lock is released.
 */
#include "runtime/window_tools/layer_session_ops.hpp"

#include <cmath>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "runtime/analytics/usage_event.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/window_tools/log.hpp"

namespace brelvano::app::window_tools {
namespace {

float finite_or(float v, float fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

LayerRecord::Point normalize_layer_point(LayerRecord::Point p, LayerSize size) {
  // The minimum prevents division by zero, and fmax also replaces a size that is not a number. The
  // result is not clamped: in a layer 200 wide, x 50 gives 0.25 and x 250 gives 1.25.
  const float w = std::fmax(size.width, 0.000001f);
  const float h = std::fmax(size.height, 0.000001f);
  return {p.x / w, p.y / h};
}

std::optional<std::uint32_t> hit_blur_delete_button(AppState& state, std::uint32_t source, LayerSize size,
                                                    LayerRecord::Point p) {
  const std::lock_guard lock(state.session->lock);
  const core::SessionSource* found = core::find_session_source(state.session->value, source);
  if (found == nullptr) return std::nullopt;
  // Walks from the back, so where buttons overlap the region added last wins.
  for (auto it = found->blurRegions.rbegin(); it != found->blurRegions.rend(); ++it) {
    const core::Rect& r = it->rectNormalized;
    // The region is stored as fractions but the button has a fixed size in points. In a 400 by 300
    // layer, a region with x 0.25, y 0.1 and width 0.5 has right 300 and top 30, so its button
    // covers x 278 to 296 and y 34 to 52.
    const float right = (r.x + r.w) * size.width;
    const float top = r.y * size.height;
    if (right - 22.0f <= p.x && p.x <= right - 4.0f && top + 4.0f <= p.y && p.y <= top + 22.0f) return it->id;
  }
  return std::nullopt;
}

void delete_blur_region_by_id(AppState& state, std::uint32_t region, const std::function<void()>& publish) {
  bool removed = false;
  {
    const std::lock_guard lock(state.session->lock);
    removed = core::remove_session_blur_region(state.session->value, region).has_value();
  }
  // Runs after the lock is released, so the callback may take the session lock itself.
  if (removed && publish) publish();
}

// samples must not be empty, since the first one is read without a check.
void begin_layer_stroke(LayerRecord& record, WindowToolsEnv& env, std::uint32_t source,
                        std::span<const platform::PointerSample> samples, LayerSize size) {
  AppState& state = *env.state;
  float fade_delay = 3.0f;
  {
    std::shared_lock lock(state.settings->lock);
    fade_delay = core::sanitize_fade_delay(state.settings->value.fadeDelaySecs);
  }
  // One clock reading gives both the session's ink time and the start from which later samples are
  // timed.
  const Clock::time_point clock_now = env.now();
  const double now = ink_time_now(state, clock_now);
  const auto first_at = normalize_layer_point({samples.front().x, samples.front().y}, size);
  // begin_stroke makes the pressure usable; a position that is no number lies at 0.
  const core::InkPoint first{finite_or(first_at.x, 0.0f), finite_or(first_at.y, 0.0f), samples.front().pressure,
                             0.0f};
  std::uint32_t id = 0;
  core::InkTool tool = core::InkTool::Pen;
  {
    const std::lock_guard lock(state.session->lock);
    core::Session& session = state.session->value;
    // The checks and begin_stroke share one lock, so the source cannot leave the session between
    // them.
    if (session.status == core::SessionStatus::Idle) return;
    if (!core::has_session_source(session, source)) {
      if (kWindowToolsLog.enabled(spdlog::level::debug)) {
        kWindowToolsLog.debug("window tools: begin stroke: {}", core::SessionError::unknown_source(source).message());
      }
      return;
    }
    core::prune_faded_strokes(session.ink, now, fade_delay);
    id = core::begin_stroke(session.ink, session.inkTool, core::InkScope::of_source(source), first).id;
    tool = session.inkTool.tool;
  }
  if (kWindowToolsLog.enabled(spdlog::level::debug)) {
    kWindowToolsLog.debug("window tools: stroke {} begun on source {}", id, source);
  }
  analytics::track_usage_event(analytics::feature_used(analytics::ink_feature(tool)));
  // append_layer_samples takes the session lock itself, so it has to be called after the block
  // above has ended.
  if (samples.size() > 1) append_layer_samples(state, id, clock_now, env.now(), samples.subspan(1), size);
  // Reached only when a stroke began. After an early return the record names no new stroke to
  // which later moves could add.
  record.stroke = LayerRecord::Stroke{clock_now, id};
}

void append_layer_samples(AppState& state, std::uint32_t stroke_id, Clock::time_point began, Clock::time_point now,
                          std::span<const platform::PointerSample> samples, LayerSize size) {
  if (samples.empty()) return;
  // A clock reading before the start counts as zero, so point times are not negative.
  double seconds = now > began ? std::chrono::duration<double>(now - began).count() : 0.0;
  if (!std::isfinite(seconds)) seconds = 0.0;
  // The samples of one batch share this time, in seconds since the stroke began.
  const float t = static_cast<float>(seconds);
  std::vector<core::InkPoint> points;
  points.reserve(samples.size());
  for (const auto& sample : samples) {
    const auto p = normalize_layer_point({sample.x, sample.y}, size);
    // A pressure that is not finite becomes full pressure; others are limited, so 1.7 becomes 1
    // and -0.2 becomes 0.
    float pressure = finite_or(sample.pressure, 1.0f);
    pressure = std::fmin(std::fmax(pressure, 0.0f), 1.0f);
    points.push_back({finite_or(p.x, 0.0f), finite_or(p.y, 0.0f), pressure, t});
  }
  const std::lock_guard lock(state.session->lock);
  // An unknown or ended stroke takes nothing; the cap rules are the store's.
  (void)core::append_stroke_points(state.session->value.ink, stroke_id, points);
}

// In a 200 by 100 layer, a drag from (150, 20) to (50, 80) gives x 0.25, y 0.2, width 0.5 and
// height 0.6. Substituting the start for a bad end coordinate makes that side zero, so the region
// is then refused as too small.
core::Rect blur_drag_rect(LayerRecord::Point start, LayerRecord::Point end, LayerSize size) {
  const auto a = normalize_layer_point(start, size);
  const auto b = normalize_layer_point(end, size);
  const float bx = std::isnan(b.x) ? a.x : b.x;
  const float by = std::isnan(b.y) ? a.y : b.y;
  return {std::fmin(a.x, bx), std::fmin(a.y, by), std::fabs(bx - a.x), std::fabs(by - a.y)};
}

void add_layer_blur_region(WindowToolsEnv& env, std::uint32_t source, const core::Rect& rect, const ToolState& tool) {
  // Written as a negated comparison so that a side that is not a number is refused too. In a layer
  // 1000 points wide the limit is 2 points.
  if (!(rect.w >= 0.002f) || !(rect.h >= 0.002f)) return;
  std::expected<std::uint32_t, core::SessionError> added;
  {
    const std::lock_guard lock(env.state->session->lock);
    added = core::add_session_blur_region(env.state->session->value, source, rect, tool.blurStyle);
  }
  if (added) {
    analytics::track_usage_event(analytics::feature_used(analytics::FeatureName::BlurRegion));
    kWindowToolsLog.info("window tools: blur region BlurRegionId({}) on source SourceId({})", *added, source);
    if (env.publish_session) env.publish_session();
    return;
  }
  // Reaching the region limit is the one failure shown to the user; the others go to the debug
  // log.
  if (added.error().kind == core::SessionError::Kind::TooManyBlurRegions) {
    if (env.toast) env.toast(Toast{ToastLevel::Warn, added.error().message()});
    return;
  }
  if (kWindowToolsLog.enabled(spdlog::level::debug)) {
    kWindowToolsLog.debug("window tools: blur region: {}", added.error().message());
  }
}

}  // namespace brelvano::app::window_tools
