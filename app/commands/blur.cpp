// The blur-region commands. Each takes the session lock once for the idle check and once for
// the change, with nothing held in between, and publishes only after releasing it.
#include "commands/blur.hpp"

#include <algorithm>
#include <mutex>
#include <string>

#include "brelvano/core/placements.hpp"
#include "brelvano/core/template_json.hpp"
#include "commands/session_access.hpp"
#include "runtime/analytics/usage_event.hpp"
#include "runtime/analytics/usage_queue.hpp"

namespace brelvano::app {
namespace {

void track_feature(analytics::FeatureName feature) { analytics::track_usage_event(analytics::feature_used(feature)); }

// Left and top edges inside, right and bottom edges outside.
bool contains(const core::Rect& r, float x, float y) { return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h; }

}  // namespace

// The idle check and the change lock separately, so the source is looked up again by id under the
// second lock, and an id that is gone by then is refused rather than assumed present.
std::expected<void, CommandError> set_source_blur_core(AppState& state, std::uint32_t source,
                                                       std::optional<core::BlurStyle> style,
                                                       const std::function<void()>& publish) {
  if (auto idle = commands::require_session(state); !idle) return idle;
  {
    std::lock_guard lock(state.session->lock);
    core::Session& session = state.session->value;
    // The iterator points into the session's own list, so the search and the write through it have
    // to stay inside one hold of the lock.
    auto found = std::find_if(session.sources.begin(), session.sources.end(),
                              [source](const core::SessionSource& s) { return s.id == source; });
    if (found == session.sources.end()) {
      return std::unexpected(command_error_from(core::SessionError::unknown_source(source)));
    }
    found->wholeBlur = style;
  }
  // Only setting a style counts as use of the feature. Clearing the blur is still published, but
  // not counted.
  if (style) track_feature(analytics::FeatureName::WholeBlur);
  // An empty function is accepted and means that nobody is told of the change.
  if (publish) publish();
  return {};
}

std::expected<void, CommandError> set_source_blur_core(const AppHandle& app, AppState& state, std::uint32_t source,
                                                       std::optional<core::BlurStyle> style) {
  return set_source_blur_core(state, source, style, commands::session_publisher(app, state));
}

namespace commands {

// The rectangle is handed on unconverted, since it is already in fractions of the source window. A
// refused add returns before the usage event and the publish, so neither happens for a region that
// was not created.
CommandReply add_blur_region(CommandContext& ctx, std::uint32_t source, const core::Rect& rect,
                             std::optional<core::BlurStyle> style) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  AppState& state = *ctx.state;
  if (auto idle = require_session(state); !idle) return std::unexpected(idle.error());
  std::expected<std::uint32_t, core::SessionError> added;
  {
    std::lock_guard lock(state.session->lock);
    added = core::add_session_blur_region(state.session->value, source, rect, style.value_or(core::BlurStyle::Blur));
  }
  if (!added) return std::unexpected(command_error_from(added.error()));
  track_feature(analytics::FeatureName::BlurRegion);
  session_publisher(ctx)();
  return std::to_string(*added);
}

// Converts twice: canvas fractions become canvas units, then fractions of the placement under the
// rectangle's centre. The second step needs the placements, so it shares one hold of the lock with
// the insertion. Otherwise the layout could change between measuring the placement and storing the
// region.
CommandReply add_blur_region_at(CommandContext& ctx, const core::Rect& rect, std::optional<core::BlurStyle> style) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  AppState& state = *ctx.state;
  if (auto idle = require_session(state); !idle) return std::unexpected(idle.error());
  float canvas_w = 0.0f;
  float canvas_h = 0.0f;
  {
    // The canvas size is copied out under a short lock of its own, so the lock is free again when
    // ink_settings runs.
    std::lock_guard lock(state.session->lock);
    canvas_w = static_cast<float>(state.session->value.canvasWidth);
    canvas_h = static_cast<float>(state.session->value.canvasHeight);
  }
  // On a 1920 by 1080 canvas, {0.25, 0.5, 0.1, 0.2} becomes {480, 540, 192, 216}, and its centre
  // is (576, 648).
  const core::Rect px{rect.x * canvas_w, rect.y * canvas_h, rect.w * canvas_w, rect.h * canvas_h};
  const float cx = px.x + px.w / 2.0f;
  const float cy = px.y + px.h / 2.0f;
  const InkSettings settings = ink_settings(state);
  std::expected<std::uint32_t, core::SessionError> added;
  {
    std::lock_guard lock(state.session->lock);
    core::Session& session = state.session->value;
    // A miss is a successful reply of null, not an error. The session is unchanged, so nothing is
    // counted or published.
    if (!core::hit_test_canvas_point(session, settings.layout, cx, cy).source) return std::string("null");
    const auto placements = core::session_placements(session, settings.layout);
    const core::Placement* target = nullptr;
    // The walk runs from the back of the list, so where placements overlap at the centre, the
    // later one is taken.
    for (auto it = placements.rbegin(); it != placements.rend() && target == nullptr; ++it) {
      if (contains(it->rect, cx, cy)) target = &*it;
    }
    // The placements on screen moved between the two looks.
    if (target == nullptr) return std::unexpected(command_error_from(core::SessionError::invalid_rect()));
    const core::Rect& f = target->rect;
    core::Rect local{};
    // Continuing the example, a placement at {384, 324, 960, 540} gives {0.1, 0.4, 0.2, 0.4}. Only
    // the centre has to lie inside the placement, so a rectangle reaching over its edge gives
    // fractions below 0 or a far edge beyond 1. The size test guards the divisions.
    if (f.w > 0.0f && f.h > 0.0f) local = {(px.x - f.x) / f.w, (px.y - f.y) / f.h, px.w / f.w, px.h / f.h};
    added = core::add_session_blur_region(session, target->id, local, style.value_or(core::BlurStyle::Blur));
  }
  if (!added) return std::unexpected(command_error_from(added.error()));
  track_feature(analytics::FeatureName::BlurRegion);
  session_publisher(ctx)();
  return std::to_string(*added);
}

