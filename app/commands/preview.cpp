/*
 * Receives from Studio where the preview sits and what is drawn over it, and leaves both in the
 * CanvasShared of the app state. The readers turn JSON into core records, the small ones nested
 * inside read_preview_chrome. A placement is checked, stored and followed by a call posted to the
 * main thread; chrome is sanitized and only stored.
 */
#include "commands/preview.hpp"

#include <cmath>
#include <functional>
#include <mutex>

#include "brelvano/app/app_state.hpp"
#include "brelvano/core/template_json.hpp"
#include "brelvano/platform/main_thread.hpp"
#include "commands/records.hpp"
#include "commands/session_access.hpp"
#include "runtime/canvas/canvas_shared.hpp"

namespace brelvano::app::commands {
namespace {

using core::Json;
using core::JsonReadResult;
using core::RecordReader;
using MP = core::MemberPresence;

// Inclusive: 16 itself passes usable_dpr.
constexpr float kMaxDpr = 16.0f;

// The pattern of all the readers here: a record with its default values, a reader that ties each
// JSON name to a field, and read_record to run it. The name given to the RecordReader is the
// record's own, and the member names are the JSON keys, so renaming one changes what callers must
// send.
JsonReadResult<core::RegionDraft> read_region_draft(const Json& value) {
  core::RegionDraft draft;
  RecordReader reader("RegionDraft");
  reader.member("region", MP::Required, draft.region, core::read_u32)
      .member("rect", MP::Required, draft.rect, core::read_template_rect);
  return core::read_record(reader, value, draft);
}

JsonReadResult<core::RubberBand> read_rubber_band(const Json& value) {
  core::RubberBand band;
  RecordReader reader("RubberBand");
  reader.member("source", MP::Required, band.source, core::read_u32)
      .member("rect", MP::Required, band.rect, core::read_template_rect);
  return core::read_record(reader, value, band);
}

JsonReadResult<core::FreeformCell> read_freeform_cell(const Json& value) {
  core::FreeformCell cell;
  RecordReader reader("FreeformCell");
  reader.member("source", MP::Required, cell.source, core::read_u32)
      .member("rect", MP::Required, cell.rect, core::read_template_rect);
  return core::read_record(reader, value, cell);
}

// No member is marked Required. The three lists go through read_list with a reader for their
// elements, so each cell must still bring its own source and rect.
JsonReadResult<core::FreeformChrome> read_freeform_chrome(const Json& value) {
  core::FreeformChrome freeform;
  RecordReader reader("FreeformChrome");
  reader
      .member("cells", MP::Defaulted, freeform.cells,
              [](const Json& v) { return core::read_list(v, read_freeform_cell); })
      .member("active", MP::Nullable, freeform.active, core::read_u32)
      .member("guidesX", MP::Defaulted, freeform.guidesX, [](const Json& v) { return core::read_list(v, core::read_f32); })
      .member("guidesY", MP::Defaulted, freeform.guidesY, [](const Json& v) { return core::read_list(v, core::read_f32); })
      .member("grid", MP::Defaulted, freeform.grid, core::read_bool);
  return core::read_record(reader, value, freeform);
}

// `source` must be given, while `before` may be null.
JsonReadResult<core::ReorderChrome> read_reorder_chrome(const Json& value) {
  core::ReorderChrome reorder;
  RecordReader reader("ReorderChrome");
  reader.member("source", MP::Required, reorder.source, core::read_u32)
      .member("before", MP::Nullable, reorder.before, core::read_u32);
  return core::read_record(reader, value, reorder);
}

// Only `source` is required; `target` and `ghost` may each be null independently of the other.
JsonReadResult<core::ArrangeChrome> read_arrange_chrome(const Json& value) {
  core::ArrangeChrome arrange;
  RecordReader reader("ArrangeChrome");
  reader.member("source", MP::Required, arrange.source, core::read_u32)
      .member("target", MP::Nullable, arrange.target, core::read_u32)
      .member("ghost", MP::Nullable, arrange.ghost, core::read_template_rect);
  return core::read_record(reader, value, arrange);
}

JsonReadResult<core::FrontButtonChrome> read_front_button(const Json& value) {
  core::FrontButtonChrome front;
  RecordReader reader("FrontButtonChrome");
  reader.member("source", MP::Required, front.source, core::read_u32)
      .member("hot", MP::Defaulted, front.hot, core::read_bool)
      .member("focused", MP::Defaulted, front.focused, core::read_bool);
  return core::read_record(reader, value, front);
}

// The marker as a whole may be null in the chrome, but once given it needs both coordinates.
JsonReadResult<core::PenMarkerChrome> read_pen_marker(const Json& value) {
  core::PenMarkerChrome pen;
  RecordReader reader("PenMarkerChrome");
  reader.member("x", MP::Required, pen.x, core::read_f32)
      .member("y", MP::Required, pen.y, core::read_f32)
      .member("drawing", MP::Defaulted, pen.drawing, core::read_bool);
  return core::read_record(reader, value, pen);
}

// Greater than 0 (subnormals included), finite and at most 16.
bool usable_dpr(float dpr) { return dpr > 0.0f && std::isfinite(dpr) && dpr <= kMaxDpr; }

}  // namespace

// Reads the complete chrome in one go. No top-level member is marked Required, but a nested object
// that is given must satisfy its own reader. It stands outside the unnamed namespace and so can be
// called from other sources.
JsonReadResult<core::PreviewChrome> read_preview_chrome(const Json& value) {
  core::PreviewChrome chrome;
  RecordReader reader("PreviewChrome");
  reader.member("hover", MP::Nullable, chrome.hover, core::read_u32)
      .member("blurEdit", MP::Defaulted, chrome.blurEdit, core::read_bool)
      .member("hoverRegion", MP::Nullable, chrome.hoverRegion, core::read_u32)
      .member("regionDraft", MP::Nullable, chrome.regionDraft, read_region_draft)
      .member("rubberBand", MP::Nullable, chrome.rubberBand, read_rubber_band)
      .member("freeform", MP::Nullable, chrome.freeform, read_freeform_chrome)
      .member("reorder", MP::Nullable, chrome.reorder, read_reorder_chrome)
      .member("arrange", MP::Nullable, chrome.arrange, read_arrange_chrome)
      .member("keyFocus", MP::Nullable, chrome.keyFocus, core::read_u32)
      .member("pen", MP::Nullable, chrome.pen, read_pen_marker)
      .member("front", MP::Nullable, chrome.front, read_front_button)
      .member("hint", MP::Nullable, chrome.hint, core::read_string)
      .member("light", MP::Defaulted, chrome.light, core::read_bool);
  return core::read_record(reader, value, chrome);
}

CommandReply set_preview_placement(CommandContext& ctx, const core::PreviewPlacement& placement) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  // Tested before anything is stored, so a refused call leaves the earlier placement in force. 2.0
  // passes; 0, NaN, infinity and 16.5 do not.
  if (!usable_dpr(placement.dpr)) return std::unexpected(CommandError::invalid_argument("dpr must be a positive number"));
  CanvasShared& shared = *ctx.state->canvas_shared;
  // Stored before the callback is posted, so that the callback, when it runs, can already find
  // this placement.
  store_preview_placement(shared, placement);
  // The native preview frames its view on the main thread; until it exists nothing is asked.
  std::function<void()> place;
  {
    // The lock is held only while the function is copied. Posting happens after it is released, so
    // the main thread can take the same lock without waiting for the post.
    std::lock_guard lock(shared.place_preview_view.lock);
    place = shared.place_preview_view.value;
  }
  // An empty function means there is no native view yet: the placement stays stored and the call
  // succeeds. If the post fails, the error is returned but the placement stays stored as well.
  if (place && !platform::post_to_main(std::move(place))) {
    return std::unexpected(CommandError::internal("the main loop has ended"));
  }
  // Answers the value of `active` at this moment, as JSON true or false. The posted callback may
  // not have run yet, so do not read it as the outcome of this placement.
  return std::string(shared.active.load() ? "true" : "false");
}

