// The ink commands. Synchronous commands run in arrival order on the main thread, so the
// points of one stroke never reorder; one `ink_points` call holds the session lock across
// all of its points, and never together with the settings or ink-clock lock.
#include "commands/ink.hpp"

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "brelvano/app/emitters.hpp"
#include "brelvano/base/log.hpp"
#include "brelvano/core/placements.hpp"
#include "commands/records.hpp"
#include "commands/session_access.hpp"
#include "runtime/analytics/usage_event.hpp"
#include "runtime/analytics/usage_queue.hpp"
#include "runtime/canvas/canvas_shared.hpp"

namespace brelvano::app {
namespace {

// When each stroke was stored and ended on the ink clock (its fading runs from the end).
inline constexpr base::LogTarget kInkLog{"brelvano_app_lib::commands::ink"};

// Each caller runs this after its session lock block has closed, so the message never goes out
// with the lock held.
void redraw_window_tools() { notify_window_tools({WindowToolsMessage::Kind::Redraw}); }

// The stroke being drawn with this id, searched from the newest back where it lies.
const core::InkStroke* open_stroke(const core::InkStore& store, std::uint32_t id) {
  // Only the first match from the back counts. If that stroke has ended the answer is nullptr at
  // once, the same as for an id that is not in the store. The pointer leads into `strokes`, so use
  // it only under the session lock and before the list changes.
  for (auto it = store.strokes.rbegin(); it != store.strokes.rend(); ++it) {
    if (it->id == id) return it->endedAt ? nullptr : &*it;
  }
  return nullptr;
}

}  // namespace

// The shared body behind the Studio command and the AppHandle overload. The session check comes
// first, so an idle program sends neither the event nor the redraw.
std::expected<void, CommandError> undo_ink(AppState& state, EventHub& events) {
  if (auto idle = commands::require_session(state); !idle) return idle;
  std::optional<std::uint32_t> removed;
  {
    std::lock_guard lock(state.session->lock);
    removed = core::undo_last_stroke(state.session->value.ink);
  }
  // `removed` stays empty when no stroke qualified. That still counts as success: the event goes
  // out without an id and the windows redraw.
  emit_ink_command(events, InkOp::Undo, removed);
  redraw_window_tools();
  return {};
}

std::expected<void, CommandError> clear_all_ink(AppState& state, EventHub& events) {
  if (auto idle = commands::require_session(state); !idle) return idle;
  {
    // The lock covers the clearing alone; the event and the redraw follow once it is released.
    std::lock_guard lock(state.session->lock);
    core::clear_strokes(state.session->value.ink);
  }
  emit_ink_command(events, InkOp::Clear, std::nullopt);
  redraw_window_tools();
  return {};
}

// For callers that hold only the app handle. A failed state lookup is passed on unchanged, and
// nothing is removed or sent.
std::expected<void, CommandError> undo_ink(const AppHandle& app) {
  auto state = commands::state_of(app);
  if (!state) return std::unexpected(state.error());
  return undo_ink(**state, app->events());
}

std::expected<void, CommandError> clear_all_ink(const AppHandle& app) {
  auto state = commands::state_of(app);
  if (!state) return std::unexpected(state.error());
  return clear_all_ink(**state, app->events());
}

namespace commands {

// Turns the first contact into a stroke: hit test, pruning and insertion happen under one session
// lock, so the scope found by the hit test still fits the session when the stroke is stored. The
// reply is the new id as JSON text, which the caller passes back to ink_points and ink_end.
CommandReply ink_begin(CommandContext& ctx, const core::InkPoint& point, bool /*persistent*/) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  AppState& state = *ctx.state;
  if (auto idle = require_session(state); !idle) return std::unexpected(idle.error());
  // Settings and ink time are copied into locals here, before the session lock is taken, because
  // neither of their locks may be held together with it.
  const InkSettings settings = ink_settings(state);
  const double now = ink_time_now(state);
  std::uint32_t id = 0;
  core::InkTool tool = core::InkTool::Pen;
  {
    std::lock_guard lock(state.session->lock);
    core::Session& session = state.session->value;
    // Canvas fractions become canvas pixels for the hit test: 0.5 on a canvas 1920 wide gives 960.
    const float px = point.x * static_cast<float>(session.canvasWidth);
    const float py = point.y * static_cast<float>(session.canvasHeight);
    const core::CanvasHit hit = core::hit_test_canvas_point(session, settings.layout, px, py);
    // The placements on screen may still show a source that has just left.
    if (hit.source && !core::has_session_source(session, *hit.source)) {
      return std::unexpected(command_error_from(core::SessionError::unknown_source(*hit.source)));
    }
    // Uses the `now` taken before the lock, and runs only after the source check, so a refused
    // start prunes nothing.
    core::prune_faded_strokes(session.ink, now, settings.fade_delay);
    // The position comes from the hit test, in the coordinates of the scope it found. Time is set
    // to 0 whatever `point.t` says, since this point starts the stroke.
    const core::InkPoint first{hit.x, hit.y, point.pressure, 0.0f};
    id = core::begin_stroke(session.ink, session.inkTool, hit.scope, first).id;
    tool = session.inkTool.tool;
  }
  // Read once the stroke is in: every frame drawn for a later ink time shows it.
  if (kInkLog.enabled(spdlog::level::debug)) {
    kInkLog.debug("ink stroke {} stored at ink time {:.6f}", id, ink_time_now(state));
  }
  analytics::track_usage_event(analytics::feature_used(analytics::ink_feature(tool)));
  redraw_window_tools();
  return std::to_string(id);
}

// Converts the whole batch first and appends it in one call, so a stroke that is unknown, ended or
// without a placement is refused before any point is added.
CommandReply ink_points(CommandContext& ctx, std::uint32_t stroke, std::span<const core::InkPoint> points) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  AppState& state = *ctx.state;
  // An empty batch skips the stroke lookup, so even an unknown id answers null, and the redraw and
  // the pending mark below still happen.
  if (!points.empty()) {
    const InkSettings settings = ink_settings(state);
    std::vector<core::InkPoint> converted;
    converted.reserve(points.size());
    std::lock_guard lock(state.session->lock);
    core::Session& session = state.session->value;
    const core::InkStroke* target = open_stroke(session.ink, stroke);
    if (target == nullptr) return std::unexpected(command_error_from(core::SessionError::unknown_stroke(stroke)));
    const float canvas_w = static_cast<float>(session.canvasWidth);
    const float canvas_h = static_cast<float>(session.canvasHeight);
    // With the whole canvas as frame the conversion below gives the incoming fractions back: x * w
    // / w.
    core::Rect frame{0.0f, 0.0f, canvas_w, canvas_h};
    if (!target->scope.is_canvas()) {
      // Once per call: the layout plan is the same for every point of the batch.
      const auto placements = core::session_placements(session, settings.layout);
      const core::Placement* placed = nullptr;
      for (const auto& p : placements) {
        if (p.id == target->scope.source) placed = &p;
      }
      // A stroke whose source has no placement in the current layout is reported as an unknown
      // stroke, because its points have no frame to be measured against.
      if (placed == nullptr) {
        return std::unexpected(command_error_from(core::SessionError::unknown_stroke(stroke)));
      }
      // Copied by value, since `placements` ends with this block.
      frame = placed->rect;
    }
    // Written as negated comparisons so that NaN counts as flat too. Points of a flat frame go to
    // 0,0 and keep their pressure and time, which avoids a division by zero.
    const bool flat = !(frame.w > 0.0f) || !(frame.h > 0.0f);
    for (const auto& p : points) {
      // Milliseconds become seconds: 250 is stored as 0.25.
      core::InkPoint out{0.0f, 0.0f, p.pressure, p.t / 1000.0f};
      if (!flat) {
        // Canvas fraction to pixel to frame fraction. With a canvas 1920 wide and a frame at x
        // 960, 480 wide, 0.625 becomes pixel 1200 and then (1200 - 960) / 480 = 0.5. A point
        // outside the frame gives a value below 0 or above 1; it is not clamped here.
        out.x = (p.x * canvas_w - frame.x) / frame.w;
        out.y = (p.y * canvas_h - frame.y) / frame.h;
      }
      converted.push_back(out);
    }
    if (auto appended = core::append_stroke_points(session.ink, stroke, converted); !appended) {
      return std::unexpected(command_error_from(appended.error()));
    }
  }
  redraw_window_tools();
  // Done after the session lock is released, and with the steady clock, not the ink clock.
  if (state.canvas_shared) mark_ink_pending(*state.canvas_shared, std::chrono::steady_clock::now());
  return std::string("null");
}