// The region is addressed by its id alone, without its source. The optional style is passed on as
// it is, with no default filled in as the add commands do, because here an empty style has a
// meaning. An edit is published but not counted as feature use.
CommandReply update_blur_region(CommandContext& ctx, std::uint32_t region, const core::Rect& rect,
                                std::optional<core::BlurStyle> style) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  AppState& state = *ctx.state;
  if (auto idle = require_session(state); !idle) return std::unexpected(idle.error());
  std::expected<void, core::SessionError> updated;
  {
    std::lock_guard lock(state.session->lock);
    updated = core::update_session_blur_region(state.session->value, region, rect, style);
  }
  if (!updated) return std::unexpected(command_error_from(updated.error()));
  session_publisher(ctx)();
  return std::string("null");
}

// An id the session refuses leads to an error before the publish, so only an actual removal is
// announced.
CommandReply remove_blur_region(CommandContext& ctx, std::uint32_t region) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  AppState& state = *ctx.state;
  if (auto idle = require_session(state); !idle) return std::unexpected(idle.error());
  std::expected<void, core::SessionError> removed;
  {
    std::lock_guard lock(state.session->lock);
    removed = core::remove_session_blur_region(state.session->value, region);
  }
  if (!removed) return std::unexpected(command_error_from(removed.error()));
  session_publisher(ctx)();
  return std::string("null");
}

// The idle check, the usage event and the publish all happen in set_source_blur_core. The
// publisher is built here but called there, once the lock is released.
CommandReply set_source_blur(CommandContext& ctx, std::uint32_t source, std::optional<core::BlurStyle> style) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  if (auto done = set_source_blur_core(*ctx.state, source, style, session_publisher(ctx)); !done) {
    return std::unexpected(done.error());
  }
  return std::string("null");
}

// ---- The handler table (see command_call.hpp for the shape of a row)

namespace {
// Each row asks for the state first, then reads its arguments, then answers. The answer lambdas
// capture those arguments by reference, so they must not be kept beyond the row's own function.
constexpr CommandHandler kBlurHandlers[] = {
    {CommandId::add_blur_region,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       const auto rect = call.record<core::Rect>("rect", core::read_template_rect);
       const auto style = call.enumeration<std::optional<core::BlurStyle>>("style", core::kBlurStyleNames);
       call.answer([&](CommandContext& ctx) { return add_blur_region(ctx, source, rect, style); });
     }},
    {CommandId::add_blur_region_at,
     [](CommandCall& call) {
       call.need_state();
       const auto rect = call.record<core::Rect>("rect", core::read_template_rect);
       const auto style = call.enumeration<std::optional<core::BlurStyle>>("style", core::kBlurStyleNames);
       call.answer([&](CommandContext& ctx) { return add_blur_region_at(ctx, rect, style); });
     }},
    {CommandId::update_blur_region,
     [](CommandCall& call) {
       call.need_state();
       const auto region = call.arg<std::uint32_t>("region");
       const auto rect = call.record<core::Rect>("rect", core::read_template_rect);
       const auto style = call.enumeration<std::optional<core::BlurStyle>>("style", core::kBlurStyleNames);
       call.answer([&](CommandContext& ctx) { return update_blur_region(ctx, region, rect, style); });
     }},
    {CommandId::remove_blur_region,
     [](CommandCall& call) {
       call.need_state();
       const auto region = call.arg<std::uint32_t>("region");
       call.answer([&](CommandContext& ctx) { return remove_blur_region(ctx, region); });
     }},
    {CommandId::set_source_blur,
     [](CommandCall& call) {
       call.need_state();
       const auto source = call.arg<std::uint32_t>("source");
       // An empty style means something different in each command: plain Blur when adding a
       // region, the present style when updating one, and no blur at all here.
       const auto style = call.enumeration<std::optional<core::BlurStyle>>("style", core::kBlurStyleNames);
       call.answer([&](CommandContext& ctx) { return set_source_blur(ctx, source, style); });
     }},
};
}  // namespace

// The table has static storage, so the returned span stays valid for the whole run.
std::span<const CommandHandler> blur_handlers() { return kBlurHandlers; }

}  // namespace commands
}  // namespace brelvano::app