CommandReply set_preview_chrome(CommandContext& ctx, const core::PreviewChrome& chrome) {
  if (!ctx.state) return std::unexpected(missing_state(ctx));
  // Sanitized before it is stored, so the shared state receives the cleaned record and not the one
  // Studio sent. Each call hands over a complete chrome, not a change to the last one.
  store_preview_chrome(*ctx.state->canvas_shared, core::sanitize_preview_chrome(chrome));
  return std::string("null");
}

// ---- The handler table (see command_call.hpp for the shape of a row)

namespace {
// Both rows call need_state() before they read their record. The records live in the row's
// function and are captured by reference, so the answer has to be produced before that function
// returns.
constexpr CommandHandler kPreviewHandlers[] = {
    {CommandId::set_preview_placement,
     [](CommandCall& call) {
       call.need_state();
       const auto placement = call.record<core::PreviewPlacement>("placement", read_preview_placement);
       call.answer([&](CommandContext& ctx) { return set_preview_placement(ctx, placement); });
     }},
    {CommandId::set_preview_chrome,
     [](CommandCall& call) {
       call.need_state();
       const auto chrome = call.record<core::PreviewChrome>("chrome", read_preview_chrome);
       call.answer([&](CommandContext& ctx) { return set_preview_chrome(ctx, chrome); });
     }},
};
}  // namespace

// The rows have static storage, so the caller may keep the span.
std::span<const CommandHandler> preview_handlers() { return kPreviewHandlers; }

}  // namespace brelvano::app::commands