CommandReply ink_end(CommandContext& ctx, std::uint32_t stroke) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  AppState& state = *ctx.state;
  // Read before the session lock, so time spent waiting for that lock does not move the moment the
  // stroke ended.
  const double now = ink_time_now(state);
  {
    std::lock_guard lock(state.session->lock);
    if (auto ended = core::end_stroke(state.session->value.ink, stroke, now); !ended) {
      return std::unexpected(command_error_from(ended.error()));
    }
  }
  kInkLog.debug("ink stroke {} ended at ink time {:.6f}", stroke, now);
  redraw_window_tools();
  return std::string("null");
}

CommandReply undo_ink(CommandContext& ctx) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  // `app::` selects the body that takes the state and the event hub, not this command of the same
  // name.
  if (auto done = app::undo_ink(*ctx.state, ctx.host.events()); !done) return std::unexpected(done.error());
  return std::string("null");
}

CommandReply clear_ink(CommandContext& ctx) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  if (auto done = app::clear_all_ink(*ctx.state, ctx.host.events()); !done) return std::unexpected(done.error());
  return std::string("null");
}

// ---- The handler table (see command_call.hpp for the shape of a row)

namespace {
// Gives the list the one-argument reader form that `call.record` takes; each element goes through
// read_ink_point.
core::JsonReadResult<std::vector<core::InkPoint>> read_ink_points(const core::Json& value) {
  return core::read_list(value, read_ink_point);
}

// The outer lambdas capture nothing, which lets the table be constexpr. The inner ones capture the
// decoded arguments by reference, so they must run before the row's function returns.
constexpr CommandHandler kInkHandlers[] = {
    {CommandId::undo_ink,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return undo_ink(ctx); });
     }},
    {CommandId::clear_ink,
     [](CommandCall& call) {
       call.need_state();
       call.answer([&](CommandContext& ctx) { return clear_ink(ctx); });
     }},
    {CommandId::ink_begin,
     [](CommandCall& call) {
       const auto point = call.record<core::InkPoint>("point", read_ink_point);
       const auto persistent = call.arg<bool>("persistent");
       call.need_state();
       call.answer([&](CommandContext& ctx) { return ink_begin(ctx, point, persistent); });
     }},
    {CommandId::ink_points,
     [](CommandCall& call) {
       const auto stroke = call.arg<std::uint32_t>("stroke");
       const auto points = call.record<std::vector<core::InkPoint>>("points", read_ink_points);
       call.need_state();
       call.answer([&](CommandContext& ctx) { return ink_points(ctx, stroke, points); });
     }},
    {CommandId::ink_end,
     [](CommandCall& call) {
       call.need_state();
       const auto stroke = call.arg<std::uint32_t>("stroke");
       call.answer([&](CommandContext& ctx) { return ink_end(ctx, stroke); });
     }},
};
}  // namespace

// The table has static storage, so the span stays valid for the life of the program.
std::span<const CommandHandler> ink_handlers() { return kInkHandlers; }

}  // namespace commands
}  // namespace brelvano::app
